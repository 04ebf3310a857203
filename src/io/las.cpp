#include "io/las.hpp"
#include "parallel/parallel_for.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <unordered_map>

#include "foundation/memory.hpp"
#include "io/las_header.hpp"
#include "io/las_rows.hpp"
#include "io/text.hpp"

namespace vz::las {

using namespace rows;

namespace {


// ---------------------------------------------------------------------------
// LAS 3.0 section parser

std::string_view section_title(std::string_view line) {
    // `line` starts with '~'.
    const std::string_view rest = line.substr(1);
    const char* const end = rest.data() + rest.size();
    const char* p = rest.data();
    while (p != end && *p != '|' && space(p, end) == 0) ++p;
    return rest.substr(0, static_cast<std::size_t>(p - rest.data()));
}

// The first Version section of the file, found without scanning past it.
std::optional<LasSection> first_version_section(std::string_view text) {
    text::Lines lines(text);
    std::string_view raw;
    std::optional<LasSection> current;
    while (lines.next(raw)) {
        std::string_view l = trim(raw);
        if (l.empty()) continue;
        if (l.front() == '~') {
            if (current) return current;
            std::string_view title = section_title(l);
            if (section_kind(title) == LasSectionKind::Version) current = LasSection{title, {}};
            continue;
        }
        if (current) current->lines.push_back(l);
    }
    return current;
}


/// A section of the 3.0 scan: its title, its body (the text from the end of
/// its "~" line to the start of the next one) and, for sections other than
/// data sections, its trimmed non-empty lines. Data sections, which hold
/// nearly the whole file, are walked straight from their body.
struct SectionText {
    std::string_view title;
    std::string_view body;
    std::vector<std::string_view> lines;
    /// The definition section a data section names after "|" on its "~"
    /// line ("~Log_Data | Log_Definition"), empty when it names none.
    std::string_view definition;
};

/// The first word after "|" on a section line, empty without one.
std::string_view named_definition(std::string_view line) {
    const std::size_t bar = line.find('|');
    if (bar == std::string_view::npos) return {};
    const std::string_view rest = trim(line.substr(bar + 1));
    return rest.substr(0, static_cast<std::size_t>(word_end(rest.data(), rest.data() + rest.size()) - rest.data()));
}

/// Where the next line whose trimmed text starts with "~" begins, searching
/// from `from` (a line start) on; the end of `text` when there is none. Data
/// rows hardly ever hold a "~", so this mostly runs at memchr's pace, and
/// with the file's `index` (null when it does not cover the text) only over
/// the granules that hold one.
std::size_t next_section_line(std::string_view text, std::size_t from, const text::TextIndex* index) {
    while (from < text.size()) {
        const std::size_t tilde = index ? index->find_mark(text, from) : text::find_byte(text, '~', from);
        if (tilde == std::string_view::npos) return text.size();
        const std::size_t nl = text.rfind('\n', tilde);
        const std::size_t start = (nl == std::string_view::npos || nl < from) ? from : nl + 1;
        if (skip_space(text.data() + start, text.data() + tilde) == text.data() + tilde) return start;
        const std::size_t next = text.find('\n', tilde);
        from = next == std::string_view::npos ? text.size() : next + 1;
    }
    return text.size();
}

std::vector<SectionText> scan_section_texts(std::string_view text, const text::TextIndex* index) {
    std::vector<SectionText> out;
    text::Lines lines(text);
    std::string_view raw;
    bool keep_lines = false;
    const char* const end = text.data() + text.size();
    while (true) {
        if (!out.empty() && !keep_lines) {
            // Inside a data section only the next "~" line matters: jump to it.
            const std::size_t from = static_cast<std::size_t>(out.back().body.data() - text.data());
            lines = text::Lines(text.substr(next_section_line(text, from, index)));
        }
        if (!lines.next(raw)) break;
        std::string_view l = trim(raw);
        if (l.empty()) continue;
        if (l.front() == '~') {
            // The previous body ends where this line starts.
            if (!out.empty())
                out.back().body = std::string_view(out.back().body.data(),
                                                   static_cast<std::size_t>(raw.data() - out.back().body.data()));
            const char* after = lines.rest().data();
            out.push_back(SectionText{section_title(l), std::string_view(after, static_cast<std::size_t>(end - after)),
                                      {}, named_definition(l)});
            keep_lines = section_kind(out.back().title) != LasSectionKind::Data;
            continue;
        }
        if (keep_lines) out.back().lines.push_back(l);
    }
    return out;
}

/// A section title without its array index: LAS 3.0 stores several runs of
/// a group as "Log_Definition[1]", "Log_Data[1]", "[2]" and so on.
std::pair<std::string_view, std::string_view> split_title_index(std::string_view title) {
    if (title.size() > 2 && title.back() == ']')
        if (const std::size_t open = title.rfind('['); open != std::string_view::npos && open > 0)
            return {title.substr(0, open), title.substr(open)};
    return {title, {}};
}

/// The log group's sections: its data under ~Log_Data, ~A or ~ASCII, its
/// definitions under ~Log_Definition, ~C or a title starting with "Curve";
/// any run of them ("Log_Data[2]").
bool is_log_data(std::string_view title) {
    title = split_title_index(title).first;
    return text::iequals(title, "LOG_DATA") || text::iequals(title, "A") || text::iequals(title, "ASCII");
}
bool is_log_definition(std::string_view title) {
    title = split_title_index(title).first;
    return text::iequals(title, "LOG_DEFINITION") || text::iequals(title, "C") || text::istarts_with(title, "CURVE");
}

/// The definition sections met so far in a walk over the sections in file
/// order, kept for the data sections that follow: the latest of each title
/// (letter case aside), of the log group and of any title. A data section
/// finds its definition by a lookup, however many sections come before it.
class DefinitionIndex {
public:
    void add(const SectionText& s) {
        by_title_[text::upper(s.title)] = &s;
        if (is_log_definition(s.title)) latest_log_ = &s;
        latest_ = &s;
    }

