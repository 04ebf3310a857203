#pragma once
/// LAS (Log ASCII Standard) well-log reader: versions 1.2 and 2.0 through the
/// LAS 2.0 reader below, 3.0 and later through the section parser. Both take
/// the file as one decoded text (`text::Utf8Text`: UTF-16, UTF-8 or Latin-1
/// bytes; line feed, carriage return with line feed, or carriage return
/// alone ending a line), so both read the same lines; white space is
/// Unicode white space (a no-break space included).
///
/// `read_file` gives a depth column and the curves after it; `read_logs`
/// turns them into `Log` values (history "log.new") for the well loader.

#include <cstddef>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/las_header.hpp"
#include "core/log.hpp"
#include "foundation/result.hpp"

namespace vz::las {

/// One "~" section of a LAS 3.0 file: the title (text after "~" up to white
/// space or "|") and its trimmed non-empty lines, "#" lines included. Views
/// into the decoded text (UTF-8).
struct LasSection {
    std::string_view title;
    std::vector<std::string_view> lines;
};

/// What a section holds, by its title.
enum class LasSectionKind { Version = 0, Well = 1, CurveDefinition = 2, Data = 3, Other = 4 };

/// How a LAS 3.0 data row separates its values.
enum class LasDelimiter { Whitespace, Comma, Tab };

/// One curve: mnemonic and unit as in the file (UTF-8), one value per depth
/// sample, NaN for null or unreadable values, and the description of its
/// definition line (the text after its last ":", trimmed; "" without one).
struct LasCurve {
    std::string mnemonic;
    std::string unit;
    std::vector<double> values;
    std::string description = {};
    bool operator==(const LasCurve&) const = default;
};

/// A further run of the log group of a LAS 3.0 file ("~Log_Data[2]" with
/// its "~Log_Definition[2]", a repeated "~Ascii" with the "~Curve" before
/// it): its own depth column and curves, read by the rules of the first.
struct LasRun {
    /// The data section's title, with its place among the data sections
    /// read in brackets when it has no index of its own ("Ascii[2]").
    std::string title;
    std::vector<double> depth;
    std::vector<LasCurve> curves;
};

/// A read LAS file: the depth column (the first curve, whatever its name)
/// and the other curves in file order, ascending in depth when the file ran
/// upwards; the depth curve's mnemonic and the depth unit (the depth curve's
/// unit, else the unit of the ~Well section's STRT line, empty when neither
/// has one); the further runs of a 3.0 log group, in file order; warnings
/// about the data, each naming the file in single quotes ("'{path}': ...");
/// the header fields (`read_header`).
struct LasData {
    std::vector<double> depth;
    std::vector<LasCurve> curves;
    std::string depth_mnemonic;
    std::string depth_unit;
    std::vector<LasRun> runs;
    std::vector<std::string> warnings;
    LasHeader header;
};

/// A curve definition of a LAS 3.0 definition section (UTF-8).
struct LasCurveDef {
    std::string_view mnemonic;
    std::string_view unit;
    bool operator==(const LasCurveDef&) const = default;
};

/// Reads a LAS file of any supported version. `Io` when it cannot be read;
/// 3.0: `Format` for wrapped data or unpaired sections; below 3.0: `Parse`
/// "LAS: {}" around the LAS 2.0 reader's failure, or "LAS: no md/depth curve".
///
/// Data rows, either version (unwrapped rows; wrapped 2.0 data are read
/// value by value):
/// - a row holding a depth alone in a table of several columns, and a row
///   whose depth is not a number or carries no position (the null value,
///   NaN, an infinity; a wrapped depth step too), are skipped (one warning
///   for the file);
/// - a double-quoted text is one value, blanks or the delimiter inside it;
/// - a cell that is no number, and a number beyond the range of doubles
///   ("1e400"), is NaN; one warning for each kind counts them;
/// - rows shorter than the curve list leave NaN in the curves they omit
///   (one warning counts them);
/// - when every row holds the same number of values and that is more than
///   the curves defined, the surplus columns are curves named
///   `kNamelessCurve` (told); a row longer than the curve list otherwise is refused
///   (`Parse` "LAS: '{}': line {} holds {} values but {} curves are defined
///   and not every row holds as many");
/// - in a row of blank-separated values short of the curve list, a cell of
///   two numbers run together at a sign that follows a digit
///   ("7.330-19508.961") is split, while the row still fits the curves; a
///   cell of numbers run together that cannot be split (two points) is NaN
///   in the curves the row lacks, the values after it keeping their curves
///   from the right; another unreadable cell in such a row leaves NaN from
///   it on (2.0) or in its own curve (3.0); one warning counts these rows;
/// - where commas do not separate values, a value with one comma between
///   digits ("123,420") reads with the comma as its decimal mark; one
///   warning counts them;
/// - a depth column that only falls (equal neighbours allowed, NaN depths
///   left aside) is turned round with its rows; one that rises and falls is
///   kept as read, with a warning naming the line where its order breaks;
/// - a table far larger than the data sections read can describe, or more
///   curves than the file can describe (defined, or the surplus columns of
///   its rows: more than 65,536 and more than one per 256 bytes), is
///   refused before it is allocated (`OutOfRange` "... a table of {} rows ×
///   {} curves does not fit in memory", naming the file);
/// - a depth column that has rows but none that carries a position is
///   refused: `Parse` "LAS: no md/depth curve: the index curve '{}' holds
///   no number".
/// A last row cut by the end of the file (no line end after it, and fewer
/// values than the rows before it or NUL bytes after the text; a wrapped
/// depth step short of its values where every step starts a line) is left
/// out and told. Data that end more
/// than one step short of the ~Well section's STOP (in the direction of its
/// STEP) are kept and told: the file may be cut short. The rows of a large
/// data section are read on every core (`parallel::thread_count`), in
/// blocks of whole lines, with the same values and warnings whatever the
/// threads and the blocks: `block_bytes`, when not 0, sets the blocks' size
/// in place of the one chosen from the data's size and the threads.
/// A 3.0 file's log group is read with all its runs; a further run that
/// cannot be read, or that would take the file past the bounds above (the
/// log and the runs within them are kept), and every other data section,
/// is told in a warning; many such runs or sections, or many runs whose
/// depths break their order, are counted in one warning each.
Result<LasData> read_file(const std::filesystem::path& path, std::size_t block_bytes = 0);

/// Where a further run's logs start among the logs of a read, and its title
/// (`LasRun`).
struct LasRunStart {
    std::size_t first_log = 0;
    std::string title;
};

/// What a read tells beside the logs: the depth unit, the warnings of
/// `LasData`, the further runs of a 3.0 log group, and the header fields.
struct LasReadInfo {
    std::string depth_unit;
    std::vector<std::string> warnings;
    std::vector<LasRunStart> runs;
    LasHeader header;
};

/// `read_file`, then `curves_to_logs`; `info`, when given, receives the
/// depth unit, the warnings and where the further runs start.
Result<std::vector<Log>> read_logs(const std::filesystem::path& path, LasReadInfo* info = nullptr);

/// One `Log` per curve, each on its depth column (a copy of it, but for a
/// run's last curve, which takes the column), the curve's values moved in:
/// the curves of the first run, then those of each further run; the first
/// length mismatch fails (`Parse` "log '{}': md len {} != values len {}").
Result<std::vector<Log>> curves_to_logs(LasData data);

/// The LAS 2.0 reader's view of one curve: mnemonic, unit and its column
/// (empty when the file has no data section), and its description.
struct LasV2Curve {
    std::string mnemonic;
    std::string unit;
    std::vector<double> data;
    std::string description = {};
};

/// Cells of the data rows read otherwise than as one number each.
struct LasCellReport {
    /// Rows of blank-separated values, short of the curve list, holding two
    /// numbers run together in one cell (a fixed-width writer's column
    /// overflowing: "7.330-19508.961"): how many, the depth of the first,
    /// the cells split at the sign between the numbers, and the cells that
    /// cannot be split ("7.020101130.188"), NaN in the curves they span.
    std::size_t run_on_rows = 0;
    double first_run_on_depth = 0.0;
    std::size_t split_cells = 0;
    std::size_t unsplit_cells = 0;
    /// Values written with a decimal comma ("123,420", read as 123.42) in a
    /// file whose values are not separated by commas: how many, the first
    /// as written and its row's depth.
    std::size_t decimal_commas = 0;
    std::string first_decimal_comma;
    double first_decimal_comma_depth = 0.0;
    /// Rows holding fewer values than the curves (the file's values and its
    /// surplus columns): the curves past a row's last value are NaN in it.
    /// How many, the first's depth, how many values it holds and how many
    /// curves there are.
    std::size_t short_rows = 0;
    double first_short_depth = 0.0;
    std::size_t first_short_values = 0;
    std::size_t first_short_curves = 0;
    /// Cells that are no number ("abc", "1.2.3", a quoted text), NaN in
    /// their curve: how many, the first as written and its row's depth.
    std::size_t text_cells = 0;
    std::string first_text;
    double first_text_depth = 0.0;
    /// Numbers beyond the range of doubles ("1e400"), NaN rather than an
    /// infinity: how many, the first as written and its row's depth.
    std::size_t out_of_range = 0;
    std::string first_out_of_range;
    double first_out_of_range_depth = 0.0;

