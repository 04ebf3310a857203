#include "io/las_rows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include "foundation/format.hpp"
#include "foundation/memory.hpp"

namespace vz::las::rows {

/// The line feeds in `text`, eight bytes at a time: a byte equal to '\n'
/// is one whose xor with it is zero; the flags of those bytes are summed by
/// one multiplication.
std::size_t count_line_feeds(std::string_view text) {
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full, kHigh = 0x8080808080808080ull;
    constexpr std::uint64_t kFeeds = 0x0A0A0A0A0A0A0A0Aull;
    const char* p = text.data();
    const char* const end = p + text.size();
    std::size_t n = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time: each match subtracts -1 from its byte's
    // counter; the counters are summed before any can overflow.
    const __m128i feed = _mm_set1_epi8('\n');
    while (end - p >= 16) {
        __m128i counts = _mm_setzero_si128();
        for (int k = 0; k < 255 && end - p >= 16; ++k, p += 16)
            counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), feed));
        const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
        n += static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    }
#endif
    for (; end - p >= 8; p += 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        const std::uint64_t x = w ^ kFeeds;
        const std::uint64_t flags = (~(((x & kLow7) + kLow7) | x) & kHigh) >> 7;
        n += static_cast<std::size_t>((flags * 0x0101010101010101ull) >> 56);
    }
    return n + static_cast<std::size_t>(std::count(p, end, '\n'));
}

void RowTable::settle() {
    if (unplaced_.empty()) return;
    std::vector<double>& d = cols_[0];
    const std::size_t rows = d.size();
    std::vector<bool> drop(rows, false);
    std::vector<bool> unplaced(rows, false);
    for (const auto& [row, line] : unplaced_) unplaced[row] = true;
    // The nearest placed depth before and after each run of unplaced rows.
    const auto placed = [&](std::size_t k) { return k < rows && !unplaced[k]; };
    const auto steady = [](double a, double b) {
        return (a > 0) == (b > 0) && a != 0 && std::fabs(a - b) <= 0.01 * std::max(std::fabs(a), std::fabs(b));
    };
    for (std::size_t k = 0; k < rows;) {
        if (!unplaced[k]) {
            ++k;
            continue;
        }
        std::size_t end = k;
        while (end < rows && unplaced[end]) ++end;
        const bool before = k > 0, after = end < rows;
        for (std::size_t r = k; r < end; ++r) {
            const double v = d[r];
            bool keep = false;
            if (std::isfinite(v)) {
                if (before && after)
                    keep = (d[k - 1] < v && v < d[end]) || (d[k - 1] > v && v > d[end]);
                else if (after && placed(end + 1))
                    keep = steady(d[end] - v, d[end + 1] - d[end]);
                else if (before && k >= 2 && placed(k - 2))
                    keep = steady(v - d[k - 1], d[k - 1] - d[k - 2]);
            }
            drop[r] = !keep;
        }
        k = end;
    }
    for (const auto& [row, line] : unplaced_)
        if (drop[row]) {
            skip(line, true);
            if (!first_skipped_ || line < first_skipped_) first_skipped_ = line;
            --rows_;
        }
    for (auto& c : cols_) {
        std::size_t out = 0;
        for (std::size_t r = 0; r < c.size(); ++r)
            if (r >= rows || !drop[r]) c[out++] = c[r];
        c.resize(out);
    }
    unplaced_.clear();
}

LasRowReport RowTable::report(LineCounter& lines) const {
    LasRowReport r;
    r.rows = rows_;
    r.any_depth = rows_ > 0;
    r.skipped = skipped_;
    r.unreadable_depths = unreadable_;
    if (first_skipped_) r.first_skipped_line = lines.line_of(first_skipped_);
    if (break_) r.order_break_line = lines.line_of(break_);
    r.descending = dir_ < 0 && !break_;
    return r;
}

[[gnu::noinline]] bool RowTable::widen(std::size_t count, const char* line) {
    if (count > n_) {
        if (!long_line_) long_line_ = line, long_count_ = count;
        if (rows_ != 0) return false;
        if (count > max_width_) {
            too_wide_ = true;
            return false;
        }
        cols_.resize(count);
        width_ = count;
        return true;
    }
    return width_ == n_;
}