    /// The definition section of `data`: the one its "~" line names after
    /// "|"; else, for a title X_Data (or X_Data[i]), the one titled
    /// X_Definition (X_Definition[i]); else, for the log group's data, the
    /// log group's latest definition; else the latest definition section of
    /// any title; none when no definition section came before it. The latest
    /// of equal titles wins, so a file that repeats a group pairs each data
    /// section with the definition just before it.
    const SectionText* of(const SectionText& data) const {
        if (!data.definition.empty())
            if (auto* d = titled(text::upper(data.definition))) return d;
        constexpr std::string_view kData = "_DATA";
        const auto [title, index] = split_title_index(data.title);
        if (title.size() > kData.size() && text::iequals(title.substr(title.size() - kData.size()), kData)) {
            const std::string_view group = title.substr(0, title.size() - kData.size());
            if (auto* d = titled(text::upper(group) + "_DEFINITION" + text::upper(index))) return d;
        }
        if (latest_log_ && is_log_data(data.title)) return latest_log_;
        return latest_;
    }

private:
    const SectionText* titled(const std::string& upper_title) const {
        const auto it = by_title_.find(upper_title);
        return it == by_title_.end() ? nullptr : it->second;
    }

    std::unordered_map<std::string, const SectionText*> by_title_;
    const SectionText* latest_log_ = nullptr;
    const SectionText* latest_ = nullptr;
};

/// The data sections to read, in file order, each with its definitions: every
/// run of the log group after a definition section (the first is the log,
/// the others its further runs), else the first other such data section.
/// Parameter data are never read. `unread` receives every other data
/// section. Empty when nothing pairs.
std::vector<std::pair<const SectionText*, const SectionText*>> pick_sections(
    const std::vector<SectionText>& sections, std::vector<const SectionText*>& unread) {
    std::vector<LasSectionKind> kinds;
    kinds.reserve(sections.size());
    for (const auto& s : sections) kinds.push_back(section_kind(s.title));
    // Every data section after the first definition section has a
    // definition; those before it have none and are never read.
    const auto first = std::find(kinds.begin(), kinds.end(), LasSectionKind::CurveDefinition);
    const std::size_t from = static_cast<std::size_t>(first - kinds.begin());
    const auto readable = [&](std::size_t k) {
        return k >= from && kinds[k] == LasSectionKind::Data && !text::istarts_with(sections[k].title, "PARAMETER");
    };
    std::vector<std::size_t> picked;
    for (std::size_t k = 0; k < sections.size(); ++k)
        if (readable(k) && is_log_data(sections[k].title)) picked.push_back(k);
    if (picked.empty())
        for (std::size_t k = 0; k < sections.size() && picked.empty(); ++k)
            if (readable(k)) picked.push_back(k);
    std::vector<std::pair<const SectionText*, const SectionText*>> out;
    DefinitionIndex definitions;
    for (std::size_t k = 0, p = 0; k < sections.size(); ++k) {
        if (kinds[k] == LasSectionKind::CurveDefinition) definitions.add(sections[k]);
        if (kinds[k] != LasSectionKind::Data) continue;
        if (p < picked.size() && picked[p] == k)
            out.emplace_back(&sections[k], definitions.of(sections[k])), ++p;
        else
            unread.push_back(&sections[k]);
    }
    return out;
}

/// The unit of a "MNEM.UNIT value : description" header line: the text
/// directly after the "." of the first non-comment line whose mnemonic
/// matches, up to white space or ":"; empty when there is none.
std::string_view header_unit(const std::vector<std::string_view>& lines, std::string_view mnemonic) {
    for (std::string_view line : lines) {
        if (line.empty() || line.front() == '#') continue;
        const std::size_t dot = line.find('.');
        if (dot == std::string_view::npos || !text::iequals(trim(line.substr(0, dot)), mnemonic)) continue;
        const char* const end = line.data() + line.size();
        const char* e = line.data() + dot + 1;
        while (e != end && *e != ':' && space(e, end) == 0) ++e;
        return std::string_view(line.data() + dot + 1, static_cast<std::size_t>(e - line.data() - dot - 1));
    }
    return {};
}

/// Whether a table of `rows` × `curves` values, beside `used` values already
/// held, is one the data can describe. A row writes each of its values with
/// at least one byte after it (a separator or the line's end), so a table of
/// more values than the data sections read have bytes (`bytes`, every
/// section read counted) is mostly NaN the file never wrote: rows far
/// shorter than a long curve list (20,000 definitions over rows of one
/// value). Such a table is refused before it is allocated, which keeps a
/// read within a fixed multiple of the file's size. Tables of up to a
/// million values always pass.
bool table_fits(std::size_t used, std::size_t rows, std::size_t curves, std::size_t bytes) {
    const std::size_t allowed = std::max(std::size_t{1} << 20, bytes);
    if (used > allowed) return false;
    return curves == 0 || rows <= (allowed - used) / curves;
}

/// The title under which a further run of the log group is told: its own,
/// with its place among the runs in brackets when it has no index of its
/// own (a repeated "~Ascii" is "Ascii[2]").
std::string run_title(std::string_view title, std::size_t ordinal) {
    if (!split_title_index(title).second.empty()) return std::string(title);
    return fmt::format("{}[{}]", title, ordinal);
}

/// The further runs of a 3.0 log group left out of a read, told once the
/// runs are read: those that cannot be read with their reasons, one warning
/// each, or one counting them where there are many; those past the bounds on
/// the file's tables in one warning with the totals they would have made.
class RunsLeftOut {
public:
    explicit RunsLeftOut(const std::filesystem::path& path) : path_(text::display_path(path)) {}

    void unreadable(const SectionText& data, std::size_t ordinal, const Error& why) {
        if (unreadable_.size() < kNamedSections) unreadable_.emplace_back(run_title(data.title, ordinal), why.display());
        ++unreadable_count_;
    }

    /// A run of `rows` rows × `curves` curves beyond the bounds.
    void past_bound(const SectionText& data, std::size_t ordinal, std::size_t rows, std::size_t curves) {
        if (past_++ == 0) first_past_ = run_title(data.title, ordinal);
        past_curves_ += curves;
        past_values_ += rows * curves;
    }

