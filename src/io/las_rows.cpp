#include "io/las_rows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include "foundation/format.hpp"
#include "foundation/memory.hpp"
#include "io/parallel_text.hpp"
#include "parallel/parallel_for.hpp"

namespace vz::las {

void LasCellReport::append(const LasCellReport& later) {
    // Each kind keeps its first cell from the earlier rows when they have one.
    const auto add = [](std::size_t& count, std::size_t more, auto&& take_first) {
        if (more > 0 && count == 0) take_first();
        count += more;
    };
    const LasCellReport& l = later;
    add(run_on_rows, l.run_on_rows, [&] { first_run_on_depth = l.first_run_on_depth; });
    split_cells += l.split_cells;
    unsplit_cells += l.unsplit_cells;
    add(decimal_commas, l.decimal_commas, [&] {
        first_decimal_comma = l.first_decimal_comma;
        first_decimal_comma_depth = l.first_decimal_comma_depth;
    });
    add(short_rows, l.short_rows, [&] {
        first_short_depth = l.first_short_depth;
        first_short_values = l.first_short_values;
        first_short_curves = l.first_short_curves;
    });
    add(text_cells, l.text_cells, [&] {
        first_text = l.first_text;
        first_text_depth = l.first_text_depth;
    });
    add(out_of_range, l.out_of_range, [&] {
        first_out_of_range = l.first_out_of_range;
        first_out_of_range_depth = l.first_out_of_range_depth;
    });
}

}  // namespace vz::las

