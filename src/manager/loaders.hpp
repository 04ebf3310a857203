#pragma once
/// The rules by which the project's loaders turn files and directories into
/// elements: which files belong to a well, how a LAS file's logs are read
/// and named, and how a Petrel pick finds its well and bore; how a well
/// folder is walked and its files routed to bores is manager/well_folder.hpp.
/// None of these functions touches a project; the loaders themselves are
/// `GeoData` members (manager/geodata.hpp).
///
/// Name key: a text trimmed of Unicode white space, ASCII letters
/// lower-cased, every ' ', '-' and '/' turned into '_' one for one. File
/// stems and Petrel well texts are matched to well identifiers by it
/// ("15/9-A 1" has the key "15_9_a_1").

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/las_header.hpp"
#include "core/log.hpp"
#include "core/units.hpp"
#include "foundation/result.hpp"
#include "io/detect.hpp"
#include "manager/well_folder.hpp"

namespace vz::loaders {

/// The name key of `text` (see above).
std::string name_key(std::string_view text);

/// The file's stem (name without its last extension) as text; empty when it
/// is not valid UTF-8.
std::string file_stem(const std::filesystem::path& path);

/// The extension after the last '.', ASCII-lower-cased; empty when the name
/// has none or it is not valid UTF-8.
std::string lowercase_extension(const std::filesystem::path& path);

/// True when the name key of the file's stem equals `key` or begins with
/// `key` immediately followed by '_'.
bool file_matches_well(const std::filesystem::path& path, std::string_view key);

/// Where a log was read: its file and, for a further run of a LAS 3.0 log
/// group in it, that run's section title ("Log_Data[2]"; empty for the
/// file's first run).
struct LogSource {
    std::filesystem::path file;
    std::string run;
    bool operator==(const LogSource&) const = default;
};

/// The logs of a LAS file (`las::read_logs`); every log of a file whose
/// ASCII-lower-cased stem contains "core" is a core log. The reader's errors
/// are returned. On success `warnings`, when given, receives the reader's
/// warnings and one when the file's depth unit is a length other than the
/// project's `unit` (feet in a metre project, metres in a feet project,
/// inches or tenths of an inch in either): nothing is converted, the depths
/// are stored as written; and one when the index unit is a unit of time
/// (seconds, minutes, hours ...), whose samples are then placed by time on
/// the depth axis. Each text starts "load_well: '{path}': ", its control
/// characters escaped.
/// `sources`, when given, receives for each log the logging run it came
/// from, which tells the runs of one file apart wherever logs are numbered
/// by where they came from (`number_repeats_across_files`). `header`, when
/// given, receives the file's header fields (`las::read_file`).
Result<std::vector<Log>> read_las_logs(const std::filesystem::path& path, LengthUnit unit = LengthUnit::Metres,
                                       std::vector<std::string>* warnings = nullptr,
                                       std::vector<LogSource>* sources = nullptr, LasHeader* header = nullptr);

/// The LAS files of one bore disagreeing on header fields, as its load
/// tells it once: "load_well: {where}: its LAS files disagree on header
/// fields; the first file's are kept: ~Well COMP 'A' against 'B' in
/// '{file}', ..." (a value followed by its unit where it has one: "~Parameter
/// BHT '35.5' DEGC against '36' DEGC in '{file}'"), the
/// first `kToldCurves` listed and the rest counted. `where` names the well
/// and bore; `conflicts` pairs each disagreement with the file that gave it.
std::string header_conflicts_note(std::string_view where,
                                  std::span<const std::pair<LasFieldConflict, std::filesystem::path>> conflicts);

/// Makes every mnemonic of one file's logs distinct, so each log can be
/// asked for by name (mnemonics match ASCII case-insensitively). The first
/// log of a name keeps it; each later repeat (the same text up to ASCII
/// letter case) becomes its own mnemonic with ":2", ":3", ... appended,
/// taking the smallest number whose result no log of the file already
/// bears. Run on the mnemonics as they are stored, i.e. after alias
/// resolution, which can make two names equal.
void number_repeated_mnemonics(std::span<Log> logs);

/// (smallest first md, largest last md) over the logs that have samples, NaN
/// ignored; none unless both ends are finite and max > min.
std::optional<std::pair<double, double>> logs_md_range(std::span<const Log> logs);

/// The curves `number_repeats_across_files` tells by name; the others are
/// counted.
inline constexpr std::size_t kToldCurves = 10;

/// The curves of a bore numbered by `number_repeats_across_files`, for the
/// caller's warning: empty `curves` when none repeats.
struct RepeatsTold {
    /// Each mnemonic so repeated with its curves, in load order, mnemonics
    /// joined by "; ": "'GR' from 'a.las', 'GR:2' from 'b.las ~Log_Data[2]'"
    /// over several files; over the runs of one file, which `file` then
    /// names, "'GR' from its first run, 'GR:2' from ~Log_Data[2]". Only the
    /// first `kToldCurves` curves are listed; " and {} more numbered curves"
    /// counts the numbered ones left, so the text stays within a few paths
    /// whatever the file holds.
    std::string curves;
    /// The one file all the repeats come from; none when they come from
    /// several.
    std::optional<std::filesystem::path> file;
    /// The file that kept the plain names of curves other files repeat
    /// (`number_repeats_across_files` given a keeper); none when the
    /// numbering followed the load order.
    std::optional<std::filesystem::path> keeper;
};

/// Keeps every curve of a bore reachable by name when several of its files
/// or logging runs carry one mnemonic (runs, a composite beside its runs, a
/// backup copy): `logs` are the logs the bore gathered, in load order, each
/// run's repeats already numbered, and `sources[k]` is where `logs[k]` came
/// from. The bore's logs are numbered as one file's are
/// (`number_repeated_mnemonics`): the first curve of a name keeps it, a
/// later one from another run gets ":2", ":3", ..., skipping every name the
/// files bear themselves. With `keeper`, the curves of that file come
/// first and keep their names, the others are numbered after them in load
/// order: the file named after the well (or its bore) holds the user's own
/// curves, which a copy or an export beside it must not take (a copy sorts
/// first when its name is the original's and more). Returns what the
/// caller's warning tells.
RepeatsTold number_repeats_across_files(std::span<Log> logs, std::span<const LogSource> sources,
                                        const std::filesystem::path* keeper = nullptr);

/// The file of `files` (in order) whose stem's name key is `key`, the well's
/// name key, or `key`, '_' and the name key of the bore's `label`; the first
/// such, or none.
std::optional<std::filesystem::path> curve_keeper(std::span<const std::filesystem::path> files, std::string_view key,
                                                  std::string_view label);

/// The warning of a polygon loader `op` whose file gave no polygon (only
/// points, null geometries, multipatch records, or lines too short to
/// bound an area): "{op}: '{path}' holds no polygon".
std::string no_polygon_note(std::string_view op, const std::filesystem::path& path);

/// The warning of a loader `op` that keeps the `kind` element already stored
/// under `name` rather than the one just read from `path`: "{op}: {kind}
/// '{name}' already exists and is kept as it is; '{path}' was read but not
/// stored", its control characters escaped.
std::string kept_note(std::string_view op, std::string_view kind, std::string_view name,
                      const std::filesystem::path& path);

/// True when the name key of a Petrel row's well text equals the key of the
/// well identifier, or begins with it immediately followed by '_'.
bool name_matches(std::string_view well_id, std::string_view row_well);

/// The bore label a Petrel row names on a well: the row text trimmed; when
/// its name key begins with the identifier's key, the rest of the trimmed
/// text after that many bytes with leading and trailing ' ', '_' and '-'
/// removed (letter case kept); otherwise "".
std::string tops_bore_label(std::string_view well_id, std::string_view row_well);

/// "'a', 'b', 'c'": the first names of a warning's list quoted, then
/// " and {} more {noun}" counting the others, so a warning stays a line
/// whatever the data.
std::string told_names(std::span<const std::string> names, std::string_view noun);

}  // namespace vz::loaders