    /// The warnings, after the runs read made `curves` curves of `values`
    /// values in all.
    void tell(std::vector<std::string>& out, std::size_t curves, std::size_t values) const {
        if (unreadable_count_ <= kNamedSections)
            for (const auto& [title, why] : unreadable_)
                out.push_back(fmt::format("'{}': skipped the data section ~{}: {}", path_, title, why));
        else
            out.push_back(fmt::format("'{}': skipped {} data sections of the log group that cannot be read, the first "
                                      "~{}: {}",
                                      path_, unreadable_count_, unreadable_.front().first,
                                      unreadable_.front().second));
        if (past_ == 0) return;
        const std::string which = past_ == 1 ? fmt::format("the data section ~{}: with it", first_past_)
                                             : fmt::format("{} data sections of the log group, the first ~{}: with "
                                                           "them",
                                                           past_, first_past_);
        out.push_back(fmt::format("'{}': skipped {} the file would make {} curves of {} values in all, more than it "
                                  "can describe",
                                  path_, which, curves + past_curves_, values + past_values_));
    }

private:
    std::string path_;
    std::vector<std::pair<std::string, std::string>> unreadable_;  // the first few: title, reason
    std::size_t unreadable_count_ = 0;
    std::size_t past_ = 0;
    std::string first_past_;
    std::size_t past_curves_ = 0;
    std::size_t past_values_ = 0;
};

// The first word of a header value as a number, NaN when it is none.
double first_number(std::string_view value) {
    const char* const end = value.data() + value.size();
    const auto n = text::parse_number(
        std::string_view(value.data(), static_cast<std::size_t>(word_end(value.data(), end) - value.data())));
    return n ? *n : kNaN;
}

// The number a header line holds for `mnemonic` (the first of its lines that
// names it, "#" lines aside): the first word of its value; NaN when no line
// names it or the word is no number.
double header_number(const std::vector<std::string_view>& lines, std::string_view mnemonic) {
    for (std::string_view line : lines) {
        if (line.empty() || line.front() == '#') continue;
        const auto h = header_line_v2(line);
        if (h && text::iequals(h->mnemonic, mnemonic)) return first_number(h->value);
    }
    return kNaN;
}

/// Which header section a 3.0 section is, as `HeaderReader::line` takes it:
/// 'W' for ~Well, 'P' for ~Parameter or a group's ~X_Parameter, 'O' for
/// ~Other; 0 for every other section.
char header_section(std::string_view title) {
    if (section_kind(title) == LasSectionKind::Well) return 'W';
    const std::string_view base = split_title_index(title).first;
    constexpr std::string_view kParameter = "PARAMETER";
    if (text::iequals(base, kParameter) ||
        (base.size() > kParameter.size() + 1 && base[base.size() - kParameter.size() - 1] == '_' &&
         text::iequals(base.substr(base.size() - kParameter.size()), kParameter)))
        return 'P';
    if (text::istarts_with(base, "OTHER")) return 'O';
    return 0;
}

/// The descriptions of the lines `curve_definitions` takes, in its order.
std::vector<std::string_view> curve_descriptions(const std::vector<std::string_view>& lines) {
    std::vector<std::string_view> out;
    for (std::string_view line : lines) {
        if (!line.empty() && line.front() == '#') continue;
        if (parse_curve_line(line)) out.push_back(line_description(line));
    }
    return out;
}

Result<LasData> read_v3(std::string_view text, const std::vector<SectionText>& sections, const SectionText& version,
                        const DataEnd& end, const std::filesystem::path& path, std::size_t block_bytes,
                        const text::TextIndex* index) {
    LasDelimiter dlm = LasDelimiter::Whitespace;
    if (auto d = header_value(version.lines, "DLM")) {
        std::string u = text::upper(*d);
        if (u == "COMMA") dlm = LasDelimiter::Comma;
        if (u == "TAB") dlm = LasDelimiter::Tab;
    }
    if (auto w = header_value(version.lines, "WRAP"); w && text::iequals(*w, "YES"))
        return fail(Error::format("LAS 3.0: wrapped data (WRAP YES) is not supported"));

    double null_value = kDefaultNull;
    std::string_view strt_unit;
    double stop = kNaN, step = kNaN;
    for (const auto& s : sections) {
        if (section_kind(s.title) != LasSectionKind::Well) continue;
        if (auto v = header_value(s.lines, "NULL")) {
            if (auto n = text::parse_number(*v)) null_value = *n;
        }
        strt_unit = header_unit(s.lines, "STRT");
        stop = header_number(s.lines, "STOP");
        step = header_number(s.lines, "STEP");
        break;
    }

    std::vector<const SectionText*> unread;
    const auto picked = pick_sections(sections, unread);
    if (picked.empty()) return fail(Error::format("LAS 3.0: no curve-definition + data section pair found"));

    // The data sections read, in file order: the first is the log, the
    // others further runs of the log group. The first one's failure is the
    // file's; a further run that cannot be read is left out with its reason,
    // and so is one that would take the file past the bounds below, the log
    // and the runs before it kept.
    //
    // Every column gets one value per row and a section holds at most one
    // row per line: each table is sized once from what its section holds.
    // The line breaks bound the rows from above and are counted at memory
    // speed; only when that bound is out of proportion to the data, or
    // cannot be held, are the rows' lines counted exactly, for a table that
    // may still pass or for the message. The bounds hold over every section
    // read: the values against the bytes of the sections read (`table_fits`),
    // the curves against the file's size (`curve_limit`).
    const std::size_t limit = curve_limit(text.size());
    std::size_t values = 0, bytes = 0, curves = 0;
    std::size_t held = 0;  // the values read, for the message of runs left out
    RunsLeftOut left_out(path);
    LineCounter line_numbers(text);
    LasData out;
    std::size_t skipped = 0, first_skipped = 0, cut_line = 0;
    std::vector<std::size_t> order_breaks;
    // The cells of the runs read: a run left out takes its cells with it.
    LasCellReport cells;
    std::size_t surplus_rows = 0, surplus_defined = 0, surplus_columns = 0;
    double surplus_depth = kNaN;
    // Where the log's data end, in file order.
    double last_depth = kNaN;
    for (std::size_t k = 0; k < picked.size(); ++k) {
        const bool first = k == 0;
        const SectionText& data = *picked[k].first;
        const std::string_view body = data.body;
        const std::vector<LasCurveDef> defs = curve_definitions(picked[k].second->lines);
        const std::vector<std::string_view> descriptions = curve_descriptions(picked[k].second->lines);
        const std::size_t n = defs.size();
        if (n == 0) {
            const Error none = Error::format("LAS 3.0: curve section defined no curves");
            if (first) return fail(none);
            left_out.unreadable(data, k + 1, none);
            continue;
        }
        const auto past_bound = [&](std::size_t rows, std::size_t width) -> Result<void> {
            if (first) return fail(table_error("LAS 3.0", path, rows, width));
            left_out.past_bound(data, k + 1, rows, width);
            return {};
        };
        RowLines lines(std::span(&body, 1), end, block_bytes, index);
        std::size_t rows = 1 + lines.line_feeds();
        bool exact = false;
        const auto count_exactly = [&] {
            lines.count_exactly();
            rows = lines.room();
            exact = true;
        };
        if (!table_fits(values, rows, n, bytes + body.size())) count_exactly();
        if (!table_fits(values, rows, n, bytes + body.size()) || n > limit - curves) {
            if (!exact) count_exactly();
            VZ_TRY(past_bound(rows, n));
            continue;
        }
        const TableRules rules{n, limit - curves, null_value, 0.0};
        std::optional<RowTable> table;
        try {
            table.emplace(rules, rows);
        } catch (const std::bad_alloc&) {
            table.reset();
            if (!exact) count_exactly();
            try {
                table.emplace(rules, rows);
            } catch (const std::bad_alloc&) {
                table.reset();
                VZ_TRY(past_bound(rows, n));
                continue;
            }
        }
        read_rows(lines, *table, dlm, {});
        if (table->refused()) {
            // A row too wide for the file is told with the rows the section
            // holds, counted now.
            if (table->too_wide()) {
                VZ_TRY(past_bound(row_lines(body), table->long_count()));
                continue;
            }
            const Error refused = row_error("LAS 3.0", *table, n, line_numbers, path);
            if (first) return fail(refused);
            left_out.unreadable(data, k + 1, refused);
            continue;
        }
        table->finish();
        const LasRowReport report = table->report(line_numbers);
        if (auto checked = check_depths(report, defs[0].mnemonic); !checked) {
            if (first) return fail(checked.error());
            left_out.unreadable(data, k + 1, checked.error());
            continue;
        }
        if (report.skipped > 0 && skipped == 0) first_skipped = report.first_skipped_line;
        skipped += report.skipped;
        if (report.order_break_line > 0) order_breaks.push_back(report.order_break_line);
        if (report.cut_line > 0) cut_line = report.cut_line;
        cells.append(report.cells);

        auto& cols = table->columns();
        bytes += body.size();
        values += rows * cols.size();
        held += cols.size() * cols[0].size();
        curves += cols.size();
        if (cols.size() > n && !cols[0].empty()) {
            if (surplus_rows == 0) surplus_depth = cols[0].front(), surplus_defined = n, surplus_columns = cols.size() - n;
            surplus_rows += cols[0].size();
        }
        std::vector<double> depth = std::move(cols[0]);
        std::vector<LasCurve> logs;
        logs.reserve(cols.size() - 1);
        for (std::size_t c = 1; c < cols.size(); ++c) {
            if (c < n)
                logs.push_back(LasCurve{std::string(defs[c].mnemonic), std::string(defs[c].unit), std::move(cols[c]),
                                        std::string(descriptions[c])});
            else
                logs.push_back(LasCurve{std::string(kNamelessCurve), {}, std::move(cols[c]), {}});
        }
        table.reset();
        if (first && !depth.empty()) last_depth = depth.back();
        orient(depth, logs, report);
        if (first) {
            out.depth = std::move(depth);
            out.depth_mnemonic = std::string(defs[0].mnemonic);
            out.depth_unit = std::string(defs[0].unit.empty() ? strt_unit : defs[0].unit);
            out.curves = std::move(logs);
        } else {
            out.runs.push_back(LasRun{run_title(data.title, k + 1), std::move(depth), std::move(logs)});
        }
    }
    row_warnings(out.warnings, path, skipped, first_skipped, order_breaks);
    surplus_warning(out.warnings, path, surplus_rows, surplus_depth, surplus_defined, surplus_columns);
    cell_warnings(out.warnings, path, cells);
    cut_row_warning(out.warnings, path, cut_line, 0, 0);
    cut_short_warning(out.warnings, path, out.depth.size(), last_depth, stop, step);
    left_out.tell(out.warnings, curves, held);
    HeaderReader header;
    for (const auto& s : sections)
        if (const char kind = header_section(s.title))
            for (std::string_view l : s.lines)
                if (l.front() != '#') header.line(kind, l);
    out.header = std::move(header).finish(header_number(version.lines, "VERS"));
    if (!unread.empty()) {
        std::string names;
        const std::size_t named = std::min(unread.size(), kNamedSections);
        for (std::size_t k = 0; k < named; ++k) names += fmt::format("{}~{}", k ? ", " : "", unread[k]->title);
        if (named < unread.size()) names += fmt::format(" and {} more", unread.size() - named);
        out.warnings.push_back(fmt::format("'{}': {} data section{} not read: {}", text::display_path(path),
                                           unread.size(), unread.size() == 1 ? "" : "s", names));
    }
    return out;
}

// ---------------------------------------------------------------------------
// LAS 2.0 reader

// Whether `s` may hold white space: a byte below 0x21 (the ASCII white space
// among them) or above 0x7F (the lead of a multi-byte one), eight bytes at a
// time. Most delimited rows hold neither.
bool maybe_space(std::string_view s) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    const char* p = s.data();
    const char* const end = p + s.size();
    for (; end - p >= 8; p += 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        // A byte below 0x21 borrows into its top bit; a byte above 0x7F has it.
        if (((w - 0x21 * kOnes) | w) & kHigh) return true;
    }
    for (; p != end; ++p)
        if (static_cast<unsigned char>(*p) < 0x21 || static_cast<unsigned char>(*p) > 0x7F) return true;
    return false;
}

// How a data line of a file without a DLM line reads as comma-separated
// values: `Yes` when it holds a "," and none of its comma-separated fields
// has a blank inside ("1000.5,12.3,-999.25" does, and so does a quoted text
// with blanks: 1000,"fine sand",10; "1669.875 123,420 0.45", a decimal comma
// among blanks, does not); a single value without a comma (a depth alone,
// the fragment of a cut-off export) tells neither way.
enum class CommaRow { Yes, No, Either };
CommaRow comma_row(std::string_view line) {
    if (line.find(',') == std::string_view::npos) return has_space(line) ? CommaRow::No : CommaRow::Either;
    if (!maybe_space(line)) return CommaRow::Yes;
    // One walk over the line: in each field, white space followed by more
    // of the field is a blank inside it; a quoted text is stepped over.
    const char* p = line.data();
    const char* const end = p + line.size();
    bool content = false, blank = false;
    while (p != end) {
        if (*p == ',') {
            content = blank = false;
            ++p;
        } else if (const std::size_t n = space(p, end)) {
            blank = content;
            p += n;
        } else if (blank) {
            return CommaRow::No;
        } else if (*p == '"' && !content) {
            const void* close = std::memchr(p + 1, '"', static_cast<std::size_t>(end - p - 1));
            p = close ? static_cast<const char*>(close) + 1 : end;
            content = true;
        } else {
            content = true;
            ++p;
        }
    }
    return CommaRow::Yes;
}

// The comma rows among the data lines (neither empty nor "#") from the
// start of `text` up to its next section line, and whether every other line
// tells neither way (`comma_row`). The walk stops at the first line that
// reads otherwise, so rows separated by blanks cost one line.
struct CommaRows {
    std::size_t rows = 0;
    bool all = true;
};
CommaRows comma_rows(std::string_view text) {
    CommaRows out;
    text::Lines lines(text);
    std::string_view raw;
    while (lines.next(raw)) {
        const std::string_view l = trim(raw);
        if (l.empty() || l.front() == '#') continue;
        if (l.front() == '~') break;
        const CommaRow c = comma_row(l);
        if (c == CommaRow::No) {
            out.all = false;
            break;
        }
        out.rows += c == CommaRow::Yes ? 1 : 0;
    }
    return out;
}

// A curve line: like a header line, except that a ".." glued to the
// mnemonic keeps its first dot in the mnemonic ("Cond..MS/M" is the curve
// "Cond." in MS/M, while "DEPT ..1IN" is DEPT in .1IN).
std::optional<std::pair<std::string_view, std::string_view>> curve_line_v2(std::string_view line) {
    std::size_t colon = line.rfind(':');
    std::string_view head = colon == std::string_view::npos ? line : line.substr(0, colon);
    std::size_t dot = head.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::size_t dd = head.find("..");
    std::size_t sep = dot;
    if (dd != std::string_view::npos && dd > 0 && text::utf8_space_before(head.data(), head.data() + dd) == 0)
        sep = dd + 1;
    std::string_view mnem = trim(head.substr(0, sep));
    // A definition without a name still stands for its data column.
    if (mnem.empty()) mnem = kNamelessCurve;
    return std::make_pair(mnem, unit_after_dot(head.substr(sep + 1)));
}


std::string v2_failure(std::string_view inner) { return fmt::format("LAS: {}", inner); }

}  // namespace

