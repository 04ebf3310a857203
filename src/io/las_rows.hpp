#pragma once
/// The data rows of a LAS file, shared by the LAS 2.0 reader and the 3.0
/// section parser: the white space between values, the columns filled row
/// by row with what the rows showed (rows skipped, rows that make the file
/// unreadable, the order of the depths, cells read otherwise than as one
/// number), and the warnings that tell it. Internal to the LAS reader.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/result.hpp"
#include "io/las.hpp"
#include "io/text.hpp"

namespace vz::las::rows {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kDefaultNull = -999.25;

// Both readers take the file as decoded text (`text::Utf8Text`: UTF-8, lines
// ending in a line feed), so white space is Unicode white space in UTF-8.
// Nearly every byte between values is ASCII: tab to carriage return and the
// blank by one comparison, the other bytes by the full rule.
[[gnu::always_inline]] inline std::size_t space(const char* p, const char* end) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x80) return text::is_ascii_space(c) ? 1 : 0;
    return text::utf8_space_multibyte(p, end);
}
// Steps over the blanks from `p`: one at once (the common separator), a
// longer run (values padded to fixed-width columns) sixteen bytes at a time.
[[gnu::always_inline]] inline const char* skip_blanks(const char* p, const char* end) {
    if (p != end && *p == ' ') ++p;
    if (p == end || *p != ' ') return p;
#if defined(__SSE2__)
    const __m128i blank = _mm_set1_epi8(' ');
    for (; end - p >= 16; p += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, blank))) & 0xFFFFu;
        if (other != 0) return p + std::countr_zero(other);
    }
#endif
    while (p != end && *p == ' ') ++p;
    return p;
}
// Nearly every line and field starts and ends in ASCII: those are trimmed
// here, the rest by the full rule.
[[gnu::always_inline]] inline std::string_view trim(std::string_view s) {
    const auto ascii = [](char c) { return text::is_ascii_space(c); };
    std::size_t b = static_cast<std::size_t>(skip_blanks(s.data(), s.data() + s.size()) - s.data());
    std::size_t e = s.size();
    while (b < e && ascii(s[b])) ++b;
    while (e > b && ascii(s[e - 1])) --e;
    if (b < e && (static_cast<unsigned char>(s[b]) >= 0x80 || static_cast<unsigned char>(s[e - 1]) >= 0x80))
        return text::trim_utf8(s.substr(b, e - b));
    return s.substr(b, e - b);
}
inline bool has_space(std::string_view s) {
    for (const char* p = s.data(); p != s.data() + s.size(); ++p)
        if (space(p, s.data() + s.size())) return true;
    return false;
}
// The end of the run of characters from `p` that are not white space.
inline const char* word_end(const char* p, const char* end) {
    while (p != end && space(p, end) == 0) ++p;
    return p;
}
[[gnu::always_inline]] inline const char* skip_space(const char* p, const char* end) {
    while (true) {
        p = skip_blanks(p, end);
        if (p == end) return p;
        const std::size_t n = space(p, end);
        if (n == 0) return p;
        p += n;
    }
}

/// The line feeds in `text`, as the text reader counts them.
using text::count_line_feeds;

/// Line numbers of positions in one text, for the messages of a read. The
/// count is carried from the position asked last, so positions asked in
/// file order (the data sections are read in it) cost the line feeds between
/// them once: a file of many sections, each with a line to name, is counted
/// through once rather than from its top for every section.
class LineCounter {
public:
    explicit LineCounter(std::string_view text) : at_(text.data()) {}
    /// The 1-based number of the line that holds `p` (inside the text).
    std::size_t line_of(const char* p) {
        if (p >= at_)
            feeds_ += count_line_feeds(std::string_view(at_, static_cast<std::size_t>(p - at_)));
        else
            feeds_ -= count_line_feeds(std::string_view(p, static_cast<std::size_t>(at_ - p)));
        at_ = p;
        return feeds_ + 1;
    }

private:
    const char* at_;
    std::size_t feeds_ = 0;  // line feeds before `at_`
};

/// How many curves (columns: defined ones and the surplus columns of the
/// rows) a file of `bytes` may make. Every curve becomes a log, which costs
/// far more than its values (its own depth column, names, history), so a
/// file of one row of a million values would make a million logs: up to
/// 65,536 curves always pass, beyond that the file must hold 256 bytes a
/// curve, which keeps the logs within a small multiple of the file's size.
inline std::size_t curve_limit(std::size_t bytes) { return std::max<std::size_t>(std::size_t{1} << 16, bytes / 256); }

