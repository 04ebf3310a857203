#include "manager/loaders.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <set>
#include <system_error>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "algorithms/wells.hpp"
#include "core/mnemonics.hpp"
#include "io/points_load.hpp"
#include "io/structured_load.hpp"
#include "io/surface_load.hpp"
#include "expected_macros.hpp"
#include "foundation/format.hpp"
#include "foundation/memory.hpp"
#include "io/crsmeta.hpp"
#include "io/csv.hpp"
#include "io/las.hpp"
#include "io/petrel_tops.hpp"
#include "io/text.hpp"
#include "io/wellpath.hpp"
#include "manager/geodata.hpp"
#include "manager/tops_loading.hpp"
#include "manager/well_folder.hpp"

namespace vz {

namespace fs = std::filesystem;

namespace {

/// True when `s` is well-formed UTF-8 (no overlong forms, surrogates or
/// code points above U+10FFFF).
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = 0;
        char32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c >> 5) == 0x6) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c >> 4) == 0xE) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c >> 3) == 0x1E) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        const char32_t min = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

/// True for the units of time a LAS index curve is written in (ASCII case
/// ignored): seconds, milliseconds, microseconds, minutes, hours, days.
bool time_unit(std::string_view unit) {
    static constexpr std::string_view kTimes[] = {"S", "SEC", "SECS", "SECOND", "SECONDS",
                                                   "MS", "MSEC", "MSECS", "MILLISECOND", "MILLISECONDS",
                                                   "US", "USEC", "MICROSECOND", "MICROSECONDS",
                                                   "MIN", "MINS", "MINUTE", "MINUTES",
                                                   "H", "HR", "HRS", "HOUR", "HOURS",
                                                   "DAY", "DAYS"};
    const std::string u = text::upper(text::trim(unit));
    return std::find(std::begin(kTimes), std::end(kTimes), u) != std::end(kTimes);
}

bool key_prefix_match(std::string_view key, std::string_view prefix) {
    return key == prefix ||
           (key.size() > prefix.size() && key.starts_with(prefix) && key[prefix.size()] == '_');
}

}  // namespace

namespace loaders {

/// How many names a warning lists before it counts the rest.
constexpr std::size_t kToldNames = 10;

/// "'a', 'b', 'c'", the first `kToldNames` names quoted, then " and {} more
/// {noun}" counting the others, so a warning stays a line whatever the data.
std::string told_names(std::span<const std::string> names, std::string_view noun) {
    std::string out;
    const std::size_t listed = std::min(names.size(), kToldNames);
    for (std::size_t k = 0; k < listed; ++k) out += fmt::format("{}'{}'", k ? ", " : "", names[k]);
    if (names.size() > listed) out += fmt::format(" and {} more {}", names.size() - listed, noun);
    return out;
}

}  // namespace loaders

using loaders::told_names;

// ---- the rules ---------------------------------------------------------------

namespace loaders {

std::string name_key(std::string_view text) {
    std::string key(trim_unicode(text));
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        else if (c == ' ' || c == '-' || c == '/')
            c = '_';
    }
    return key;
}

std::string file_stem(const fs::path& path) {
    std::string stem = path.stem().string();
    return valid_utf8(stem) ? stem : std::string();
}

std::string lowercase_extension(const fs::path& path) {
    const std::string name = path.filename().string();
    const std::size_t dot = name.rfind('.');
    // A leading dot starts a hidden name, not an extension.
    if (dot == std::string::npos || dot == 0) return {};
    std::string ext = name.substr(dot + 1);
    if (!valid_utf8(ext)) return {};
    return ascii_lower(ext);
}

bool file_matches_well(const fs::path& path, std::string_view key) {
    return key_prefix_match(name_key(file_stem(path)), key);
}

Result<std::vector<Log>> read_las_logs(const fs::path& path, LengthUnit unit, std::vector<std::string>* warnings,
                                       std::vector<LogSource>* sources, LasHeader* header) {
    las::LasReadInfo info;
    VZ_ASSIGN_OR_RETURN(std::vector<Log> logs, las::read_logs(path, &info));
    if (header) *header = std::move(info.header);
    if (sources) {
        // The logs of the first run come from the file, those of each further
        // run from the file's section: each source written once.
        sources->clear();
        sources->reserve(logs.size());
        sources->resize(info.runs.empty() ? logs.size() : info.runs.front().first_log, LogSource{path, {}});
        for (std::size_t k = 0; k < info.runs.size(); ++k) {
            const std::size_t end = k + 1 < info.runs.size() ? info.runs[k + 1].first_log : logs.size();
            sources->resize(end, LogSource{path, info.runs[k].title});
        }
    }
    const std::string stem = path.stem().string();
    if (valid_utf8(stem) && ascii_lower(stem).find("core") != std::string::npos)
        for (auto& log : logs) log.kind = LogKind::Core;
    if (warnings) {
        for (auto& w : info.warnings) warnings->push_back(escape_control("load_well: " + std::move(w)));
        // Depths are used as written whatever their unit; a file recorded in
        // the other length unit is told, since its depths then sit at the
        // wrong place against surveys, tops and other files.
        const las::DepthUnitKind kind = las::depth_unit_kind(info.depth_unit);
        const bool other = kind == las::DepthUnitKind::OtherLength ||
                           (kind == las::DepthUnitKind::Feet && unit != LengthUnit::Feet) ||
                           (kind == las::DepthUnitKind::Metres && unit != LengthUnit::Metres);
        if (other)
            warnings->push_back(escape_control(fmt::format(
                "load_well: '{}': depth unit '{}' is not the project unit '{}'; depths are stored as written, "
                "not converted",
                text::display_path(path), info.depth_unit, length_unit_symbol(unit))));
        // A file indexed by time (a test or a station log) stores its times
        // as measured depths: beside depth logs they answer depth queries
        // with times.
        if (time_unit(info.depth_unit))
            warnings->push_back(escape_control(fmt::format(
                "load_well: '{}': index unit '{}' is a unit of time; the file's samples are placed by time, not "
                "depth",
                text::display_path(path), info.depth_unit)));
    }
    return logs;
}