LasSectionKind section_kind(std::string_view title) {
    std::string u = text::upper(split_title_index(title).first);
    if (u.empty()) return LasSectionKind::Other;
    if (u == "ASCII" || u == "A" || u.ends_with("_DATA")) return LasSectionKind::Data;
    if (u.front() == 'V') return LasSectionKind::Version;
    if (u.front() == 'W') return LasSectionKind::Well;
    if (u == "C" || u.starts_with("CURVE") || u.ends_with("_DEFINITION")) return LasSectionKind::CurveDefinition;
    return LasSectionKind::Other;
}

std::optional<std::string_view> header_value(const std::vector<std::string_view>& lines, std::string_view mnemonic) {
    for (std::string_view line : lines) {
        if (line.empty() || line.front() == '#') continue;
        std::size_t dot = line.find('.');
        if (dot == std::string_view::npos) continue;
        if (!text::iequals(trim(line.substr(0, dot)), mnemonic)) continue;
        std::string_view rest = line.substr(dot + 1);
        std::size_t colon = rest.find(':');
        if (colon != std::string_view::npos) rest = rest.substr(0, colon);
        const char* const end = rest.data() + rest.size();
        const char* b = skip_space(rest.data(), end);
        const char* e = word_end(b, end);
        if (e == b) return std::nullopt;
        return std::string_view(b, static_cast<std::size_t>(e - b));
    }
    return std::nullopt;
}