    /// Adds the cells of rows that come after these in the file.
    void append(const LasCellReport& later);
};

/// What the reader saw in the data rows of a file (lines 1-based, 0 for
/// none).
struct LasRowReport {
    /// Rows kept.
    std::size_t rows = 0;
    /// A row was kept: every kept row's depth carries a position.
    bool any_depth = false;
    /// Rows skipped: a depth alone in a table of several columns, or a depth
    /// that is not a number or carries no position (counted in
    /// `unreadable_depths` too).
    std::size_t skipped = 0;
    std::size_t unreadable_depths = 0;
    std::size_t first_skipped_line = 0;
    /// The depths fall somewhere and never rise.
    bool descending = false;
    /// Where the depths, having risen, fall (or having fallen, rise).
    std::size_t order_break_line = 0;
    /// The row the end of the file cut, left out: its line; for wrapped
    /// data, the line where its depth step starts, the values the step holds
    /// and the values a step has.
    std::size_t cut_line = 0;
    std::size_t cut_values = 0;
    std::size_t cut_step = 0;
    LasCellReport cells;
};

/// What the LAS 2.0 reader delivers: curves in file order (surplus columns
/// of the rows as `kNamelessCurve` curves at the end), whether the file held
/// a data section, the unit of the ~Well section's STRT line, and what the
/// data rows showed. The first curve is the index (depth) curve.
struct LasV2 {
    std::vector<LasV2Curve> curves;
    /// The last curves that are surplus columns of the rows, no curve defined.
    std::size_t surplus = 0;
    bool has_data = false;
    std::string strt_unit;
    LasRowReport rows;
    /// The ~Well section's STOP and STEP, NaN when absent or not numbers.
    double stop = std::numeric_limits<double>::quiet_NaN();
    double step = std::numeric_limits<double>::quiet_NaN();
    /// The header fields (`read_header`'s rules).
    LasHeader header;
};

/// The LAS 2.0 reader (files below version 3.0): UTF-16 (with or without a
/// byte-order mark), UTF-8 (with or without one) or Latin-1 text; wrapped
/// and unwrapped data; values within 1e-10 of NULL (default -999.25, also
/// when the NULL line has no value) become NaN in every curve but the
/// first; unreadable values are NaN; the row rules of `read_file`, without
/// turning a falling depth column round. Failures are `Parse` "LAS: {}"
/// with "LAS header error: {}", "LAS data error: {}" or "I/O error: {}"
/// inside.
Result<LasV2> read_v2(const std::filesystem::path& path);

/// The LAS 2.0 reader on the bytes of a file already read, decoded as
/// `read_file` does (`path` names the file in messages).
Result<LasV2> parse_v2(std::string_view bytes, const std::filesystem::path& path);

/// Depth and curves from the LAS 2.0 reader's result: the first curve's
/// data is the depth, every other curve (by position, so repeated mnemonics
/// lose nothing) follows in file order; then the depth rules of `read_file`
/// (`path` names the file in messages and warnings).
Result<LasData> v2_to_data(LasV2 v2, const std::filesystem::path& path);

/// What kind of length a depth unit spells (ASCII case ignored): feet ("F",
/// "FT", "FEET", "FOOT", "USFT"), metres ("M", "METER", "METERS", "METRE",
/// "METRES"), another length ("IN", "INCH", "INCHES", ".1IN", "0.1IN",
/// "CM", "MM", "KM"), or none of these (times such as "S" or "MS", an empty
/// or unknown unit).
enum class DepthUnitKind { Feet, Metres, OtherLength, NotALength };
DepthUnitKind depth_unit_kind(std::string_view unit);

/// The kind of a section by its title (ASCII case ignored). A trailing
/// index in brackets (the section arrays of LAS 3.0, "Log_Data[2]") is
/// left aside.
LasSectionKind section_kind(std::string_view title);

/// The value of a "MNEM.  value : description" header line: the first token
/// after the "." of the first non-comment line whose mnemonic matches.
std::optional<std::string_view> header_value(const std::vector<std::string_view>& lines, std::string_view mnemonic);

/// The mnemonic of a curve whose definition line names none (" .OHMM : r"):
/// the curve keeps its place, so every later curve keeps its own column.
inline constexpr std::string_view kNamelessCurve = "UNKNOWN";

/// A curve definition line to its mnemonic and unit; none without ".". An
/// empty mnemonic is `kNamelessCurve`.
std::optional<LasCurveDef> parse_curve_line(std::string_view line);

/// The definitions of every non-comment line of a definition section.
std::vector<LasCurveDef> curve_definitions(const std::vector<std::string_view>& lines);

/// The sections of a LAS file's decoded text (UTF-8); lines before the first
/// "~" line belong to none.
std::vector<LasSection> scan_sections(std::string_view text);

}  // namespace vz::las