std::string header_conflicts_note(std::string_view where,
                                  std::span<const std::pair<LasFieldConflict, fs::path>> conflicts) {
    const auto shown = [](const LasField& f) {
        return f.unit.empty() ? fmt::format("'{}'", f.value) : fmt::format("'{}' {}", f.value, f.unit);
    };
    std::vector<std::string> told;
    told.reserve(conflicts.size());
    for (const auto& [c, file] : conflicts)
        told.push_back(fmt::format("~{} {} {} against {} in '{}'", c.section, c.kept.mnemonic, shown(c.kept),
                                   shown(c.other), text::display_path(file)));
    // `told_names` quotes each entry; these carry their own quotes.
    std::string list;
    const std::size_t named = std::min(told.size(), kToldCurves);
    for (std::size_t k = 0; k < named; ++k) list += (k ? ", " : "") + told[k];
    if (named < told.size()) list += fmt::format(" and {} more fields", told.size() - named);
    return fmt::format("load_well: {}: its LAS files disagree on header fields; the first file's are kept: {}", where,
                       list);
}

namespace {

/// `number_repeated_mnemonics` with the logs taken in `order` (indices into
/// `logs`, each once): the first of a name in that order keeps it.
void number_in_order(std::span<Log> logs, std::span<const std::size_t> order) {
    // Every name a log of the file keeps is reserved first, so that a
    // numbered repeat never takes a name the file itself spells further on
    // (a file holding RES, RES and RES:2 gives RES, RES:3, RES:2).
    std::unordered_set<std::string> taken;
    std::vector<std::size_t> repeats;
    for (std::size_t k : order)
        if (!taken.insert(ascii_lower(logs[k].mnemonic)).second) repeats.push_back(k);
    // The search for a free number goes on from where the previous repeat of
    // the same name stopped, so many repeats of one name stay linear.
    std::unordered_map<std::string, std::size_t> next_number;
    for (std::size_t k : repeats) {
        const std::string base = logs[k].mnemonic;
        std::size_t& n = next_number.try_emplace(ascii_lower(base), 2).first->second;
        for (;; ++n) {
            std::string candidate = fmt::format("{}:{}", base, n);
            if (taken.insert(ascii_lower(candidate)).second) {
                logs[k].mnemonic = std::move(candidate);
                ++n;
                break;
            }
        }
    }
}

}  // namespace