/// The refusal of a table out of proportion to its data (see
/// `table_fits`, `curve_limit`).
Error table_error(std::string_view reader, const std::filesystem::path& path, std::size_t rows, std::size_t curves) {
    return memory_error(
        fmt::format("{}: '{}': a table of {} rows × {} curves", reader, text::display_path(path), rows, curves));
}

/// The refusal of a row that makes the file unreadable (see
/// `RowTable::add`).
Error row_error(std::string_view reader, const RowTable& t, std::size_t curves, LineCounter& lines,
                const std::filesystem::path& path) {
    if (t.too_wide()) return table_error(reader, path, t.reserved(), t.long_count());
    return Error::parse(fmt::format("LAS: '{}': line {} holds {} values but {} curves are defined and not every "
                                    "row holds as many",
                                    text::display_path(path), lines.line_of(t.long_line()), t.long_count(),
                                    curves));
}

/// The depth rules common to both readers, on one data section's columns: a
/// depth column with rows skipped but none kept is refused (its rows hold
/// no depth); a falling one is turned round with its rows.
Result<void> check_depths(const LasRowReport& rows, std::string_view depth_mnemonic) {
    if (!rows.any_depth && rows.unreadable_depths > 0)
        return fail(Error::parse(
            fmt::format("LAS: no md/depth curve: the index curve '{}' holds no number", depth_mnemonic)));
    return {};
}
void orient(std::vector<double>& depth, std::vector<LasCurve>& curves, const LasRowReport& rows) {
    if (!rows.descending) return;
    std::reverse(depth.begin(), depth.end());
    for (auto& c : curves) std::reverse(c.values.begin(), c.values.end());
}

/// The warnings of what the rows showed, naming the file: one for the rows
/// skipped (`skipped` rows over the file, the first on `first_line`), one
/// for each data section whose depths break their order, or one counting
/// them where there are many.
void row_warnings(std::vector<std::string>& out, const std::filesystem::path& path, std::size_t skipped,
                  std::size_t first_line, std::span<const std::size_t> order_breaks) {
    if (skipped > 0)
        out.push_back(fmt::format(
            "'{}': skipped {} data row{} holding only a depth or a depth that is not a number, the first on line {}",
            text::display_path(path), skipped, skipped == 1 ? "" : "s", first_line));
    if (order_breaks.size() > kNamedSections) {
        out.push_back(fmt::format("'{}': the depths neither only rise nor only fall in {} data sections (the order "
                                  "breaks first on line {}); the rows are kept as read",
                                  text::display_path(path), order_breaks.size(), order_breaks.front()));
        return;
    }
    for (const std::size_t line : order_breaks)
        out.push_back(fmt::format(
            "'{}': the depths neither only rise nor only fall (the order breaks on line {}); the rows are kept as read",
            text::display_path(path), line));
}

// ---------------------------------------------------------------------------
// Cells read otherwise than as one number

void CellNotes::decimal_comma(std::string_view token) {
    if (report_.decimal_commas + commas_ == 0) first_comma_ = std::string(token);
    ++commas_;
}

void CellNotes::run_on(std::size_t split, std::size_t unsplit) {
    split_ += split;
    unsplit_ += unsplit;
}

void CellNotes::end_row(double depth) {
    if (std::isfinite(depth)) {
        if (commas_ > 0) {
            if (report_.decimal_commas == 0) {
                report_.first_decimal_comma = std::move(first_comma_);
                report_.first_decimal_comma_depth = depth;
            }
            report_.decimal_commas += commas_;
        }
        if (split_ + unsplit_ > 0) {
            if (report_.run_on_rows++ == 0) report_.first_run_on_depth = depth;
            report_.split_cells += split_;
            report_.unsplit_cells += unsplit_;
        }
    }
    commas_ = split_ = unsplit_ = 0;
}