namespace vz::las::rows {

DataEnd DataEnd::of(std::string_view text, bool interrupted) {
    DataEnd end{nullptr, interrupted};
    if (!text.empty() && text.back() != '\n') {
        const std::size_t nl = text.rfind('\n');
        end.open_line = text.data() + (nl == std::string_view::npos ? 0 : nl + 1);
    }
    return end;
}

void RowBlock::shape(const Row& r, const char* line) {
    const std::size_t n = rules_->curves;
    if (r.count == width_) {
        surplus_.insert(surplus_.end(), r.values + n, r.values + width_);
        return;
    }
    if ((r.count > n || width_ > n) && !bad_line_) {
        bad_line_ = line;
        bad_count_ = r.count;
    }
}

RowTable::RowTable(const TableRules& rules, std::size_t room)
    : rules_(rules), room_(room), width_(rules.curves), cols_(rules.curves), data_(rules.curves) {
    // The columns of a large table are zeroed a few at a time on every core,
    // their pages faulted in at once rather than all on this thread.
    parallel::for_each_chunk(rules_.curves, parallel::chunk_items(room), [&](std::size_t b, std::size_t e) {
        for (std::size_t k = b; k < e; ++k) cols_[k].resize(room);
    });
    for (std::size_t k = 0; k < rules_.curves; ++k) data_[k] = cols_[k].data();
}

void RowTable::first_row(std::size_t count, const char* line) {
    first_row_known_ = true;
    if (count <= rules_.curves) return;
    long_line_ = line;
    long_count_ = count;
    if (count > rules_.max_width)
        too_wide_ = refused_ = true;
    else
        width_ = count;
}

void RowTable::merge(RowBlock& b) {
    if (b.bad_line_ && !refused_) {
        refused_ = true;
        // A table as wide as its first row names that row; else the row is
        // the first longer than the curves.
        if (width_ == rules_.curves) long_line_ = b.bad_line_, long_count_ = b.bad_count_;
    }
    if (refused_) return;
    const std::size_t at = rows_;
    if (b.base_ != at && b.rows_ > 0)
        for (double* c : data_) std::memmove(c + at, c + b.base_, b.rows_ * sizeof(double));
    if (!b.surplus_.empty()) surplus_.push_back(std::move(b.surplus_));
    // The depths' order: the step from the last placed depth into the
    // block, then the block's own steps.
    if (b.first_depth_line_) {
        if (!break_) {
            step(b.first_depth_, b.first_depth_line_);
            if (!break_ && b.dir_ != 0) {
                if (dir_ == 0)
                    dir_ = b.dir_;
                else if (b.dir_ != dir_)
                    break_ = b.dir_line_;
            }
            if (!break_ && b.flip_) break_ = b.flip_;
        }
        prev_ = b.prev_;
    }
    for (const auto& [row, line] : b.unplaced_) unplaced_.emplace_back(at + row, line);
    rows_ += b.rows_;
    if (b.skipped_ > 0 && skipped_ == 0) first_skipped_ = b.first_skipped_;
    skipped_ += b.skipped_;
    unreadable_ += b.unreadable_;
    cells_.append(b.notes_.report());
}

void RowTable::finish() {
    const std::size_t n = rules_.curves;
    for (auto& c : cols_) c.resize(rows_);
    if (width_ > n) {
        // The surplus values, row after row, into their columns.
        cols_.resize(width_);
        const std::size_t extra = width_ - n;
        for (std::size_t k = n; k < width_; ++k) cols_[k].resize(rows_);
        std::size_t row = 0;
        for (const auto& part : surplus_)
            for (std::size_t at = 0; at < part.size(); at += extra, ++row)
                for (std::size_t k = 0; k < extra; ++k) cols_[n + k][row] = part[at + k];
        surplus_.clear();
    }
    settle();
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
            ++skipped_;
            ++unreadable_;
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
    if (cut_) r.cut_line = lines.line_of(cut_);
    r.cut_values = cut_values_;
    r.cut_step = cut_step_;
    r.cells = cells_;
    return r;
}

/// The refusal of a table out of proportion to its data (see
/// `table_fits`, `curve_limit`).
Error table_error(std::string_view reader, const std::filesystem::path& path, std::size_t rows, std::size_t curves) {
    return memory_error(
        fmt::format("{}: '{}': a table of {} rows × {} curves", reader, text::display_path(path), rows, curves));
}

/// The refusal of a row that makes the file unreadable (see
/// `RowTable::merge`).
Error row_error(std::string_view reader, const RowTable& t, std::size_t curves, LineCounter& lines,
                const std::filesystem::path& path) {
    if (t.too_wide()) return table_error(reader, path, t.room(), t.long_count());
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

void CellNotes::text(std::string_view token) {
    if (report_.text_cells + texts_ == 0) first_text_ = std::string(token);
    ++texts_;
}

void CellNotes::out_of_range(std::string_view token) {
    if (report_.out_of_range + ranges_ == 0) first_range_ = std::string(token);
    ++ranges_;
}

void CellNotes::end_row(double depth) {
    if (std::isfinite(depth)) {
        LasCellReport& r = report_;
        if (commas_ > 0) {
            if (r.decimal_commas == 0) {
                r.first_decimal_comma = std::move(first_comma_);
                r.first_decimal_comma_depth = depth;
            }
            r.decimal_commas += commas_;
        }
        if (split_ + unsplit_ > 0) {
            if (r.run_on_rows++ == 0) r.first_run_on_depth = depth;
            r.split_cells += split_;
            r.unsplit_cells += unsplit_;
        }
        if (texts_ > 0) {
            if (r.text_cells == 0) {
                r.first_text = std::move(first_text_);
                r.first_text_depth = depth;
            }
            r.text_cells += texts_;
        }
        if (ranges_ > 0) {
            if (r.out_of_range == 0) {
                r.first_out_of_range = std::move(first_range_);
                r.first_out_of_range_depth = depth;
            }
            r.out_of_range += ranges_;
        }
        if (short_curves_ > 0 && r.short_rows++ == 0) {
            r.first_short_depth = depth;
            r.first_short_values = short_values_;
            r.first_short_curves = short_curves_;
        }
    }
    commas_ = split_ = unsplit_ = texts_ = ranges_ = short_values_ = short_curves_ = 0;
}

namespace {
std::string_view plural(std::size_t n) { return n == 1 ? "" : "s"; }
}  // namespace

void cell_warnings(std::vector<std::string>& out, const std::filesystem::path& path, const LasCellReport& cells) {
    const std::string file = text::display_path(path);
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
                                  file, cells.run_on_rows, plural(cells.run_on_rows),
                                  cells.run_on_rows == 1 ? "s" : "", num(cells.first_run_on_depth), how));
    }
    if (cells.decimal_commas > 0)
        out.push_back(fmt::format("'{}': read {} value{} written with a decimal comma, the first '{}' at depth {}",
                                  file, cells.decimal_commas, plural(cells.decimal_commas),
                                  cells.first_decimal_comma, num(cells.first_decimal_comma_depth)));
    if (cells.short_rows > 0)
        out.push_back(fmt::format("'{}': {} data row{} hold{} fewer values than the curves, the first at depth {} "
                                  "({} values for {} curves): the curves past a row's last value are NULL in it",
                                  file, cells.short_rows, plural(cells.short_rows), cells.short_rows == 1 ? "s" : "",
                                  num(cells.first_short_depth), cells.first_short_values,
                                  cells.first_short_curves));
    if (cells.text_cells > 0)
        out.push_back(fmt::format("'{}': {} cell{} that {} no number read as NULL, the first '{}' at depth {}", file,
                                  cells.text_cells, plural(cells.text_cells), cells.text_cells == 1 ? "is" : "are",
                                  cells.first_text, num(cells.first_text_depth)));
    if (cells.out_of_range > 0)
        out.push_back(fmt::format("'{}': {} value{} beyond the range of 64-bit floats read as NULL, the first '{}' at "
                                  "depth {}",
                                  file, cells.out_of_range, plural(cells.out_of_range), cells.first_out_of_range,
                                  num(cells.first_out_of_range_depth)));
}