void number_repeated_mnemonics(std::span<Log> logs) {
    std::vector<std::size_t> order(logs.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    number_in_order(logs, order);
}

std::optional<std::pair<double, double>> logs_md_range(std::span<const Log> logs) {
    double lo = std::numeric_limits<double>::quiet_NaN();
    double hi = std::numeric_limits<double>::quiet_NaN();
    for (const auto& log : logs) {
        if (log.md.empty()) continue;
        const double first = log.md.front();
        const double last = log.md.back();
        if (!std::isnan(first)) lo = std::isnan(lo) ? first : std::min(lo, first);
        if (!std::isnan(last)) hi = std::isnan(hi) ? last : std::max(hi, last);
    }
    if (!std::isfinite(lo) || !std::isfinite(hi) || !(hi > lo)) return std::nullopt;
    return std::make_pair(lo, hi);
}

RepeatsTold number_repeats_across_files(std::span<Log> logs, std::span<const LogSource> sources,
                                        const std::filesystem::path* keeper) {
    const LogSource none;
    const auto source = [&](std::size_t k) -> const LogSource& { return k < sources.size() ? sources[k] : none; };
    std::vector<std::string> before;
    before.reserve(logs.size());
    for (const auto& log : logs) before.push_back(log.mnemonic);
    // The keeper's curves come first, then the others in load order.
    std::vector<std::size_t> numbering;
    numbering.reserve(logs.size());
    if (keeper)
        for (std::size_t k = 0; k < logs.size(); ++k)
            if (source(k).file == *keeper) numbering.push_back(k);
    for (std::size_t k = 0; k < logs.size(); ++k)
        if (!keeper || source(k).file != *keeper) numbering.push_back(k);
    number_in_order(logs, numbering);
    // The curves of one name as the files gave it (letter case aside), in
    // the order the names are first met; only names that had to be numbered
    // are told.
    std::vector<std::string> order;
    std::unordered_map<std::string, std::vector<std::size_t>> members;
    for (std::size_t k : numbering) {
        auto [it, fresh] = members.try_emplace(ascii_lower(before[k]));
        if (fresh) order.push_back(it->first);
        it->second.push_back(k);
    }
    std::vector<const std::vector<std::size_t>*> told_names;
    for (const auto& name : order) {
        const auto& curves = members[name];
        if (!std::all_of(curves.begin(), curves.end(), [&](std::size_t k) { return logs[k].mnemonic == before[k]; }))
            told_names.push_back(&curves);
    }
    RepeatsTold out;
    if (told_names.empty()) return out;
    // Runs of one file are told by their sections, the file named once.
    const fs::path& first = source(told_names.front()->front()).file;
    const bool one_file = std::all_of(told_names.begin(), told_names.end(), [&](const auto* curves) {
        return std::all_of(curves->begin(), curves->end(), [&](std::size_t k) { return source(k).file == first; });
    });
    if (one_file) out.file = first;
    // The keeper is named when some repeat across files was settled for it.
    if (keeper && !one_file &&
        std::any_of(told_names.begin(), told_names.end(), [&](const auto* curves) {
            return source(curves->front()).file == *keeper &&
                   std::any_of(curves->begin(), curves->end(), [&](std::size_t k) { return source(k).file != *keeper; });
        }))
        out.keeper = *keeper;
    std::size_t listed = 0, numbered_left = 0;
    for (const auto* curves : told_names) {
        for (std::size_t i = 0; i < curves->size(); ++i) {
            const std::size_t k = (*curves)[i];
            if (listed == kToldCurves) {
                numbered_left += logs[k].mnemonic != before[k];
                continue;
            }
            const LogSource& from = source(k);
            std::string where;
            if (!out.file)
                where = fmt::format("'{}{}{}'", text::display_path(from.file), from.run.empty() ? "" : " ~", from.run);
            else
                where = from.run.empty() ? std::string("its first run") : "~" + from.run;
            out.curves += fmt::format("{}'{}' from {}", i ? ", " : (out.curves.empty() ? "" : "; "), logs[k].mnemonic,
                                      where);
            ++listed;
        }
    }
    if (numbered_left > 0) out.curves += fmt::format(" and {} more numbered curves", numbered_left);
    return out;
}

std::optional<fs::path> curve_keeper(std::span<const fs::path> files, std::string_view key, std::string_view label) {
    const std::string with_label = label.empty() ? std::string() : fmt::format("{}_{}", key, name_key(label));
    for (const auto& f : files) {
        const std::string stem = name_key(file_stem(f));
        if (stem == key || (!with_label.empty() && stem == with_label)) return f;
    }
    return std::nullopt;
}

std::string no_polygon_note(std::string_view op, const fs::path& path) {
    return fmt::format("{}: '{}' holds no polygon", op, text::display_path(path));
}

std::string kept_note(std::string_view op, std::string_view kind, std::string_view name, const fs::path& path) {
    return escape_control(fmt::format("{}: {} '{}' already exists and is kept as it is; '{}' was read but not stored",
                                      op, kind, name, text::display_path(path)));
}

bool name_matches(std::string_view well_id, std::string_view row_well) {
    return key_prefix_match(name_key(row_well), name_key(well_id));
}

std::string tops_bore_label(std::string_view well_id, std::string_view row_well) {
    const std::string_view row = trim_unicode(row_well);
    const std::string id_key = name_key(well_id);
    if (!name_key(row).starts_with(id_key)) return "";
    std::string_view rest = row.substr(id_key.size());
    auto strip = [](char c) { return c == ' ' || c == '_' || c == '-'; };
    while (!rest.empty() && strip(rest.front())) rest.remove_prefix(1);
    while (!rest.empty() && strip(rest.back())) rest.remove_suffix(1);
    return std::string(rest);
}

}  // namespace loaders

// ---- well loading --------------------------------------------------------------

namespace {

// A file detection found binary: named so, with what the loader reads,
// rather than handed by its extension to a reader of text (or called an
// unsupported extension when its extension is one a loader takes).
Error binary_note(std::string_view op, const fs::path& path, std::string_view formats) {
    return Error::format(
        fmt::format("{}: '{}' holds binary data, not text; {} reads {}", op, text::display_path(path), op, formats));
}

/// The refusal of a file whose detected `kind` is none that `op` reads:
/// "{op}: '{path}' is {kind in words}, not a {one}" for a known kind;
/// "{op}: '{path}' holds binary data, not text; {op} reads {all}" for a
/// file detection found binary; "{op}: '{path}' is not a {one}" for text of
/// no known kind. `Format` in every case.
Error not_of_formats(std::string_view op, const fs::path& path, FormatKind kind, std::string_view one,
                     std::string_view all) {
    const std::string shown = text::display_path(path);
    if (kind != FormatKind::Unknown)
        return Error::format(fmt::format("{}: '{}' is {}, not a {}", op, shown, kind.description(), one));
    bool binary = false;
    (void)FormatKind::detect(path, &binary);
    if (binary) return binary_note(op, path, all);
    return Error::format(fmt::format("{}: '{}' is not a {}", op, shown, one));
}

/// The warning of a load whose files or logging runs repeat mnemonics on
/// one bore (`loaders::number_repeats_across_files`).
std::string repeats_note(std::string_view id, std::string_view label, const loaders::RepeatsTold& told) {
    const std::string where = bore_where(id, label);
    const std::string who = told.file
                                ? fmt::format("the logging runs of one file, '{}',", text::display_path(*told.file))
                                : std::string("several files");
    const std::string how =
        told.keeper ? fmt::format("'{}', named after the {}, keeps the plain names and the others are numbered after "
                                  "it",
                                  text::display_path(*told.keeper), label.empty() ? "well" : "bore")
                    : std::string("the curves are numbered in load order");
    return fmt::format("load_well: {}: {} carry the same mnemonic; {}: {}", where, who, how, told.curves);
}

}  // namespace