std::optional<LasCurveDef> parse_curve_line(std::string_view line) {
    std::size_t dot = line.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::string_view mnem = trim(line.substr(0, dot));
    // A definition without a name still stands for its data column.
    if (mnem.empty()) mnem = kNamelessCurve;
    const std::string_view rest = line.substr(dot + 1);
    const char* const end = rest.data() + rest.size();
    const char* b = skip_space(rest.data(), end);
    const char* e = b;
    while (e != end && *e != ':' && space(e, end) == 0) ++e;
    return LasCurveDef{mnem, std::string_view(b, static_cast<std::size_t>(e - b))};
}

std::vector<LasCurveDef> curve_definitions(const std::vector<std::string_view>& lines) {
    std::vector<LasCurveDef> out;
    for (std::string_view line : lines) {
        if (!line.empty() && line.front() == '#') continue;
        if (auto d = parse_curve_line(line)) out.push_back(*d);
    }
    return out;
}

std::vector<LasSection> scan_sections(std::string_view text) {
    std::vector<LasSection> out;
    text::Lines lines(text);
    std::string_view raw;
    bool open = false;
    while (lines.next(raw)) {
        std::string_view l = trim(raw);
        if (l.empty()) continue;
        if (l.front() == '~') {
            out.push_back(LasSection{section_title(l), {}});
            open = true;
            continue;
        }
        if (open) out.back().lines.push_back(l);
    }
    return out;
}