void cell_warnings(std::vector<std::string>& out, const std::filesystem::path& path, const LasCellReport& cells) {
    const auto plural = [](std::size_t n) { return n == 1 ? "" : "s"; };
    if (cells.run_on_rows > 0) {
        std::string how;
        if (cells.split_cells > 0)
            how = fmt::format("{} cell{} split at the sign between the numbers", cells.split_cells,
                              plural(cells.split_cells));
        if (cells.unsplit_cells > 0)
            how += fmt::format("{}{} cell{} that cannot be split left NULL in the curves {}",
                               how.empty() ? "" : ", ", cells.unsplit_cells, plural(cells.unsplit_cells),
                               cells.unsplit_cells == 1 ? "it spans" : "they span");
        out.push_back(fmt::format("'{}': {} data row{} hold{} two numbers run together without a blank, the first at "
                                  "depth {}: {}",
                                  text::display_path(path), cells.run_on_rows, plural(cells.run_on_rows),
                                  cells.run_on_rows == 1 ? "s" : "", num(cells.first_run_on_depth), how));
    }
    if (cells.decimal_commas > 0)
        out.push_back(fmt::format("'{}': read {} value{} written with a decimal comma, the first '{}' at depth {}",
                                  text::display_path(path), cells.decimal_commas, plural(cells.decimal_commas),
                                  cells.first_decimal_comma, num(cells.first_decimal_comma_depth)));
}

void cut_short_warning(std::vector<std::string>& out, const std::filesystem::path& path, std::size_t rows,
                       double last_depth, double stop, double step) {
    if (!std::isfinite(last_depth) || !std::isfinite(stop) || !std::isfinite(step) || step == 0)
        return;
    // A step's worth of rounding in the header's figures is no gap.
    const double short_by = step > 0 ? stop - last_depth : last_depth - stop;
    if (!(short_by > std::fabs(step) * (1 + 1e-9))) return;
    out.push_back(fmt::format("'{}': the data end at depth {} while the header's STOP is {}: the file may be cut "
                              "short; the {} sample{} read {} kept",
                              text::display_path(path), num(last_depth), num(stop), rows, rows == 1 ? "" : "s",
                              rows == 1 ? "is" : "are"));
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A value written with a decimal comma: one ',' between two digits
// ("123,420", "-0,5e3"), read with a point in its place. None for any other
// token, and for tokens too long to be a number.
std::optional<double> decimal_comma_value(std::string_view tok) {
    const std::size_t comma = tok.find(',');
    if (comma == std::string_view::npos || comma == 0 || comma + 1 >= tok.size() || !is_digit(tok[comma - 1]) ||
        !is_digit(tok[comma + 1]) || tok.find(',', comma + 1) != std::string_view::npos)
        return std::nullopt;
    char buf[64];
    if (tok.size() > sizeof buf) return std::nullopt;
    std::memcpy(buf, tok.data(), tok.size());
    buf[comma] = '.';
    const auto v = text::parse_number(std::string_view(buf, tok.size()));
    return v ? std::optional<double>(*v) : std::nullopt;
}

// A cell's number by the readers' syntax, or (`decimal_comma`, where commas
// do not separate values) by the decimal comma, which `notes` counts.
std::optional<double> cell_value(std::string_view tok, bool decimal_comma, CellNotes& notes) {
    if (const auto v = text::parse_number(tok)) return *v;
    if (!decimal_comma) return std::nullopt;
    auto v = decimal_comma_value(tok);
    if (v) notes.decimal_comma(tok);
    return v;
}

// Whether a token that does not parse is made of numbers run together: only
// digits, points, signs and exponent letters, with two points, or a sign
// directly after a digit ("7.020101130.188", "7.330-19508.961").
bool run_together(std::string_view tok) {
    bool digit = false, sign_after_digit = false;
    std::size_t points = 0;
    for (std::size_t k = 0; k < tok.size(); ++k) {
        const char c = tok[k];
        if (is_digit(c)) {
            digit = true;
        } else if (c == '.') {
            ++points;
        } else if (c == '-' || c == '+') {
            sign_after_digit = sign_after_digit || (k > 0 && is_digit(tok[k - 1]));
        } else if (c != 'e' && c != 'E') {
            return false;
        }
    }
    return digit && (points >= 2 || sign_after_digit);
}

// The numbers of a token run together at a sign that follows a digit
// ("7.330-19508.961" is 7.33 and -19508.961; an exponent's sign follows a
// letter and stays), appended to `out`; false, with `out` as it was, when
// the token has no such sign or a piece is no number.
bool split_run_on(std::string_view tok, std::vector<double>& out) {
    const std::size_t before = out.size();
    std::size_t start = 0;
    for (std::size_t k = 1; k <= tok.size(); ++k) {
        if (k < tok.size() && !((tok[k] == '-' || tok[k] == '+') && is_digit(tok[k - 1]))) continue;
        const auto v = text::parse_number(tok.substr(start, k - start));
        if (!v) {
            out.resize(before);
            return false;
        }
        out.push_back(*v);
        start = k;
    }
    if (out.size() - before < 2) {
        out.resize(before);
        return false;
    }
    return true;
}

}  // namespace