Result<const Well*> GeoData::load_well(std::string_view id, std::array<double, 2> head, double kb,
                                       const fs::path& path, std::vector<std::string>* warnings,
                                       WellLogs logs_read) try {
    // The operating system sees a path only up to a NUL: a directory path
    // with one inside would list the directory before the NUL under names
    // that still carry the rest, each of which looks like that directory
    // again, without end.
    VZ_TRY(text::check_path(path));
    const AliasMap* aliases = curve_aliases ? &*curve_aliases : nullptr;
    // What the caller is told about a load that succeeds: LAS files of a
    // directory skipped, a directory with nothing of the well.
    std::vector<std::string> notes;

    std::vector<fs::path> files;
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    const bool directory = fs::is_directory(st);
    if (directory) {
        VZ_ASSIGN_OR_RETURN(files, loaders::walk_files(path, &notes));
    } else if (fs::exists(st)) {
        // One file, which must give the well something; a pipe or a device
        // is refused by the detection's read.
        files.push_back(path);
    } else {
        // A path that names nothing is an error, not a well without files:
        // such a well would keep the identifier, and loaders never replace.
        return fail(Error::io_errno(ec ? ec.value() : ENOENT, path));
    }

    std::vector<fs::path> binary;
    VZ_ASSIGN_OR_RETURN(auto classified, loaders::classify_files(files, &binary));

    const std::string key = loaders::name_key(id);
    const bool any_match = std::any_of(classified.begin(), classified.end(),
                                       [&](const auto& f) { return loaders::file_matches_well(f.first, key); });
    // LAS files the selection by name leaves out, told when the well then
    // keeps none: a folder holding NF-1.wellpath and logs.las would
    // otherwise give a well without logs and no word why.
    std::vector<fs::path> left_out;
    if (any_match)
        std::erase_if(classified, [&](const auto& f) {
            const bool out = f.second != FormatKind::CrsMetaXml && !loaders::file_matches_well(f.first, key);
            if (out && f.second == FormatKind::Las) left_out.push_back(f.first);
            return out;
        });
    // Files of the folder passed over (links that lead nowhere, LAS files
    // that cannot be read), which say why a folder gave the well nothing.
    std::vector<std::string> skipped = notes;
    if (directory) {
        if (auto note = loaders::folder_note(path, id, classified, left_out, binary))
            notes.push_back(std::move(*note));
        // A file named as a LAS file that reads as something the well does
        // not take is passed over, and said so with what it was taken for
        // (binary data of no known kind is told by the folder's note).
        for (const auto& [p, kind] : classified) {
            const bool binary_unknown =
                kind == FormatKind::Unknown && std::find(binary.begin(), binary.end(), p) != binary.end();
            if (FormatKind::from_extension(p) != FormatKind::Las || loaders::feeds_a_well(p, kind) ||
                kind == FormatKind::CrsMetaXml || binary_unknown)
                continue;
            skipped.push_back(fmt::format("load_well: skipped '{}': named as a LAS file, it reads as {}",
                                          text::display_path(p), kind.description()));
            notes.push_back(skipped.back());
        }
    }

    std::vector<fs::path> surveys;
    std::vector<fs::path> las_files;
    for (const auto& [p, kind] : classified) {
        if (kind == FormatKind::WellPath) surveys.push_back(p);
        if (kind == FormatKind::Las) las_files.push_back(p);
    }
    // Every csv file of a well is read as tops: a points file among them
    // ends the load, and the reader's texts name a column or a row, not the
    // file. Its picks are the well's (a well column, where the file has one,
    // must name this well), on the bore a bore column or the well text
    // names, else the main bore; they are placed once the well is stored.
    std::vector<RoutedPick> tops;
    const std::string own_id(id);
    const loaders::TopsRouter own(std::span(&own_id, 1));
    for (const auto& [p, kind] : classified) {
        if (kind != FormatKind::CsvPoints || loaders::lowercase_extension(p) != "csv") continue;
        VZ_ASSIGN_OR_RETURN(loaders::TopsFile file, in_file(loaders::read_tops_csv(p), "load_well", p));
        const std::string where = fmt::format("load_well: '{}'", text::display_path(p));
        for (auto& note : loaders::left_out_notes(where, file)) notes.push_back(std::move(note));
        std::vector<std::string> others;
        std::uint64_t other_picks = 0;
        for (auto& row : file.rows) {
            std::string bore = row.bore;
            if (file.names_wells) {
                const auto target = own.route(row.well, row.bore);
                if (!target) {
                    ++other_picks;
                    if (std::find(others.begin(), others.end(), row.well) == others.end()) others.push_back(row.well);
                    continue;
                }
                bore = target->bore;
            }
            std::string text = file.names_wells ? row.well : own_id;
            if (!row.bore.empty()) text += " " + row.bore;
            tops.push_back({0, std::move(bore), {std::move(row.name), row.md}, row.contact, std::move(text)});
        }
        if (other_picks > 0)
            notes.push_back(fmt::format("{}: {} pick{} of another well than '{}' {} left out: {}", where, other_picks,
                                        other_picks == 1 ? "" : "s", id, other_picks == 1 ? "was" : "were",
                                        told_names(others, "wells")));
    }

    std::optional<std::string> crs_label;
    for (const auto& [p, kind] : classified) {
        if (kind != FormatKind::CrsMetaXml) continue;
        auto label = crsmeta::read_crs_label(p);
        if (label) {
            crs_label = std::move(*label);
            break;
        }
        // A CRS file given alone labels nothing, and a well of nothing but a
        // label is no well.
        if (!directory) return fail(in_file(std::move(label.error()), "load_well", p));
    }

    Well well = Well::make(std::string(id), head[0], head[1], kb, std::move(crs_label));

    // One file's logs as the well stores them, each with the logging run it
    // came from (the file, or a further run of a LAS 3.0 log group in it):
    // mnemonics resolved, then repeats within a run numbered so that each
    // stays reachable by name; repeats across runs are numbered, and told,
    // with the bore's. In a directory a LAS file that cannot be read is
    // skipped and the caller told so; a LAS file given alone fails the load.
    std::vector<loaders::LogSource> sources;
    LasHeader file_header;
    auto file_logs = [&](const fs::path& las_path) -> Result<std::optional<std::vector<Log>>> {
        std::vector<std::string> file_notes;
        auto read = loaders::read_las_logs(las_path, unit, &file_notes, &sources, &file_header);
        if (!read) {
            if (!directory) return fail(in_file(std::move(read.error()), "load_well", las_path));
            skipped.push_back(loaders::skipped_note(las_path, read.error()));
            notes.push_back(skipped.back());
            return std::optional<std::vector<Log>>();
        }
        std::vector<Log> logs = std::move(*read);
        for (auto& log : logs) log = mnemonics::resolve(std::move(log), aliases);
        for (std::size_t b = 0, e = 0; b < logs.size(); b = e) {
            while (e < logs.size() && sources[e] == sources[b]) ++e;
            loaders::number_repeated_mnemonics(std::span(logs).subspan(b, e - b));
        }
        // What the reader noticed (rows skipped, depths out of order, a depth
        // unit other than the project's) is told once the load succeeds.
        notes.insert(notes.end(), std::make_move_iterator(file_notes.begin()),
                     std::make_move_iterator(file_notes.end()));
        return std::optional<std::vector<Log>>(std::move(logs));
    };

    // Which bore each file feeds, by the files' names; a file given alone
    // feeds the main bore.
    loaders::BoreRouting routing;
    if (directory) {
        routing = loaders::route_bores(surveys, las_files, id);
    } else {
        for (const auto& s : surveys) routing.surveys.emplace_back(s, "");
        for (const auto& l : las_files) routing.logs.emplace_back(l, "");
    }
    for (std::size_t k = 0; k < routing.surveys.size(); ++k) {
        const auto& [survey, label] = routing.surveys[k];
        VZ_ASSIGN_OR_RETURN(wellpath::WellPathData data, in_file(wellpath::read_file(survey), "load_well", survey));
        if (k == 0) {
            well.head = {data.head_x, data.head_y};
            well.kb = data.kb;
            if (data.crs) well.crs = data.crs;
        }
        std::vector<PositionedStation> stations;
        stations.reserve(data.rows.size());
        for (const auto& r : data.rows) stations.push_back({r[0], r[4], r[5], r[1], r[2], r[3] - data.kb});
        const TrajectorySource source = TrajectorySource::positioned(std::move(stations));
        VZ_TRY(in_file(well.sidetrack_entry(label).push_trajectory(source), "load_well", survey));
    }
    // The file each log of a bore came from, for the numbering of curves
    // that several files of the bore carry, and the bore's files.
    std::unordered_map<std::string, std::vector<loaders::LogSource>> log_files;
    std::unordered_map<std::string, std::vector<fs::path>> bore_files;
    // The header fields a bore's later files give otherwise than its first.
    std::unordered_map<std::string, std::vector<std::pair<LasFieldConflict, fs::path>>> header_conflicts;
    for (const auto& [las_path, label] : routing.logs) {
        if (logs_read == WellLogs::Unplaced) {
            // Every survey is placed by now: a bore one placed keeps its
            // path whatever this file holds.
            const auto held = well.bores.find(label);
            if (held != well.bores.end() && held->second.has_trajectory()) continue;
        }
        VZ_ASSIGN_OR_RETURN(auto logs, file_logs(las_path));
        if (!logs) continue;  // an unreadable log file contributes nothing
        Sidetrack& bore = well.sidetrack_entry(label);
        std::vector<loaders::LogSource>& from = log_files[label];
        bore_files[label].push_back(las_path);
        for (std::size_t k = 0; k < logs->size(); ++k) {
            bore.push_log(std::move((*logs)[k]));
            from.push_back(sources[k]);
        }
        for (LasFieldConflict& c : bore.las_header.merge(file_header))
            header_conflicts[label].emplace_back(std::move(c), las_path);
    }
    for (auto b = well.bores.begin(); b != well.bores.end(); ++b) {
        const auto conflicts = header_conflicts.find(b->first);
        if (conflicts == header_conflicts.end()) continue;
        notes.push_back(loaders::header_conflicts_note(bore_where(id, b->first), conflicts->second));
    }
    for (auto b = well.bores.begin(); b != well.bores.end(); ++b) {
        auto from = log_files.find(b->first);
        if (from == log_files.end()) continue;
        const auto keeper = loaders::curve_keeper(bore_files[b->first], key, b->first);
        const loaders::RepeatsTold told =
            loaders::number_repeats_across_files(b.value().logs, from->second, keeper ? &*keeper : nullptr);
        if (!told.curves.empty()) notes.push_back(repeats_note(id, b->first, told));
    }
    std::optional<std::string> vertical;  // told when the well is stored
    if (surveys.empty()) {
        // Without a survey the main bore's logs stand on a vertical hole
        // over the depths they span, which the caller is told: positions,
        // TVD and crossings then hold only for a vertical well.
        Sidetrack& main = well.sidetrack_entry("");
        if (auto range = loaders::logs_md_range(main.logs)) {
            VZ_TRY(main.push_trajectory(
                TrajectorySource::survey({{range->first, 0.0, 0.0}, {range->second, 0.0, 0.0}})));
            vertical = fmt::format("load_well: well '{}': no survey: taken as vertical from the well head ({}, {}), "
                                   "KB {}",
                                   id, num(main.head[0]), num(main.head[1]), num(main.kb));
        }
    }
    // A bore whose logs no survey places holds them by MD alone: said once
    // per bore, since TVD, positions and crossings then have no answer.
    for (auto b = well.bores.begin(); b != well.bores.end(); ++b) {
        const auto files = bore_files.find(b->first);
        if (files == bore_files.end() || !b->second.trajectories.empty() || (b->first.empty() && surveys.empty()))
            continue;
        std::vector<std::string> names;
        for (const auto& f : files->second) names.push_back(text::display_path(f));
        const std::string where = b->first.empty() ? fmt::format("well '{}': the main bore", id)
                                                   : fmt::format("well '{}' bore '{}'", id, b->first);
        notes.push_back(fmt::format("load_well: {} has logs ({}) but no survey, so no trajectory: its logs, tops "
                                    "and zone tables work by MD, while TVD, positions and crossings need its survey",
                                    where, loaders::told_names(names, "files")));
    }

    // A folder or file that gives no log, survey or top would store an
    // empty well under the identifier as if the load had worked, and the
    // right files could not be loaded under it next.
    const bool empty = tops.empty() && std::all_of(well.bores.begin(), well.bores.end(), [](const auto& b) {
        return b.second.logs.empty() && b.second.trajectories.empty() && b.second.tops.empty();
    });
    if (empty && directory)
        return fail(loaders::empty_folder_error(path, id, classified, left_out, binary, files, skipped));
    if (empty) {
        const FormatKind kind = classified.empty() ? FormatKind(FormatKind::Unknown) : classified.front().second;
        if (!loaders::feeds_a_well(path, kind) && kind != FormatKind::CrsMetaXml)
            return fail(not_of_formats("load_well", path, kind, "LAS, .wellpath or tops CSV file",
                                       "LAS, .wellpath and tops CSV files"));
        return fail(
            Error::parse(fmt::format("load_well: '{}' yields no logs, survey or tops", text::display_path(path))));
    }

    auto it = wells.find(std::string(id));
    if (it != wells.end()) {
        notes.insert(notes.begin(), loaders::kept_note("load_well", "well", id, path));
    } else {
        if (vertical) notes.push_back(std::move(*vertical));
        wells.insert({std::string(id), std::move(well)});
        if (!tops.empty()) {
            // The tops join the project as a tops file's do: their names
            // spelled as the project holds them, the column inferred again.
            for (auto& t : tops) t.well = wells.size() - 1;
            auto placed = place_picks(std::move(tops),
                                      PickPlacing{fmt::format("load_well: well '{}'", id), false, false}, notes);
            if (!placed) {
                wells.erase(std::string(id));
                return fail(std::move(placed.error()));
            }
        }
        it = wells.find(std::string(id));
    }
    // The notes quote well identifiers, units and other texts from files:
    // each is one line of visible characters, as every message is.
    if (warnings)
        for (auto& note : notes) warnings->push_back(escape_control(std::move(note)));
    return &it->second;
} catch (const std::bad_alloc&) {
    return fail(memory_error(fmt::format("load_well: well '{}' from {}", id, text::display_path(path))));
}