/// The cells of the rows read otherwise than as one number each, gathered
/// over a file's data sections for one warning of each kind. A row's notes
/// wait for its depth (`end_row`).
class CellNotes {
public:
    /// A value read with a decimal comma, as written.
    void decimal_comma(std::string_view token);
    /// A row short of the curve list with `split` cells split at the sign
    /// between two numbers run together and `unsplit` cells that hold
    /// numbers run together but cannot be split (at least one of either).
    void run_on(std::size_t split, std::size_t unsplit);
    /// A cell that is no number, as written.
    void text(std::string_view token);
    /// A number beyond the range of doubles, as written.
    void out_of_range(std::string_view token);
    /// The row holds `values` values where the table has `curves` columns.
    void short_row(std::size_t values, std::size_t curves) {
        short_values_ = values;
        short_curves_ = curves;
    }
    /// Whether the row being read has notes waiting for its depth.
    bool pending() const { return commas_ + split_ + unsplit_ + texts_ + ranges_ + short_curves_ > 0; }
    /// The row just read ends at `depth`: its notes count when the depth is
    /// a number (a row without one is told among the rows skipped).
    void end_row(double depth);
    const LasCellReport& report() const { return report_; }
    /// Adds the cells of rows read apart, after those counted here.
    void add(const LasCellReport& later) { report_.append(later); }

private:
    LasCellReport report_;
    // The row being read: its values read with a decimal comma, its cells
    // split and left unsplit (`run_on`), its cells that are no number and
    // numbers out of range, the first of each as written, and its count of
    // values when it is short (`short_curves_` 0 when it is not).
    std::size_t commas_ = 0, split_ = 0, unsplit_ = 0, texts_ = 0, ranges_ = 0;
    std::size_t short_values_ = 0, short_curves_ = 0;
    std::string first_comma_, first_text_, first_range_;
};

/// Whether `v`, read from `token`, is an infinity the token does not spell:
/// a number beyond the range of doubles ("1e400") reads as one.
inline bool beyond_range(double v, std::string_view token) {
    if (!std::isinf(v)) [[likely]]
        return false;
    const std::size_t sign = !token.empty() && (token[0] == '-' || token[0] == '+') ? 1 : 0;
    return sign < token.size() && token[sign] != 'i' && token[sign] != 'I';
}

/// Where the text of a file ends, for the row it may cut: the start of the
/// text's last line when no line end closes it (null when one does), and
/// whether NUL bytes follow the text (a copy or download broken off, which
/// leaves a last line without its end in doubt whatever it holds).
struct DataEnd {
    const char* open_line = nullptr;
    bool interrupted = false;
    static DataEnd of(std::string_view text, bool interrupted);
};

/// How a table takes its rows: the curves defined, the most columns the
/// file may make (`curve_limit`), and the null value: a depth within
/// `null_tolerance` of it is decided by `RowTable::settle`; a value after
/// the depth within it (exactly equal when the tolerance is 0) is NaN.
struct TableRules {
    std::size_t curves = 0;
    std::size_t max_width = 0;
    double null_value = kDefaultNull;
    double null_tolerance = 0.0;
    bool is_null(double v) const {
        return null_tolerance == 0.0 ? v == null_value : std::fabs(v - null_value) <= null_tolerance;
    }
};

/// A data row as a reader gathered it: its values (`count`, at least one),
/// the cells it holds (a delimited row's fields, empty ones too), whether
/// its first value was read as a number, and whether it holds a depth alone.
struct Row {
    const double* values = nullptr;
    std::size_t count = 0;
    std::size_t cells = 0;
    bool depth_read = true;
    bool depth_alone = false;
    /// The depth was not read or is no position (NaN, an infinity).
    bool unreadable() const { return !depth_read || !std::isfinite(values[0]); }
    /// A row a table of `width` columns skips: its depth is unreadable, or
    /// it holds a depth alone where there are several columns.
    bool skipped(std::size_t width) const { return unreadable() || (depth_alone && width > 1); }
};

/// The rows of one block of a data section's lines, read apart from the
/// other blocks (on any thread): the first `curves` values of each row are
/// written into the table's columns at the block's own rows, the values of
/// a surplus column kept aside, and what the rows showed is summed up for
/// `RowTable::merge`, which joins the blocks in file order exactly as if
/// their rows had come one after the other.
class RowBlock {
public:
    /// `cols`: the data of the table's `rules.curves` columns; the block
    /// writes rows `base` to `base + room`. `width`: the table's columns
    /// (the curves, or the count of a first row longer than them).
    RowBlock(const TableRules& rules, std::size_t width, double* const* cols, std::size_t base, std::size_t room)
        : rules_(&rules), width_(width), cols_(cols), base_(base), room_(room) {}