// A short row whose cells did not all parse. Numbers run together at a sign
// are split while the row still fits the curve list. A cell that holds
// numbers run together but cannot be split stands for the curves the row
// lacks: the cells before it keep their curves from the left, those after it
// from the right (the row's last value is the last curve's), and it is NaN
// in the curves between. Any other cell that does not parse ("ERR") is NaN
// in its own curve, or (`Rules::text_loses_rest`: a row that old
// fixed-width writers may have run together where it cannot be seen) leaves
// the row's later values without a place: from it on they are NaN rather
// than moved into the curves to their left.
std::size_t BlankRow::repair(std::vector<double>& row, std::size_t count, std::size_t curves, Rules rules,
                             CellNotes& notes) {
    if (row.size() < curves) row.resize(curves);
    pieces_.clear();
    piece_ends_.assign(1, 0);
    std::size_t extra = 0;
    for (const Cell& c : bad_) {
        if (split_run_on(c.token, pieces_)) extra += pieces_.size() - piece_ends_.back() - 1;
        piece_ends_.push_back(pieces_.size());
    }
    const bool split = count + extra <= curves;
    cells_.clear();
    std::size_t split_cells = 0, unsplit_cells = 0;
    for (std::size_t k = 0, b = 0; k < count; ++k) {
        if (b == bad_.size() || bad_[b].at != k) {
            cells_.push_back({row[k], Kind::Value});
            continue;
        }
        const std::size_t from = piece_ends_[b], to = piece_ends_[b + 1];
        if (split && from != to) {
            for (std::size_t p = from; p < to; ++p) cells_.push_back({pieces_[p], Kind::Value});
            ++split_cells;
        } else if (run_together(bad_[b].token)) {
            cells_.push_back({kNaN, Kind::RunOn});
            ++unsplit_cells;
        } else {
            cells_.push_back({kNaN, rules.text_loses_rest ? Kind::Text : Kind::Value});
        }
        ++b;
    }
    if (split_cells + unsplit_cells > 0) notes.run_on(split_cells, unsplit_cells);
    const std::size_t m = cells_.size();
    const auto uncertain = [](const Placed& c) { return c.kind != Kind::Value; };
    const auto first = std::find_if(cells_.begin(), cells_.end(), uncertain);
    const std::size_t u0 = static_cast<std::size_t>(first - cells_.begin());
    for (std::size_t k = 0; k < u0; ++k) row[k] = cells_[k].value;
    if (u0 == m) return m;
    const bool lost = std::any_of(first, cells_.end(), [](const Placed& c) { return c.kind == Kind::Text; });
    if (lost) {
        std::fill(row.begin() + static_cast<std::ptrdiff_t>(u0), row.begin() + static_cast<std::ptrdiff_t>(m), kNaN);
        return m;
    }
    std::size_t u1 = m - 1;
    while (!uncertain(cells_[u1])) --u1;
    const std::size_t shift = curves - m;
    std::fill(row.begin() + static_cast<std::ptrdiff_t>(u0), row.begin() + static_cast<std::ptrdiff_t>(u1 + shift + 1),
              kNaN);
    for (std::size_t k = u1 + 1; k < m; ++k) row[k + shift] = cells_[k].value;
    return curves;
}