Result<const Well*> GeoData::load_well_with_aliases(std::string_view id, std::array<double, 2> head, double kb,
                                                    const fs::path& path, std::optional<AliasMap> aliases,
                                                    std::vector<std::string>* warnings, WellLogs logs) {
    std::optional<AliasMap> kept = std::exchange(curve_aliases, std::move(aliases));
    auto result = load_well(id, head, kb, path, warnings, logs);
    curve_aliases = std::move(kept);
    return result;
}

// ---- surface, point and polygon loaders -----------------------------------------

namespace {

/// Stores `value` under `name` when the name is free; the stored element
/// either way. A name already taken keeps its element, which `warnings`,
/// when given, is told (`loaders::kept_note` of `op`, `kind` and `path`).
template <class V>
const V* store_new(OrderedMap<std::string, V>& map, std::string_view name, V value, bool& inserted,
                   std::string_view op, std::string_view kind, const fs::path& path,
                   std::vector<std::string>* warnings) {
    auto [it, fresh] = map.try_emplace(std::string(name), std::move(value));
    inserted = fresh;
    if (!fresh && warnings) warnings->push_back(loaders::kept_note(op, kind, name, path));
    return &it->second;
}

}  // namespace

namespace {

std::string unsupported_extension(std::string_view loader, std::string_view what, std::string_view ext,
                                  const fs::path& path) {
    return fmt::format("{}: unsupported {} extension '.{}' for '{}'", loader, what, ext, text::display_path(path));
}

// What each loader reads, for its refusals.
constexpr std::string_view kSurfaceFormats = "IRAP classic and binary, CPS-3 and ZMAP+ grids";
constexpr std::string_view kPointFormats = "IRAP X Y Z, CSV and GeoJSON points and EarthVision grids";
constexpr std::string_view kPolygonFormats = "IRAP, CPS-3 lines and GeoJSON polygons and ESRI shapefiles (.shp)";

Error other_format(std::string_view op, const fs::path& path, FormatKind kind, std::string_view what) {
    return Error::format(fmt::format("{}: '{}' is {}, not a supported {} format", op, text::display_path(path),
                                     kind.description(), what));
}

Result<Surface> read_surface_file(const fs::path& path, std::vector<std::string>* warnings) {
    bool binary = false;
    VZ_ASSIGN_OR_RETURN(FormatKind kind, FormatKind::detect(path, &binary));
    switch (kind) {
        case FormatKind::Cps3Grid: return surface_load::load_cps3_grid(path, warnings);
        case FormatKind::IrapClassicGrid: return surface_load::load_irap_classic(path, warnings);
        case FormatKind::IrapBinaryGrid: return surface_load::load_irap_binary(path, warnings);
        case FormatKind::ZmapGrid: return surface_load::load_zmap(path, warnings);
        case FormatKind::EarthVisionGrid:
            return fail(Error::format(fmt::format("load_surface: '{}' is {}, not a supported surface format; "
                                                  "load_structured_surface reads it",
                                                  text::display_path(path), kind.description())));
        case FormatKind::Unknown: {
            if (binary) return fail(binary_note("load_surface", path, kSurfaceFormats));
            const std::string ext = loaders::lowercase_extension(path);
            if (ext.empty() || ext == "gri" || ext == "irap") return surface_load::load_irap_classic(path, warnings);
            if (ext == "cps3grid") return surface_load::load_cps3_grid(path, warnings);
            return fail(Error::parse(unsupported_extension("load_surface", "surface", ext, path)));
        }
        default: return fail(other_format("load_surface", path, kind, "surface"));
    }
}

Result<PointSet> read_points_file(const fs::path& path) {
    bool binary = false;
    VZ_ASSIGN_OR_RETURN(FormatKind kind, FormatKind::detect(path, &binary));
    switch (kind) {
        case FormatKind::IrapClassicPoints: return points_load::load_irap_points(path);
        case FormatKind::EarthVisionGrid: return points_load::load_earthvision_grid(path);
        case FormatKind::GeoJson: return points_load::load_geojson(path);
        case FormatKind::CsvPoints: return points_load::load_csv(path, "x", "y", "z");
        case FormatKind::Unknown: {
            if (binary) return fail(binary_note("load_points", path, kPointFormats));
            const std::string ext = loaders::lowercase_extension(path);
            if (ext == "csv") return points_load::load_csv(path, "x", "y", "z");
            if (ext.empty() || ext == "xyz" || ext == "dat" || ext == "irap" || ext == "irapclassicpoints")
                return points_load::load_irap_points(path);
            if (ext == "json" || ext == "geojson") return points_load::load_geojson(path);
            if (ext == "earthvisiongrid") return points_load::load_earthvision_grid(path);
            return fail(Error::parse(unsupported_extension("load_points", "point", ext, path)));
        }
        default: return fail(other_format("load_points", path, kind, "point"));
    }
}

Result<StructuredMeshSurface> read_structured_surface_file(const fs::path& path) {
    bool binary = false;
    VZ_ASSIGN_OR_RETURN(FormatKind kind, FormatKind::detect(path, &binary));
    if (binary) return fail(binary_note("load_structured_surface", path, "EarthVision grids"));
    const bool earthvision = kind == FormatKind::EarthVisionGrid ||
                             (kind == FormatKind::Unknown && loaders::lowercase_extension(path) == "earthvisiongrid");
    if (!earthvision) {
        if (kind == FormatKind::Unknown)
            return fail(Error::format(fmt::format("load_structured_surface: '{}' is not an EarthVision grid",
                                                  text::display_path(path))));
        return fail(Error::format(fmt::format("load_structured_surface: '{}' is {}, not an EarthVision grid",
                                              text::display_path(path), kind.description())));
    }
    return structured_load::load_earthvision_grid(path);
}

Result<PolygonSet> read_polygons_file(const fs::path& path) {
    const std::string ext = loaders::lowercase_extension(path);
    // A binary shapefile can look like text to the content sniffer, so its
    // extension decides before detection does.
    if (ext == "shp") return polygons_load::load_shapefile(path);
    bool binary = false;
    VZ_ASSIGN_OR_RETURN(FormatKind kind, FormatKind::detect(path, &binary));
    switch (kind) {
        case FormatKind::Cps3Lines: return polygons_load::load_cps3_lines(path);
        case FormatKind::IrapClassicPoints: return polygons_load::load_irap_polygons(path);
        case FormatKind::GeoJson: return polygons_load::load_geojson(path);
        case FormatKind::Unknown:
            if (binary) return fail(binary_note("load_polygons", path, kPolygonFormats));
            if (ext.empty() || ext == "pol" || ext == "xyz" || ext == "irap")
                return polygons_load::load_irap_polygons(path);
            if (ext == "json" || ext == "geojson") return polygons_load::load_geojson(path);
            if (ext == "cps3lines") return polygons_load::load_cps3_lines(path);
            return fail(Error::parse(unsupported_extension("load_polygons", "polygon", ext, path)));
        default: return fail(other_format("load_polygons", path, kind, "polygon"));
    }
}

}  // namespace