    /// The notes of the row being read, and of the rows read.
    CellNotes& notes() { return notes_; }

    /// A gathered row found at `line`: its notes end with it; it is skipped
    /// when its depth was not read or is no position (NaN, an infinity), or
    /// when it holds a depth alone in a table of several columns; else it is
    /// added, a short one counted among the notes.
    [[gnu::always_inline]] void offer(const Row& r, const char* line) {
        const bool skip = r.skipped(width_);
        if (!skip && r.cells < width_) [[unlikely]]
            notes_.short_row(r.cells, width_);
        if (notes_.pending()) [[unlikely]]
            notes_.end_row(r.depth_read ? r.values[0] : kNaN);
        if (skip) [[unlikely]] {
            if (skipped_++ == 0) first_skipped_ = line;
            unreadable_ += r.unreadable() ? 1 : 0;
            return;
        }
        add(r, line);
    }

    /// The rows added (their depths placed or not).
    std::size_t rows() const { return rows_; }
    /// The most rows the block may add.
    std::size_t room() const { return room_; }

private:
    friend class RowTable;

    [[gnu::always_inline]] void add(const Row& r, const char* line) {
        const std::size_t n = rules_->curves;
        const std::size_t at = base_ + rows_;
        const std::size_t given = r.count < n ? r.count : n;
        for (std::size_t k = 0; k < given; ++k) cols_[k][at] = r.values[k];
        for (std::size_t k = given; k < n; ++k) cols_[k][at] = kNaN;
        if (r.count != width_ || width_ > n) [[unlikely]]
            shape(r, line);
        depth(r.values[0], line);
    }
    // A row whose count is not the table's width, or a row of a table wider
    // than the curves: the first row that makes the file unreadable (longer
    // than the curves where the table is not, or of another count where it
    // is) is kept for the message; a row as wide as the table keeps its
    // values beyond the curves for the surplus columns.
    void shape(const Row& r, const char* line);
    // Counts the row and follows the order of its placed depths: the first
    // placed depth, the last, the first strict step and the first step
    // against it. A null or non-finite depth is left aside, for `settle`.
    [[gnu::always_inline]] void depth(double d, const char* line) {
        if (!std::isfinite(d) || std::fabs(d - rules_->null_value) <= rules_->null_tolerance) [[unlikely]]
            return unplace(line);
        ++rows_;
        if (!first_depth_line_) [[unlikely]] {
            first_depth_ = d;
            first_depth_line_ = line;
        } else if (!flip_) {
            const int step = d > prev_ ? 1 : d < prev_ ? -1 : 0;
            if (step != 0 && step != dir_) [[unlikely]] {
                if (dir_ == 0)
                    dir_ = step, dir_line_ = line;
                else
                    flip_ = line;
            }
        }
        prev_ = d;
    }
    [[gnu::noinline]] void unplace(const char* line) { unplaced_.emplace_back(rows_++, line); }

    const TableRules* rules_;
    std::size_t width_;
    double* const* cols_;
    std::size_t base_;
    std::size_t room_;
    std::size_t rows_ = 0;
    // The first row that makes the file unreadable, and the values of the
    // surplus columns, row after row.
    const char* bad_line_ = nullptr;
    std::size_t bad_count_ = 0;
    std::vector<double> surplus_;
    // The order of the placed depths.
    double first_depth_ = kNaN;
    const char* first_depth_line_ = nullptr;
    double prev_ = kNaN;
    int dir_ = 0;
    const char* dir_line_ = nullptr;
    const char* flip_ = nullptr;
    // Rows whose depth is the null value or no number: (row, line).
    std::vector<std::pair<std::size_t, const char*>> unplaced_;
    std::size_t skipped_ = 0;
    std::size_t unreadable_ = 0;
    const char* first_skipped_ = nullptr;
    CellNotes notes_;
};

/// The columns of a data section with what its rows showed: the rows
/// skipped, the row that makes the file unreadable, the order of the
/// depths, the row cut by the end of the file, the cells read otherwise
/// than as one number. Made with room for the rows the section may hold and
/// filled block by block in file order (`block`, `merge`); line positions
/// are kept as pointers into the text and turned into numbers only for a
/// message.
class RowTable {
public:
    /// The curve columns, with room for `room` rows each.
    RowTable(const TableRules& rules, std::size_t room);