[[gnu::always_inline]] inline std::size_t BlankRow::read(std::string_view line, std::size_t curves, Rules rules,
                                                        std::vector<double>& row, bool& depth_read, CellNotes& notes) {
    const bool single_quotes = rules.single_quotes;
    // A number that ends at white space is taken as parsed; anything else
    // goes through the full token rules.
    std::size_t bad = 0;  // cells that do not parse, set aside in `bad_`
    const char* p = line.data();
    const char* const end = p + line.size();
    // Tokens are at least a character and a blank apart.
    if (row.size() < line.size() / 2 + 1) row.resize(line.size() / 2 + 1);
    double* const first = row.data();
    double* out = first;
    while (true) {
        p = skip_space(p, end);
        if (p == end) break;
        const char* b = p;
        // The 2.0 reader sends quoted and signed tokens straight to the full
        // rules; the 3.0 reader lets fast_float turn them down.
        if (!single_quotes || (*p != '"' && *p != '\'' && *p != '+')) {
            double v;
            const auto r = fast_float::from_chars(p, end, v);
            if (r.ec == std::errc() && (r.ptr == end || space(r.ptr, end)) && r.ptr[-1] != ')') {
                p = r.ptr;
                *out++ = v;
                continue;
            }
        }
        if (*p == '"' || (*p == '\'' && single_quotes)) {
            const void* close = std::memchr(p + 1, *p, static_cast<std::size_t>(end - p - 1));
            p = close ? static_cast<const char*>(close) + 1 : end;
        }
        p = word_end(p, end);
        const std::string_view tok(b, static_cast<std::size_t>(p - b));
        const auto v = cell_value(tok, true, notes);
        if (!v) {
            if (bad++ == 0) bad_.clear();
            bad_.push_back({static_cast<std::size_t>(out - first), tok});
        }
        *out++ = v ? *v : kNaN;
    }
    std::size_t k = static_cast<std::size_t>(out - first);
    depth_read = true;
    if (bad == 0) [[likely]]
        return k;
    if (k < curves) k = repair(row, k, curves, rules, notes);
    // The depth is read unless its own cell stayed unreadable.
    depth_read = bad_[0].at != 0 || !std::isnan(row[0]);
    return k;
}

/// The end of the field of a delimited row that starts at `p`: the next
/// `sep`, or `end`. A field whose first character after white space is a
/// double quote runs to the closing quote, so a quoted text holding the
/// delimiter ("fine, sand") stays one field; without a closing quote it runs
/// to the line's end.
const char* field_end(const char* p, const char* end, char sep) {
    while (p != end && *p != sep)
        if (const std::size_t n = space(p, end))
            p += n;
        else
            break;
    if (p != end && *p == '"') {
        const void* close = std::memchr(p + 1, '"', static_cast<std::size_t>(end - p - 1));
        p = close ? static_cast<const char*>(close) + 1 : end;
    }
    const void* at = p == end ? nullptr : std::memchr(p, sep, static_cast<std::size_t>(end - p));
    return at ? static_cast<const char*>(at) : end;
}

/// The fields of a delimited row at every `sep` (empty fields kept; see
/// `field_end`).
void split_fields(std::string_view row, char sep, std::vector<std::string_view>& out) {
    out.clear();
    const char* const end = row.data() + row.size();
    for (const char* start = row.data();; ++start) {
        const char* e = field_end(start, end, sep);
        out.emplace_back(start, static_cast<std::size_t>(e - start));
        if (e == end) return;
        start = e;
    }
}

void data_tokens(std::string_view line, LasDelimiter dlm, std::vector<std::string_view>& out) {
    if (dlm != LasDelimiter::Whitespace) {
        split_fields(line, dlm == LasDelimiter::Comma ? ',' : '\t', out);
        for (auto& t : out) t = trim(t);
        return;
    }
    out.clear();
    const char* p = line.data();
    const char* const end = p + line.size();
    while (true) {
        p = skip_space(p, end);
        if (p == end) break;
        const char* b = p;
        if (*p == '"' || *p == '\'') {
            const void* close = std::memchr(p + 1, *p, static_cast<std::size_t>(end - p - 1));
            p = close ? static_cast<const char*>(close) + 1 : end;
        }
        p = word_end(p, end);
        out.emplace_back(b, static_cast<std::size_t>(p - b));
    }
}