Result<const Surface*> GeoData::load_surface(std::string_view name, const fs::path& path,
                                             std::vector<std::string>* warnings) {
    if (find_structured_surface(name) || find_tri_surface(name))
        return fail(Error::parse(
            fmt::format("load_surface: surface name '{}' already belongs to a structured mesh surface", name)));
    VZ_ASSIGN_OR_RETURN(Surface read, in_file(read_surface_file(path, warnings), "load_surface", path));
    bool inserted = false;
    const Surface* stored =
        store_new(surfaces, name, std::move(read), inserted, "load_surface", "surface", path, warnings);
    if (inserted) surface_order.emplace_back(name);
    return stored;
}

Result<const StructuredMeshSurface*> GeoData::load_structured_surface(std::string_view name, const fs::path& path,
                                                                     std::vector<std::string>* warnings) {
    if (find_surface(name) || find_tri_surface(name))
        return fail(Error::parse(
            fmt::format("load_structured_surface: surface name '{}' already belongs to a regular surface", name)));
    VZ_ASSIGN_OR_RETURN(StructuredMeshSurface read,
                        in_file(read_structured_surface_file(path), "load_structured_surface", path));
    bool inserted = false;
    const StructuredMeshSurface* stored = store_new(structured_surfaces, name, std::move(read), inserted,
                                                    "load_structured_surface", "structured surface", path, warnings);
    if (inserted) surface_order.emplace_back(name);
    return stored;
}