    const TableRules& rules() const { return rules_; }
    /// The columns: the curves, and the surplus of the rows.
    std::size_t width() const { return width_; }
    /// The rows the table was made for.
    std::size_t room() const { return room_; }
    /// The rows merged.
    std::size_t rows() const { return rows_; }
    /// Whether the first row of the table is known (`first_row`).
    bool has_first_row() const { return first_row_known_; }

    /// The table's first row, of `count` values at `line`, before any
    /// block: a row longer than the curve list gives the table its surplus
    /// columns, or, longer than the file may make curves (`curve_limit`),
    /// makes the file unreadable.
    void first_row(std::size_t count, const char* line);

    /// A block whose rows go from row `base` on, `room` of them at most.
    RowBlock block(std::size_t base, std::size_t room) const {
        return RowBlock(rules_, width_, data_.data(), base, room);
    }
    /// Joins the rows of `b` after those merged before: every row as wide as
    /// the first, else the first row that is not makes the file unreadable.
    void merge(RowBlock& b);

    /// Whether a row of `count` values on the text's open last line was cut
    /// by the end of the file: NUL bytes follow the text, or the row holds
    /// fewer values than the table's rows (than the curves, before any).
    bool cut_by_end(std::size_t count, bool interrupted) const {
        return interrupted || count < (rows_ > 0 ? width_ : rules_.curves);
    }
    /// The row on `line` the end of the file cut, left out whole; for
    /// wrapped data, a depth step of `values` values where a step has
    /// `step`.
    void cut(const char* line, std::size_t values = 0, std::size_t step = 0) {
        cut_ = line;
        cut_values_ = values;
        cut_step_ = step;
    }

    /// Once every block is in: the surplus columns made, the columns cut to
    /// the rows, and the rows whose depth is the null value, or no number,
    /// decided: such a depth marks a missing depth, and the row is left out
    /// (counted with the rows skipped), unless it reads as a depth of the
    /// log after all: strictly between the depths before and after it, or at
    /// either end continuing the step of its two neighbours (a NULL of
    /// 999.25 in a log sampled every 0.25 m around 999 m). Not on a refused
    /// table.
    void finish();

    /// A row makes the file unreadable: its line and value count; `too_wide`
    /// when it holds more values than the file may make curves, else it is
    /// longer than the curve list where not every row is (see `merge`).
    bool refused() const { return refused_; }
    const char* long_line() const { return long_line_; }
    std::size_t long_count() const { return long_count_; }
    bool too_wide() const { return too_wide_; }

    std::vector<std::vector<double>>& columns() { return cols_; }

    /// What the rows showed, with line numbers counted by `lines`.
    LasRowReport report(LineCounter& lines) const;

private:
    void settle();
    void step(double d, const char* line) {
        if (d > prev_) {
            if (dir_ < 0)
                break_ = line;
            else
                dir_ = 1;
        } else if (d < prev_) {
            if (dir_ > 0)
                break_ = line;
            else
                dir_ = -1;
        }
    }

    TableRules rules_;
    std::size_t room_;
    std::size_t width_;
    std::vector<std::vector<double>> cols_;
    std::vector<double*> data_;  // the curve columns' data, for the blocks
    bool first_row_known_ = false;
    std::size_t rows_ = 0;
    std::size_t skipped_ = 0;
    std::size_t unreadable_ = 0;
    const char* first_skipped_ = nullptr;
    bool refused_ = false;
    const char* long_line_ = nullptr;
    std::size_t long_count_ = 0;
    bool too_wide_ = false;
    // The values of the surplus columns of each block merged, row after row.
    std::vector<std::vector<double>> surplus_;
    std::vector<std::pair<std::size_t, const char*>> unplaced_;
    double prev_ = kNaN;
    int dir_ = 0;
    const char* break_ = nullptr;
    const char* cut_ = nullptr;
    std::size_t cut_values_ = 0;
    std::size_t cut_step_ = 0;
    LasCellReport cells_;
};

/// The refusal of a table out of proportion to its data (`curve_limit`, and
/// the reader's bound on values against bytes).
Error table_error(std::string_view reader, const std::filesystem::path& path, std::size_t rows, std::size_t curves);

/// The refusal of a row that makes the file unreadable (see
/// `RowTable::merge`).
Error row_error(std::string_view reader, const RowTable& t, std::size_t curves, LineCounter& lines,
                const std::filesystem::path& path);