void surplus_warning(std::vector<std::string>& out, const std::filesystem::path& path, std::size_t rows,
                     double first_depth, std::size_t curves, std::size_t columns) {
    if (rows == 0) return;
    const std::string beyond = columns == 1 ? fmt::format("the column beyond them is kept as a curve named '{}'",
                                                          kNamelessCurve)
                                            : fmt::format("the {} columns beyond them are kept as curves named '{}'",
                                                          columns, kNamelessCurve);
    out.push_back(fmt::format("'{}': {} data row{} hold{} more values than the {} curve{} defined, the first at depth "
                              "{}: {}",
                              text::display_path(path), rows, plural(rows), rows == 1 ? "s" : "", curves,
                              plural(curves), num(first_depth), beyond));
}

void cut_row_warning(std::vector<std::string>& out, const std::filesystem::path& path, std::size_t line,
                     std::size_t values, std::size_t step) {
    if (line == 0) return;
    if (step == 0)
        out.push_back(fmt::format("'{}': the file ends inside the data row on line {}: the row is left out",
                                  text::display_path(path), line));
    else
        out.push_back(fmt::format("'{}': the file ends inside the depth step that starts on line {} ({} of {} "
                                  "values): the step is left out",
                                  text::display_path(path), line, values, step));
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
// do not separate values) by the decimal comma, which `notes` counts; a
// number beyond the range of doubles is NaN, and counted too. None for a
// cell that is no number (the caller tells it, knowing what the cell is).
std::optional<double> cell_value(std::string_view tok, bool decimal_comma, CellNotes& notes) {
    const auto within = [&](double v) {
        if (!beyond_range(v, tok)) [[likely]]
            return v;
        notes.out_of_range(tok);
        return kNaN;
    };
    if (const auto n = text::parse_number(tok)) [[likely]]
        return within(*n);
    if (!decimal_comma) return std::nullopt;
    const auto v = decimal_comma_value(tok);
    if (!v) return std::nullopt;
    notes.decimal_comma(tok);
    return within(*v);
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
        const std::string_view piece = tok.substr(start, k - start);
        const auto v = text::parse_number(piece);
        if (!v || beyond_range(*v, piece)) {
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
            notes.text(bad_[b].token);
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
            if (r.ec == std::errc() && (r.ptr == end || space(r.ptr, end)) && r.ptr[-1] != ')' && !std::isinf(v)) {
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
    if (k < curves)
        k = repair(row, k, curves, rules, notes);
    else
        for (std::size_t b = 0; b < bad; ++b) notes.text(bad_[b].token);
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

// A row of fields at `dlm` (a comma or a tab; see `data_tokens`) read into
// `row`, grown as needed: the count of its values, or 0 for a row of empty
// fields, which is no row. Fields after the last one that holds anything add
// no value; `cells` counts them all. `depth_read`: the first field is a
// number. Where commas do not separate values, a value may be written with a
// decimal comma.
// The common delimited row: every field a number, blanks around it at most.
// Its values into `row` (room for a value per byte and one more), or 0 for
// any other row, which `read_delimited` reads by the full rules, with the
// same values where both read it.
std::size_t read_plain_delimited(std::string_view line, char sep, double* row) {
    const char* p = line.data();
    const char* const end = p + line.size();
    const auto blank = [sep](char c) { return c == ' ' || (c == '\t' && sep != '\t'); };
    std::size_t k = 0;
    while (true) {
        while (p != end && blank(*p)) ++p;
        double v;
        const auto r = fast_float::from_chars(p, end, v);
        if (r.ec != std::errc() || r.ptr[-1] == ')' || std::isinf(v)) return 0;
        row[k++] = v;
        p = r.ptr;
        while (p != end && blank(*p)) ++p;
        if (p == end) return k;
        if (*p++ != sep) return 0;
    }
}

std::size_t read_delimited(std::string_view line, LasDelimiter dlm, std::vector<std::string_view>& toks,
                           std::vector<double>& row, bool& depth_read, std::size_t& cells, CellNotes& notes) {
    if (row.size() < line.size() + 1) row.resize(line.size() + 1);
    const char sep = dlm == LasDelimiter::Comma ? ',' : '\t';
    if (const std::size_t count = read_plain_delimited(line, sep, row.data())) [[likely]] {
        depth_read = true;
        cells = count;
        return count;
    }
    data_tokens(line, dlm, toks);
    cells = toks.size();
    std::size_t count = toks.size();
    while (count > 0 && toks[count - 1].empty()) --count;
    if (count == 0) return 0;
    const bool decimal_comma = dlm != LasDelimiter::Comma;
    for (std::size_t k = 0; k < count; ++k) {
        const auto v = cell_value(toks[k], decimal_comma, notes);
        if (!v && !toks[k].empty()) notes.text(toks[k]);
        row[k] = v ? *v : kNaN;
        if (k == 0) depth_read = v.has_value();
    }
    return count;
}

}  // namespace

bool RowReader::gather(std::string_view line, CellNotes& notes, Row& out) {
    bool depth_read = true;
    std::size_t count, cells;
    bool alone;
    if (dlm_ == LasDelimiter::Whitespace) {
        count = blank_.read(line, table_.curves, rules_, row_, depth_read, notes);
        cells = count;
        alone = count == 1;
    } else {
        count = read_delimited(line, dlm_, toks_, row_, depth_read, cells, notes);
        if (count == 0) return false;
        alone = cells == 1;
    }
    double* const v = row_.data();
    const double null = table_.null_value, tolerance = table_.null_tolerance;
    if (tolerance == 0.0) {
        for (std::size_t k = 1; k < count; ++k)
            if (v[k] == null) v[k] = kNaN;
    } else {
        for (std::size_t k = 1; k < count; ++k)
            if (std::fabs(v[k] - null) <= tolerance) v[k] = kNaN;
    }
    out = Row{v, count, cells, depth_read, alone};
    return true;
}

namespace {

// The data sections' lines in blocks, cut by parallel_text at line ends:
// blocks of `block_bytes` when it is not 0; else of the size parallel_text
// takes for the sections' bytes on the machine's threads, or one block a
// section on one thread (the rows then need no room counted block by block:
// the table's room is the section's).
std::vector<std::string_view> line_blocks(std::span<const std::string_view> spans, std::size_t block_bytes) {
    std::size_t bytes = 0;
    for (const auto span : spans) bytes += span.size();
    std::size_t block = block_bytes;
    if (block == 0) {
        const std::size_t threads = parallel::thread_count();
        block = threads == 1 ? std::max<std::size_t>(bytes, 1) : parallel_text::block_bytes(bytes, threads);
    }
    std::vector<std::string_view> out;
    std::string unused;
    for (const auto span : spans) {
        const parallel_text::MemoryBlocks blocks(span, 0, block, parallel_text::line_end);
        for (std::size_t k = 0; k < blocks.count(); ++k) {
            // Held in memory, a block is a view of the text: reading it cannot fail.
            const std::string_view text = blocks.read(k, unused)->text;
            if (!text.empty()) out.push_back(text);
        }
    }
    return out;
}

template <class Each>
void each_line(std::string_view text, Each&& each) {
    text::Lines lines(text);
    std::string_view raw;
    while (lines.next(raw)) {
        const std::string_view l = trim(raw);
        if (l.empty() || l.front() == '#') continue;
        if (!each(l)) return;
    }
}

}  // namespace

std::size_t row_lines(std::string_view text) {
    std::size_t count = 0;
    text::Lines lines(text);
    std::string_view raw;
    while (lines.next(raw)) {
        const std::string_view l = trim(raw);
        count += !l.empty() && l.front() != '#';
    }
    return count;
}

RowLines::RowLines(std::span<const std::string_view> spans, const DataEnd& end, std::size_t block_bytes,
                   const text::TextIndex* index)
    : interrupted_(end.interrupted) {
    // The text's open last line stands apart; the rest is cut into blocks.
    std::vector<std::string_view> whole(spans.begin(), spans.end());
    for (std::string_view& span : whole) {
        if (end.open_line && end.open_line >= span.data() && end.open_line < span.data() + span.size()) {
            const std::size_t at = static_cast<std::size_t>(end.open_line - span.data());
            tail_ = span.substr(at);
            span = span.substr(0, at);
        }
    }
    blocks_ = line_blocks(whole, block_bytes);
    const std::string_view tail_line = trim(tail_);
    tail_room_ = !tail_line.empty() && tail_line.front() != '#' ? 1 : 0;
    // Each block's rows are bounded by its line ends, and by one more for a
    // last line without its end.
    rooms_.resize(blocks_.size());
    std::vector<std::size_t> feeds(blocks_.size());
    const auto room_of = [&](std::size_t b) { rooms_[b] = feeds[b] + (blocks_[b].back() != '\n' ? 1 : 0); };
    if (index && std::ranges::all_of(blocks_, [&](std::string_view b) { return index->covers(b); })) {
        // The index counts a block from the granules at its two ends: no
        // pass over the data, and no threads to start.
        for (std::size_t b = 0; b < blocks_.size(); ++b) {
            feeds[b] = index->line_feeds(blocks_[b]);
            room_of(b);
        }
    } else {
        parallel::for_each_chunk(blocks_.size(), 1, [&](std::size_t b0, std::size_t b1) {
            for (std::size_t b = b0; b < b1; ++b) {
                feeds[b] = count_line_feeds(blocks_[b]);
                room_of(b);
            }
        });
    }
    for (const std::size_t f : feeds) feeds_ += f;
    feeds_ += count_line_feeds(tail_);
}

std::size_t RowLines::room() const {
    std::size_t room = tail_room_;
    for (const std::size_t r : rooms_) room += r;
    return room;
}

void RowLines::count_exactly() {
    if (exact_) return;
    parallel::for_each_chunk(blocks_.size(), 1, [&](std::size_t b0, std::size_t b1) {
        for (std::size_t b = b0; b < b1; ++b) rooms_[b] = row_lines(blocks_[b]);
    });
    exact_ = true;
}

void read_rows(RowLines& lines, RowTable& table, LasDelimiter dlm, BlankRow::Rules rules) {
    const TableRules& t = table.rules();
    const std::vector<std::string_view>& blocks = lines.blocks_;
    if (lines.room() > table.room()) lines.count_exactly();

    RowReader reader(dlm, rules, t);
    Row row;
    // The table's first row sets its width before any block is read.
    {
        CellNotes scratch;
        for (const auto& b : blocks) {
            bool found = false;
            each_line(b, [&](std::string_view l) {
                if (!reader.gather(l, scratch, row)) return true;
                scratch.end_row(kNaN);
                if (row.skipped(t.curves)) return true;
                table.first_row(row.count, l.data());
                found = true;
                return false;
            });
            if (found) break;
        }
    }
    if (table.refused()) return;

    // Where each block's rows go: the rows its lines may hold.
    const std::vector<std::size_t>& rooms = lines.rooms_;
    std::vector<RowBlock> parts;
    parts.reserve(blocks.size());
    for (std::size_t b = 0, base = 0; b < blocks.size(); base += rooms[b], ++b) parts.push_back(table.block(base, rooms[b]));
    parallel::for_each_chunk(blocks.size(), 1, [&](std::size_t b0, std::size_t b1) {
        RowReader own(dlm, rules, t);
        Row r;
        for (std::size_t b = b0; b < b1; ++b) {
            RowBlock& part = parts[b];
            each_line(blocks[b], [&](std::string_view l) {
                if (own.gather(l, part.notes(), r)) part.offer(r, l.data());
                return true;
            });
        }
    });
    for (auto& part : parts) table.merge(part);
    if (table.refused() || lines.tail_.empty()) return;

    // The open last line: a row the end of the file cut is left out whole.
    const std::string_view l = trim(lines.tail_);
    if (lines.tail_room_ == 0) return;
    CellNotes scratch;
    if (!reader.gather(l, scratch, row)) return;
    if (table.cut_by_end(row.count, lines.interrupted_)) {
        table.cut(l.data());
        return;
    }
    if (!table.has_first_row() && !row.skipped(t.curves)) {
        table.first_row(row.count, l.data());
        if (table.refused()) return;
    }
    RowBlock last = table.block(table.rows(), 1);
    reader.gather(l, last.notes(), row);
    last.offer(row, l.data());
    table.merge(last);
}

Result<void> read_wrapped(std::span<const std::string_view> spans, LasDelimiter dlm, const TableRules& rules,
                          std::optional<RowTable>& table, std::size_t block_bytes) {
    const std::size_t n = rules.curves;
    const bool decimal_comma = dlm != LasDelimiter::Comma;
    const std::vector<std::string_view> blocks = line_blocks(spans, block_bytes);
    const std::size_t count = blocks.size();

    // The values each block holds, and so where its values go.
    std::vector<std::size_t> first(count + 1, 0);
    parallel::for_each_chunk(count, 1, [&](std::size_t b0, std::size_t b1) {
        std::vector<std::string_view> toks;
        for (std::size_t b = b0; b < b1; ++b)
            each_line(blocks[b], [&](std::string_view l) {
                data_tokens(l, dlm, toks);
                first[b + 1] += toks.size();
                return true;
            });
    });
    for (std::size_t b = 0; b < count; ++b) first[b + 1] += first[b];
    const std::size_t total = first[count], whole = total / n, held = total % n;

    // Every value in its place, step after step (nulls after the depth NaN),
    // and the line where each step starts. A block's cells go to the notes of
    // the steps it holds whole, or, for a step it holds part of, to notes of
    // their own, told once the step's depth is known, or dropped with a step
    // the end of the file cut.
    struct Part {
        CellNotes head, body, tail;  // the step begun before, the whole steps, the step left open
        bool aligned = true;         // each step begun here starts a line
    };
    std::vector<double> values(total);
    std::vector<const char*> steps(whole + (held > 0 ? 1 : 0));
    std::vector<Part> parts(count);
    parallel::for_each_chunk(count, 1, [&](std::size_t b0, std::size_t b1) {
        std::vector<std::string_view> toks;
        for (std::size_t b = b0; b < b1; ++b) {
            Part& part = parts[b];
            std::size_t at = first[b];
            each_line(blocks[b], [&](std::string_view l) {
                data_tokens(l, dlm, toks);
                for (std::size_t k = 0; k < toks.size(); ++k, ++at) {
                    const std::size_t pos = at % n, start = at - pos;
                    CellNotes& notes = start < first[b] ? part.head : start + n <= first[b + 1] ? part.body : part.tail;
                    const auto v = cell_value(toks[k], decimal_comma, notes);
                    if (!v && !toks[k].empty()) notes.text(toks[k]);
                    const double value = v ? *v : kNaN;
                    if (pos == 0) {
                        steps[at / n] = l.data();
                        part.aligned = part.aligned && k == 0;
                    }
                    values[at] = pos > 0 && rules.is_null(value) ? kNaN : value;
                    if (pos == n - 1 && &notes == &part.body && notes.pending()) notes.end_row(values[start]);
                }
                return true;
            });
        }
    });
    bool aligned = true;
    LasCellReport cells;
    for (std::size_t b = 0; b < count; ++b) {
        Part& part = parts[b];
        aligned = aligned && part.aligned;
        // The depth of a step a block holds part of, NaN for the one cut.
        const auto depth_of = [&](std::size_t at) { return at / n < whole ? values[at - at % n] : kNaN; };
        part.head.end_row(depth_of(first[b]));
        part.tail.end_row(depth_of(first[b + 1] - 1));
        cells.append(part.head.report());
        cells.append(part.body.report());
        cells.append(part.tail.report());
    }
    if (held != 0 && !aligned)
        return fail(Error::parse(fmt::format(
            "LAS: LAS data error: wrapped data ends inside a depth step ({} of {} values)", held, n)));

    // The steps into the table, in as many blocks.
    table.emplace(rules, whole);
    if (held != 0) table->cut(steps.back(), held, n);
    const std::size_t share = count > 0 ? whole / count + 1 : 1;
    std::vector<RowBlock> rows;
    for (std::size_t s = 0; s < whole; s += share) rows.push_back(table->block(s, std::min(share, whole - s)));
    if (rows.empty()) rows.push_back(table->block(0, 0));
    rows.front().notes().add(cells);
    parallel::for_each_chunk(rows.size(), 1, [&](std::size_t r0, std::size_t r1) {
        for (std::size_t r = r0; r < r1; ++r)
            for (std::size_t s = r * share; s < r * share + rows[r].room(); ++s)
                rows[r].offer(Row{values.data() + s * n, n, n, true, false}, steps[s]);
    });
    for (auto& r : rows) table->merge(r);
    return {};
}

}  // namespace vz::las::rows