Result<const PointSet*> GeoData::load_points(std::string_view name, const fs::path& path,
                                             std::vector<std::string>* warnings) {
    VZ_ASSIGN_OR_RETURN(PointSet read, in_file(read_points_file(path), "load_points", path));
    bool inserted = false;
    return store_new(point_sets, name, std::move(read), inserted, "load_points", "point set", path, warnings);
}

Result<const PointSet*> GeoData::load_points_with_topology(std::string_view name, const fs::path& path,
                                                           const fs::path& topology_path,
                                                           std::vector<std::string>* warnings) {
    VZ_ASSIGN_OR_RETURN(PointSet read, points_load::load_irap_points_with_topology(path, topology_path));
    bool inserted = false;
    return store_new(point_sets, name, std::move(read), inserted, "load_points_with_topology", "point set", path,
                     warnings);
}

Result<const PolygonSet*> GeoData::load_polygons(std::string_view name, const fs::path& path,
                                                 std::vector<std::string>* warnings) {
    VZ_ASSIGN_OR_RETURN(PolygonSet read, in_file(read_polygons_file(path), "load_polygons", path));
    // A file of points or of nothing reads without error; an empty set
    // under the name must not pass for a loaded outline unannounced.
    if (read.polygons.empty() && warnings) warnings->push_back(loaders::no_polygon_note("load_polygons", path));
    bool inserted = false;
    return store_new(polygon_sets, name, std::move(read), inserted, "load_polygons", "polygon set", path, warnings);
}

}  // namespace vz