/// The depth rules common to both readers, on one data section's columns: a
/// depth column with rows skipped but none kept is refused (its rows hold
/// no depth); a falling one is turned round with its rows.
Result<void> check_depths(const LasRowReport& rows, std::string_view depth_mnemonic);
void orient(std::vector<double>& depth, std::vector<LasCurve>& curves, const LasRowReport& rows);

/// Where many sections are told, the warnings that name them one by one
/// stop at this many: beyond it one warning counts them.
inline constexpr std::size_t kNamedSections = 10;

/// The warnings of what the rows showed, naming the file: one for the rows
/// skipped (`skipped` rows over the file, the first on `first_line`), one
/// for each data section whose depths break their order, or one counting
/// them where there are many.
void row_warnings(std::vector<std::string>& out, const std::filesystem::path& path, std::size_t skipped,
                  std::size_t first_line, std::span<const std::size_t> order_breaks);

/// The warnings of `cells`, naming the file: one for the rows holding
/// numbers run together, one for the values read with a decimal comma.
void cell_warnings(std::vector<std::string>& out, const std::filesystem::path& path, const LasCellReport& cells);

/// The warning of rows holding more values than the `curves` defined
/// (`rows` of them, the first at `first_depth`): the `columns` beyond them
/// are kept as curves named `kNamelessCurve`.
void surplus_warning(std::vector<std::string>& out, const std::filesystem::path& path, std::size_t rows,
                     double first_depth, std::size_t curves, std::size_t columns);

/// The warning of the row on `line` cut by the end of the file and left out
/// (a depth step of wrapped data: `values` of its `step` values).
void cut_row_warning(std::vector<std::string>& out, const std::filesystem::path& path, std::size_t line,
                     std::size_t values, std::size_t step);

/// The warning of data that end more than one step short of the header's
/// STOP (`step` > 0: below it; `step` < 0, a log recorded upwards: above
/// it): the file may be cut short (an interrupted copy or download), or its
/// header written for more data than it holds; the `rows` samples read are
/// kept. Nothing where STOP or STEP is not a number, or STEP is 0 (irregular
/// sampling).
void cut_short_warning(std::vector<std::string>& out, const std::filesystem::path& path, std::size_t rows,
                       double last_depth, double stop, double step);

/// The fields of a delimited row at every `sep` (empty fields kept); a
/// field whose first character after white space is a double quote runs to
/// the closing quote, so a quoted text holding the delimiter stays one.
void split_fields(std::string_view row, char sep, std::vector<std::string_view>& out);

/// Tokens of a data line: white-space separated (or at ',' / tab for a
/// delimited file); a token opened by a quote runs to the closing quote, so
/// quoted text with spaces or the delimiter stays one value.
void data_tokens(std::string_view line, LasDelimiter dlm, std::vector<std::string_view>& out);

/// What the header sections say about the data section of a 2.0 file.
struct V2Settings {
    double null_value = kDefaultNull;
    LasDelimiter delim = LasDelimiter::Whitespace;
    bool wrapped = false;
    /// No DLM line, and the rows read as comma-separated values (see
    /// `comma_rows`): they are read as with DLM COMMA.
    bool commas_found = false;
    std::size_t curves = 0;
};

/// A row of blank-separated values read into `row` (grown as needed), with
/// the cells that do not parse set aside for the repair of short rows.
class BlankRow {
public:
    /// How a reader's rows read beside the common rules.
    struct Rules {
        /// A single quote opens a token that runs to the closing one, as a
        /// double quote does in every reader.
        bool single_quotes = false;
        /// In a short row, a cell that does not parse and is no numbers run
        /// together ("ERR") leaves the row's later values without a place:
        /// NaN from it on. Otherwise such a cell is NaN in its own curve.
        bool text_loses_rest = false;
    };

    /// The values of `line` (at most `curves` when a short row is
    /// repaired); `depth_read`: the first value is a number.
    std::size_t read(std::string_view line, std::size_t curves, Rules rules, std::vector<double>& row,
                     bool& depth_read, CellNotes& notes);

private:
    struct Cell {
        std::size_t at;
        std::string_view token;
    };
    // A value of a repaired row, or the cell that stands for values it
    // cannot place (see `repair`).
    enum class Kind { Value, RunOn, Text };
    struct Placed {
        double value;
        Kind kind;
    };
    std::size_t repair(std::vector<double>& row, std::size_t count, std::size_t curves, Rules rules,
                       CellNotes& notes);
    // The row being read, kept between rows for their room: its cells that
    // do not parse; the numbers of those that split at a sign, bad_[b]'s
    // from piece_ends_[b] to piece_ends_[b + 1] in pieces_ (none when it
    // does not split); the values of the repaired row, in order.
    std::vector<Cell> bad_;
    std::vector<double> pieces_;
    std::vector<std::size_t> piece_ends_;
    std::vector<Placed> cells_;
};