namespace {

// A row of fields at `dlm` (a comma or a tab; see `data_tokens`, which
// leaves them in `toks`) read into `row`, grown as needed: the count of its
// values, or 0 for a row of empty fields, which is no row. Fields after the
// last one that holds anything add no value. `depth_read`: the first field
// is a number. Where commas do not separate values, a value may be written
// with a decimal comma.
std::size_t read_delimited(std::string_view line, LasDelimiter dlm, std::vector<std::string_view>& toks,
                           std::vector<double>& row, bool& depth_read, CellNotes& notes) {
    data_tokens(line, dlm, toks);
    std::size_t count = toks.size();
    while (count > 0 && toks[count - 1].empty()) --count;
    if (count == 0) return 0;
    if (row.size() < count) row.resize(count);
    const bool decimal_comma = dlm != LasDelimiter::Comma;
    const auto depth = cell_value(toks[0], decimal_comma, notes);
    row[0] = depth ? *depth : kNaN;
    depth_read = depth.has_value();
    for (std::size_t k = 1; k < count; ++k) {
        const auto v = cell_value(toks[k], decimal_comma, notes);
        row[k] = v ? *v : kNaN;
    }
    return count;
}

}  // namespace

bool fill_rows(std::string_view body, LasDelimiter dlm, double null_value, std::size_t curves, RowTable& table,
               CellNotes& notes) {
    std::vector<std::string_view> toks;
    std::vector<double> row(std::max<std::size_t>(curves, 1));
    BlankRow blank;
    const auto finish_row = [&](std::size_t count, bool depth_read, bool depth_alone,
                                const char* line) __attribute__((always_inline)) {
        if (notes.pending()) notes.end_row(depth_read ? row[0] : kNaN);
        for (std::size_t k = 1; k < count; ++k)
            if (row[k] == null_value) row[k] = kNaN;
        return table.offer(row.data(), count, depth_read, depth_alone, line);
    };
    text::Lines lines(body);
    std::string_view raw;
    while (lines.next(raw)) {
        const std::string_view line = trim(raw);
        if (line.empty() || line.front() == '#') continue;
        if (dlm == LasDelimiter::Whitespace) {
            bool depth_read = true;
            const std::size_t count = blank.read(line, curves, {}, row, depth_read, notes);
            if (!finish_row(count, depth_read, count == 1, line.data())) return false;
            continue;
        }
        bool depth_read = true;
        const std::size_t count = read_delimited(line, dlm, toks, row, depth_read, notes);
        if (count == 0) continue;
        if (!finish_row(count, depth_read, toks.size() == 1, line.data())) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The 2.0 reader's data lines

bool V2Data::line(std::string_view l) {
    ++lines_;
    const std::size_t n = s_.curves;
    if (n == 0) return true;
    if (s_.wrapped) {
        const bool decimal_comma = s_.delim != LasDelimiter::Comma;
        data_tokens(l, s_.delim, toks_);
        for (auto t : toks_) {
            const auto v = cell_value(t, decimal_comma, notes_);
            const double value = v ? *v : kNaN;
            if (pos_ == 0) step_depth_ = value;
            if (notes_.pending()) notes_.end_row(step_depth_);
            table_.wrapped(pos_, null_to_nan(pos_, value), l.data());
            pos_ = (pos_ + 1) % n;
        }
        return true;
    }
    if (s_.delim != LasDelimiter::Whitespace) {
        bool depth_read = true;
        const std::size_t count = read_delimited(l, s_.delim, toks_, row_, depth_read, notes_);
        return count == 0 || row(count, depth_read, toks_.size() == 1, l.data());
    }
    // The common case, without a token list (see `BlankRow`).
    bool depth_read = true;
    const std::size_t k = blank_.read(l, n, {.single_quotes = true, .text_loses_rest = true}, row_, depth_read, notes_);
    return row(k, depth_read, k == 1, l.data());
}

// A gathered row of `count` values, its nulls replaced (`RowTable::offer`).
bool V2Data::row(std::size_t count, bool depth_read, bool depth_alone, const char* line) {
    if (notes_.pending()) notes_.end_row(depth_read ? row_[0] : kNaN);
    for (std::size_t j = 1; j < count; ++j) row_[j] = null_to_nan(j, row_[j]);
    return table_.offer(row_.data(), count, depth_read, depth_alone, line);
}

}  // namespace vz::las::rows