namespace {

// The LAS 2.0 reader on the decoded text; `bytes` are the file's own, for
// the binary LiDAR check; `interrupted`: NUL bytes follow the text. A table
// that cannot be held is refused with its size; `block_bytes` as for
// `read_file`.
Result<LasV2> parse_v2_decoded(std::string_view bytes, std::string_view txt, const std::filesystem::path& path,
                               bool interrupted, std::size_t block_bytes = 0, const text::TextIndex* index = nullptr);

// The file's `bytes` without the NUL and Ctrl-Z bytes that old writers
// leave after the text (`text::text_end`); `first_nul` is where the bytes
// hold their first NUL.
std::string_view without_end_marks(std::string_view bytes, std::size_t first_nul) {
    return bytes.substr(0, text::text_end(bytes, first_nul));
}

// The decoded text `txt` of the file's `bytes` (cut by `without_end_marks`,
// `nul_inside` when they still hold a NUL): a NUL has no place in the text
// of a log (its values would read as nulls), and the file is refused as
// binary. A binary LiDAR file is left to the reader, which names it.
Result<std::string_view> text_without_nul(std::string_view bytes, bool nul_inside, std::string_view txt) {
    if (!nul_inside || bytes.starts_with("LASF")) return txt;
    const std::size_t nul = txt.find('\0');
    if (nul == std::string_view::npos) return txt;
    return fail(Error::format(
        fmt::format("LAS: the file holds binary data (a NUL byte at offset {} of its text), not LAS text", nul)));
}

// `read_file` without its guard against memory exhaustion.
Result<LasData> read_file_unguarded(const std::filesystem::path& path, std::size_t block_bytes) {
    // The read notes the lines and the "~" bytes of the file as it goes, so
    // that finding the sections and sizing the data's tables need not pass
    // over the data again.
    text::TextIndex index('~');
    text::ReadScan scan;
    scan.index = &index;
    VZ_ASSIGN_OR_RETURN(std::string file, text::read_file(path, scan));
    index.bind(file);
    const std::size_t nul = scan.first_nul;
    const std::string_view bytes = without_end_marks(file, nul);
    // The text is decoded and its lines told apart once, for either version.
    const text::Utf8Text decoded(bytes, scan.plain);
    VZ_ASSIGN_OR_RETURN(const std::string_view txt, text_without_nul(bytes, nul < bytes.size(), decoded.view()));
    const text::TextIndex* marks = index.covers(txt) ? &index : nullptr;
    // NUL bytes after the text: the file was broken off (an interrupted copy
    // or download), which leaves a last line without its end in doubt.
    const bool interrupted = nul != std::string::npos && nul >= bytes.size();
    // Only the first version section decides the path; a file below 3.0 is
    // handed to the LAS 2.0 reader without scanning the rest.
    auto version = first_version_section(txt);
    bool v3 = false;
    if (version) {
        if (auto vers = header_value(version->lines, "VERS")) {
            auto v = text::parse_number(*vers);
            v3 = v && *v >= 3.0;
        }
    }
    if (!v3) {
        VZ_ASSIGN_OR_RETURN(LasV2 v2, parse_v2_decoded(bytes, txt, path, interrupted, block_bytes, marks));
        return v2_to_data(std::move(v2), path);
    }
    const auto sections = scan_section_texts(txt, marks);
    const SectionText* first_version = nullptr;
    for (const auto& s : sections)
        if (section_kind(s.title) == LasSectionKind::Version) {
            first_version = &s;
            break;
        }
    return read_v3(txt, sections, *first_version, DataEnd::of(txt, interrupted), path, block_bytes, marks);
}

}  // namespace

Result<LasData> read_file(const std::filesystem::path& path, std::size_t block_bytes) {
    // The tables are sized from what the file holds; what still cannot be
    // held (the sections of a huge file, their copies) is refused too.
    return guard_memory([&] { return read_file_unguarded(path, block_bytes); },
                        [&] { return memory_error(fmt::format("LAS: {}", text::display_path(path))); });
}

// The depth values to copy into a file's logs (rows x copies) from which
// the copies are made on every core: below them, one thread copies them
// faster than threads start.
constexpr std::size_t kParallelCopy = std::size_t{1} << 18;

Result<std::vector<Log>> curves_to_logs(LasData data) {
    std::size_t count = data.curves.size();
    for (const auto& run : data.runs) count += run.curves.size();
    std::vector<Log> logs;
    logs.reserve(count);
    // The columns move into the logs; each log but a run's last takes a copy
    // of its depth column, the last the column itself. Many copies are made
    // at once, on every core.
    const auto add = [&](std::vector<double>& depth, std::vector<LasCurve>& curves) -> Result<void> {
        std::vector<std::vector<double>> mds(curves.size());
        const std::size_t copies = mds.empty() ? 0 : mds.size() - 1;
        const auto copy = [&](std::size_t b, std::size_t e) {
            for (std::size_t k = b; k < e; ++k) mds[k] = depth;
        };
        if (depth.size() * copies >= kParallelCopy) {
            parallel::for_each_chunk(copies, 1, copy);
        } else {
            copy(0, copies);
        }
        if (!mds.empty()) mds.back() = std::move(depth);
        for (std::size_t k = 0; k < curves.size(); ++k) {
            LasCurve& c = curves[k];
            std::vector<double> md = std::move(mds[k]);
            VZ_ASSIGN_OR_RETURN(Log log,
                                Log::make(std::move(c.mnemonic), std::move(c.unit), std::move(md), std::move(c.values)));
            log.description = std::move(c.description);
            logs.push_back(std::move(log));
        }
        return {};
    };
    VZ_TRY(add(data.depth, data.curves));
    for (auto& run : data.runs) VZ_TRY(add(run.depth, run.curves));
    return logs;
}

Result<std::vector<Log>> read_logs(const std::filesystem::path& path, LasReadInfo* info) {
    VZ_ASSIGN_OR_RETURN(LasData data, read_file(path));
    std::string depth_unit = std::move(data.depth_unit);
    std::vector<std::string> warnings = std::move(data.warnings);
    LasHeader header = std::move(data.header);
    std::vector<LasRunStart> runs;
    for (std::size_t k = 0, first = data.curves.size(); k < data.runs.size(); ++k) {
        runs.push_back(LasRunStart{first, std::move(data.runs[k].title)});
        first += data.runs[k].curves.size();
    }
    const std::size_t curves = data.curves.size(), samples = data.depth.size();
    VZ_ASSIGN_OR_RETURN(std::vector<Log> logs,
                        guard_memory([&] { return curves_to_logs(std::move(data)); },
                                     [&] {
                                         return memory_error(
                                             fmt::format("LAS: {} logs of {} samples", curves, samples));
                                     }));
    if (info) {
        info->depth_unit = std::move(depth_unit);
        info->warnings = std::move(warnings);
        info->runs = std::move(runs);
        info->header = std::move(header);
    }
    return logs;
}