/// A row reader of a data section: a line's cells to a gathered row, by the
/// delimiter, the rules of blank-separated rows and the null rule of the
/// reader (`TableRules::is_null`: NaN after the depth). One per thread: it
/// keeps the room of the rows it reads.
class RowReader {
public:
    RowReader(LasDelimiter dlm, BlankRow::Rules rules, const TableRules& table)
        : dlm_(dlm), rules_(rules), table_(table), row_(std::max<std::size_t>(table.curves, 1)) {}

    /// The row of a trimmed, non-empty line that is no comment; false when
    /// the line is no row (a delimited line of empty fields).
    bool gather(std::string_view line, CellNotes& notes, Row& out);

private:
    LasDelimiter dlm_;
    BlankRow::Rules rules_;
    const TableRules& table_;
    std::vector<double> row_;
    std::vector<std::string_view> toks_;
    BlankRow blank_;
};

/// The data lines of a data section (of `spans`, in file order), cut into
/// blocks of whole lines to be read on the machine's cores where the data
/// are large enough to pay (`parallel::thread_count`), with the rows each
/// block may hold; the text's open last line (`end`) stands apart, to be
/// read last. The lines are cut and counted block by block on every core,
/// before the table the rows go into is made: its size comes from them.
/// The blocks are the same whatever the threads when `block_bytes` is not 0
/// (it sets their size in place of the one the threads take).
class RowLines {
public:
    /// With the file's `index` covering the spans, their line feeds are
    /// taken from it rather than counted through.
    RowLines(std::span<const std::string_view> spans, const DataEnd& end, std::size_t block_bytes = 0,
             const text::TextIndex* index = nullptr);
    /// The line feeds of the spans.
    std::size_t line_feeds() const { return feeds_; }
    /// The rows the lines may hold: their line ends and the open last line,
    /// or, once `count_exactly` has counted them, the lines that may be rows.
    std::size_t room() const;
    /// Counts the lines that may be rows (`row_lines`) block by block, for a
    /// table that holds no more than them; `room` then gives that count.
    void count_exactly();

private:
    friend void read_rows(RowLines& lines, RowTable& table, LasDelimiter dlm, BlankRow::Rules rules);
    std::vector<std::string_view> blocks_;
    std::vector<std::size_t> rooms_;
    std::string_view tail_;
    std::size_t tail_room_ = 0;
    std::size_t feeds_ = 0;
    bool interrupted_ = false;
    bool exact_ = false;
};

/// Reads `lines` (every trimmed, non-empty line not starting with "#" whose
/// cells are not all empty is a row) into `table`, by the delimiter and the
/// rules of blank-separated rows: the blocks at once, each block's rows
/// written into their place, joined in file order. The open last line is
/// read last, on its own, and left out when the end of the file cut it
/// (`RowTable::cut_by_end`). The values and what the rows showed are the
/// same whatever the threads, and whatever the blocks. The table must have
/// room for the rows (`lines.room()`; where it has less, the lines are
/// counted exactly).
void read_rows(RowLines& lines, RowTable& table, LasDelimiter dlm, BlankRow::Rules rules);

/// The lines of `text` that may be rows: neither empty nor a "#" comment
/// once trimmed.
std::size_t row_lines(std::string_view text);

/// Reads wrapped data (2.0, WRAP YES) into `table`: the values of the
/// lines of `spans` in order, `curves` to a depth step, each step a row of
/// the table (nulls after the depth NaN). A last step short of its values
/// is cut by the end of the file when every step before it started a line
/// (`RowTable::cut`); otherwise the data are refused (`Parse` "LAS: LAS
/// data error: wrapped data ends inside a depth step ({} of {} values)").
/// The table is made here, with room for the steps. The lines are read in
/// blocks as by `read_rows` (`block_bytes` too), a step's lines in one block
/// or several, with the same values and notes whatever the blocks.
Result<void> read_wrapped(std::span<const std::string_view> spans, LasDelimiter dlm, const TableRules& rules,
                          std::optional<RowTable>& table, std::size_t block_bytes = 0);

}  // namespace vz::las::rows