Result<LasV2> read_v2(const std::filesystem::path& path) {
    auto bytes = text::read_file(path);
    if (!bytes)
        return fail(Error::parse(v2_failure(fmt::format("I/O error: Cannot read file {}: {}", text::display_path(path),
                                                        text::io_reason(bytes.error(), path)))));
    return parse_v2(*bytes, path);
}

namespace {

Result<LasV2> parse_v2_text(std::string_view bytes, std::string_view txt, const std::filesystem::path& path,
                            bool interrupted, std::size_t block_bytes, const text::TextIndex* index,
                            std::pair<std::size_t, std::size_t>& table_size) {
    if (bytes.size() > 3 && bytes.substr(0, 4) == "LASF")
        return fail(Error::parse(v2_failure(fmt::format(
            "LAS data error: {}: is a binary LiDAR LAS file, not a Log ASCII Standard file", text::display_path(path)))));

    enum class Sec { None, Version, Well, Curve, Parameter, OtherText, Data, Other };
    Sec sec = Sec::None;
    bool any_section = false;
    LasV2 out;
    std::optional<std::string_view> wrap, dlm, null_text;
    const std::size_t limit = curve_limit(txt.size());

    auto settings = [&]() -> Result<V2Settings> {
        V2Settings s;
        // A NULL line without a value (files converted from LIS or DLIS)
        // declares no null value: the default stands, as without the line.
        if (auto toks = null_text ? text::split_ws_utf8(*null_text) : std::vector<std::string_view>(); !toks.empty()) {
            auto v = text::parse_number(toks.front());
            if (!v)
                return fail(Error::parse(
                    v2_failure(fmt::format("LAS header error: NULL value '{}' is not a number", *null_text))));
            s.null_value = *v;
        }
        if (dlm) {
            if (text::iequals(*dlm, "COMMA")) s.delim = LasDelimiter::Comma;
            if (text::iequals(*dlm, "TAB")) s.delim = LasDelimiter::Tab;
        }
        if (wrap) {
            auto toks = text::split_ws_utf8(*wrap);
            s.wrapped = !toks.empty() && text::iequals(toks.front(), "YES");
        }
        s.curves = out.curves.size();
        return s;
    };

    // Without a DLM line, rows written as comma-separated values (common in
    // survey exports) are read as with DLM COMMA. Only when every data row
    // is a comma row or a single value: each comma row is then one token or
    // holds a token with a comma, which the reading by blanks could not give
    // a value, so no file whose rows read by blanks changes. A decimal comma
    // among blank-separated values keeps the reading by blanks.
    auto find_commas = [&](V2Settings& s, std::span<const std::string_view> spans) {
        if (dlm || s.wrapped) return;
        CommaRows rows;
        for (auto span : spans) {
            const CommaRows r = comma_rows(span);
            rows.rows += r.rows;
            rows.all = rows.all && r.all;
            if (!rows.all) break;
        }
        s.commas_found = rows.rows > 0 && rows.all;
        if (s.commas_found) s.delim = LasDelimiter::Comma;
    };
    // The header is read first, the data sections only marked: their rows
    // are read at the end, with every header value the file gives (in a LAS
    // file every header section precedes ~A, but not in every file).
    std::vector<std::string_view> data_spans;
    const char* span_begin = nullptr;
    auto close_span = [&](const char* end) {
        if (span_begin) data_spans.emplace_back(span_begin, static_cast<std::size_t>(end - span_begin));
        span_begin = nullptr;
    };
    bool strt_seen = false, stop_seen = false, step_seen = false;
    HeaderReader header;
    double version = kNaN;
    bool vers_seen = false;

    text::Lines lines(txt);
    std::string_view raw;
    while (lines.next(raw)) {
        std::string_view l = trim(raw);
        if (l.empty()) continue;
        if (l.front() == '~') {
            any_section = true;
            close_span(raw.data());
            char c = l.size() > 1 ? l[1] : ' ';
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
            sec = c == 'V'   ? Sec::Version
                  : c == 'W' ? Sec::Well
                  : c == 'C' ? Sec::Curve
                  : c == 'P' ? Sec::Parameter
                  : c == 'O' ? Sec::OtherText
                  : c == 'A' ? Sec::Data
                             : Sec::Other;
            if (sec == Sec::Data) {
                out.has_data = true;
                span_begin = lines.rest().data();
                // Only the next section line matters in the data: jump to it.
                const std::size_t from = static_cast<std::size_t>(span_begin - txt.data());
                lines = text::Lines(txt.substr(next_section_line(txt, from, index)));
            }
            continue;
        }
        if (l.front() == '#') continue;
        switch (sec) {
            case Sec::Version:
                if (auto h = header_line_v2(l)) {
                    if (text::iequals(h->mnemonic, "WRAP") && !wrap) wrap = h->value;
                    if (text::iequals(h->mnemonic, "DLM") && !dlm) dlm = h->value;
                    if (text::iequals(h->mnemonic, "VERS") && !vers_seen)
                        version = first_number(h->value), vers_seen = true;
                }
                break;
            case Sec::Parameter: header.line('P', l); break;
            case Sec::OtherText: header.line('O', l); break;
            case Sec::Well:
                header.line('W', l);
                if (auto h = header_line_v2(l); h && text::iequals(h->mnemonic, "NULL") && !null_text)
                    null_text = h->value;
                else if (h && text::iequals(h->mnemonic, "STRT") && !strt_seen)
                    out.strt_unit = std::string(h->unit), strt_seen = true;
                else if (h && text::iequals(h->mnemonic, "STOP") && !stop_seen)
                    out.stop = first_number(h->value), stop_seen = true;
                else if (h && text::iequals(h->mnemonic, "STEP") && !step_seen)
                    out.step = first_number(h->value), step_seen = true;
                break;
            case Sec::Curve:
                if (auto d = curve_line_v2(l))
                    out.curves.push_back(LasV2Curve{std::string(d->first), std::string(d->second), {},
                                                    std::string(line_description(l))});
                break;
            default: break;
        }
    }
    close_span(txt.data() + txt.size());
    if (!any_section)
        return fail(Error::parse(v2_failure("LAS header error: no section line (a LAS file starts with ~Version)")));

    VZ_ASSIGN_OR_RETURN(V2Settings s, settings());
    find_commas(s, data_spans);
    // The table for the data, sized from every data section of the file and
    // checked against them first; none when out of proportion.
    std::size_t bytes_of_rows = 0;
    for (auto span : data_spans) bytes_of_rows += span.size();
    const std::size_t n = s.curves;
    // The rows are bounded by the line ends, counted on every core; the
    // lines that may be rows are counted where the bound would decide
    // otherwise than they do (a table out of proportion, a file of no
    // curves, wrapped data, where lines are no rows) or be told.
    RowLines data_lines(data_spans, DataEnd::of(txt, interrupted), block_bytes, index);
    std::size_t rows = data_lines.room();
    if (s.wrapped || n == 0 || n > limit || !table_fits(0, rows, n, bytes_of_rows)) {
        data_lines.count_exactly();
        rows = data_lines.room();
    }
    table_size = {s.wrapped ? 0 : rows, n};
    if (!table_fits(0, table_size.first, n, bytes_of_rows) || n > limit)
        return fail(table_error("LAS", path, rows, n));
    if (rows > 0 && n == 0)
        return fail(Error::parse(v2_failure("LAS header error: data section without curve definitions (~Curve)")));
    if (n == 0) return out;

    const TableRules rules{n, limit, s.null_value, 1e-10};
    std::optional<RowTable> table;
    if (s.wrapped) {
        VZ_TRY(read_wrapped(data_spans, s.delim, rules, table, block_bytes));
    } else {
        try {
            table.emplace(rules, rows);
            read_rows(data_lines, *table, s.delim, {.single_quotes = true, .text_loses_rest = true});
        } catch (const std::bad_alloc&) {
            // The table that cannot be held is told by the rows it needs.
            table.reset();
            table_size.first = 0;
            for (auto span : data_spans) table_size.first += row_lines(span);
            throw;
        }
    }
    LineCounter line_numbers(txt);
    if (table->refused()) return fail(row_error("LAS", *table, n, line_numbers, path));
    table->finish();
    auto& cols = table->columns();
    for (std::size_t k = 0; k < n; ++k) out.curves[k].data = std::move(cols[k]);
    for (std::size_t k = n; k < cols.size(); ++k)
        out.curves.push_back(LasV2Curve{std::string(kNamelessCurve), {}, std::move(cols[k]), {}});
    out.surplus = cols.size() - n;
    out.rows = table->report(line_numbers);
    out.header = std::move(header).finish(version);
    return out;
}

Result<LasV2> parse_v2_decoded(std::string_view bytes, std::string_view txt, const std::filesystem::path& path,
                               bool interrupted, std::size_t block_bytes, const text::TextIndex* index) {
    std::pair<std::size_t, std::size_t> table;
    return guard_memory([&] { return parse_v2_text(bytes, txt, path, interrupted, block_bytes, index, table); },
                        [&] {
                            if (table.first > 0 && table.second > 0)
                                return table_error("LAS", path, table.first, table.second);
                            return memory_error(fmt::format("LAS: {}", text::display_path(path)));
                        });
}

}  // namespace

Result<LasV2> parse_v2(std::string_view bytes, const std::filesystem::path& path) {
    return guard_memory(
        [&]() -> Result<LasV2> {
            const std::size_t nul = bytes.find('\0');
            const std::string_view text = without_end_marks(bytes, nul);
            const text::Utf8Text decoded(text);
            VZ_ASSIGN_OR_RETURN(const std::string_view txt, text_without_nul(text, nul < text.size(), decoded.view()));
            return parse_v2_decoded(text, txt, path, nul != std::string_view::npos && nul >= text.size());
        },
        [&] { return memory_error(fmt::format("LAS: {}", text::display_path(path))); });
}

Result<LasData> v2_to_data(LasV2 v2, const std::filesystem::path& path) {
    if (v2.curves.empty() || !v2.has_data) return fail(Error::parse("LAS: no md/depth curve"));
    LasData out;
    out.header = std::move(v2.header);
    auto& index = v2.curves.front();
    out.depth = std::move(index.data);
    out.depth_mnemonic = std::move(index.mnemonic);
    out.depth_unit = index.unit.empty() ? std::move(v2.strt_unit) : std::move(index.unit);
    for (std::size_t k = 1; k < v2.curves.size(); ++k) {
        auto& c = v2.curves[k];
        out.curves.push_back(
            LasCurve{std::move(c.mnemonic), std::move(c.unit), std::move(c.data), std::move(c.description)});
    }
    VZ_TRY(check_depths(v2.rows, out.depth_mnemonic));
    const double first_depth = out.depth.empty() ? kNaN : out.depth.front();
    const double last_depth = out.depth.empty() ? kNaN : out.depth.back();
    orient(out.depth, out.curves, v2.rows);
    const std::size_t order_break[] = {v2.rows.order_break_line};
    row_warnings(out.warnings, path, v2.rows.skipped, v2.rows.first_skipped_line,
                 std::span(order_break, v2.rows.order_break_line > 0 ? 1 : 0));
    surplus_warning(out.warnings, path, v2.surplus > 0 ? out.depth.size() : 0, first_depth,
                    v2.curves.size() - v2.surplus, v2.surplus);
    cell_warnings(out.warnings, path, v2.rows.cells);
    cut_row_warning(out.warnings, path, v2.rows.cut_line, v2.rows.cut_values, v2.rows.cut_step);
    cut_short_warning(out.warnings, path, out.depth.size(), last_depth, v2.stop, v2.step);
    return out;
}

DepthUnitKind depth_unit_kind(std::string_view unit) {
    const std::string u = text::upper(text::trim_utf8(unit));
    for (std::string_view f : {"F", "FT", "FEET", "FOOT", "USFT"})
        if (u == f) return DepthUnitKind::Feet;
    for (std::string_view m : {"M", "METER", "METERS", "METRE", "METRES"})
        if (u == m) return DepthUnitKind::Metres;
    for (std::string_view l : {"IN", "INCH", "INCHES", ".1IN", "0.1IN", "CM", "MM", "KM"})
        if (u == l) return DepthUnitKind::OtherLength;
    return DepthUnitKind::NotALength;
}

}  // namespace vz::las
