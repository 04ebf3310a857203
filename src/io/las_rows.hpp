#pragma once
/// The data rows of a LAS file, shared by the LAS 2.0 reader and the 3.0
/// section parser: the white space between values, the columns filled row
/// by row with what the rows showed (rows skipped, rows that make the file
/// unreadable, the order of the depths, cells read otherwise than as one
/// number), and the warnings that tell it. Internal to the LAS reader.

#include <bit>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <limits>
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

/// The line feeds in `text`.
std::size_t count_line_feeds(std::string_view text);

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

/// The columns of a data section, filled row by row, with what the rows
/// showed: the rows skipped, the row that makes the file unreadable, the
/// order of the depths. Line positions are kept as pointers into the text
/// and turned into numbers only for a message.
class RowTable {
public:
    /// `curves` columns with room for `reserve` rows each, at most
    /// `max_width` columns with the surplus of the rows. A depth within
    /// `null_tolerance` of `null_value` is the null value (see `settle`).
    RowTable(std::size_t curves, std::size_t reserve, std::size_t max_width, double null_value,
             double null_tolerance)
        : n_(curves), width_(curves), max_width_(max_width), reserve_(reserve), null_(null_value),
          tolerance_(null_tolerance), cols_(curves) {
        for (auto& c : cols_) c.reserve(reserve);
    }

    /// Whether a depth can place its row: NaN and infinite depths cannot.
    /// (A depth equal to the null value is decided by `settle`.)
    static bool has_position(double d) { return std::isfinite(d); }

    /// The columns so far: the curves, and the surplus of the rows.
    std::size_t width() const { return width_; }

    /// A row of `count` values (at least one; the first, the depth, finite)
    /// found at `line`. A row longer than the curve list gives
    /// every row its surplus columns when it is the first row and every
    /// later row is as long; otherwise it makes the file unreadable: false
    /// (see `long_line`, `too_wide`). Surplus columns grow with the rows that
    /// fill them, so a long first row reserves nothing.
    [[gnu::always_inline]] bool add(const double* v, std::size_t count, const char* line) {
        if (count != width_ && !widen(count, line)) [[unlikely]]
            return false;
        std::vector<double>* c = cols_.data();
        for (std::size_t k = 0; k < count; ++k) c[k].push_back(v[k]);
        for (std::size_t k = count; k < width_; ++k) c[k].push_back(kNaN);
        depth(v[0], line);
        return true;
    }

    /// A gathered row of `count` values at `line`: skipped when its depth
    /// was not read (`depth_read`) or is no position, or stands alone
    /// (`depth_alone`) in a table of several columns; else added (`add`).
    [[gnu::always_inline]] bool offer(const double* v, std::size_t count, bool depth_read, bool depth_alone,
                                      const char* line) {
        if (!depth_read || !has_position(v[0])) {
            skip(line, true);
            return true;
        }
        if (depth_alone && width() > 1) {
            skip(line, false);
            return true;
        }
        return add(v, count, line);
    }

    /// One value of wrapped data, column `k` of the current depth step; the
    /// depth (`k` 0) starts a step at `line`. A step whose depth is no
    /// position is left out whole by `settle`.
    void wrapped(std::size_t k, double v, const char* line) {
        if (k == 0) depth(v, line);
        cols_[k].push_back(v);
    }

    /// Decides the rows whose depth is the null value, or (wrapped data) no
    /// number, once every row is in: such a depth marks a missing depth, and
    /// the row is left out (counted with the rows skipped), unless it reads
    /// as a depth of the log after all: strictly between the depths before
    /// and after it, or at either end continuing the step of its two
    /// neighbours (a NULL of 999.25 in a log sampled every 0.25 m around
    /// 999 m). Run once, before `report` and `columns`.
    void settle();

    /// A data row left out: a depth alone in a table of several columns,
    /// or (`unreadable`) a depth that is not a number or no position.
    void skip(const char* line, bool unreadable) {
        if (skipped_++ == 0) first_skipped_ = line;
        unreadable_ += unreadable ? 1 : 0;
    }

    /// The row that makes the file unreadable (after `add` returned false):
    /// its line and value count; `too_wide` when it holds more values than
    /// the file may make curves (`curve_limit`), else it is longer than the
    /// curve list where not every row is.
    const char* long_line() const { return long_line_; }
    std::size_t long_count() const { return long_count_; }
    bool too_wide() const { return too_wide_; }
    /// The rows the table was sized for.
    std::size_t reserved() const { return reserve_; }

    std::vector<std::vector<double>>& columns() { return cols_; }

    /// What the rows showed, with line numbers counted by `lines`.
    LasRowReport report(LineCounter& lines) const;

private:
    // A row of `count` values where the table is `width_` wide: a short row
    // (filled with NaN) while no row had surplus values, or the first row
    // with surplus values (the table widens to it, up to `max_width_`);
    // anything else makes the file unreadable.
    bool widen(std::size_t count, const char* line);

    // Counts the row and follows the order of the depths: the first strict
    // step sets the direction, the first step against it is where the order
    // breaks. Equal neighbours go either way. A null or non-finite depth is
    // left aside, for `settle`.
    void depth(double d, const char* line) {
        if (!std::isfinite(d) || std::fabs(d - null_) <= tolerance_) [[unlikely]]
            return unplace(line);
        ++rows_;
        if (break_) return;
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
        prev_ = d;
    }

    [[gnu::noinline]] void unplace(const char* line) { unplaced_.emplace_back(rows_++, line); }

    std::size_t n_;
    std::size_t width_;  // the columns: the curves, and the surplus of the rows
    std::size_t max_width_;
    std::size_t reserve_;
    double null_;
    double tolerance_;
    std::vector<std::vector<double>> cols_;
    std::size_t rows_ = 0;
    std::size_t skipped_ = 0;
    std::size_t unreadable_ = 0;
    const char* first_skipped_ = nullptr;
    const char* long_line_ = nullptr;
    std::size_t long_count_ = 0;
    bool too_wide_ = false;
    // Rows whose depth is the null value or no number: (row, line).
    std::vector<std::pair<std::size_t, const char*>> unplaced_;
    double prev_ = kNaN;
    int dir_ = 0;
    const char* break_ = nullptr;
};

/// The refusal of a table out of proportion to its data (`curve_limit`, and
/// the reader's bound on values against bytes).
Error table_error(std::string_view reader, const std::filesystem::path& path, std::size_t rows, std::size_t curves);

/// The refusal of a row that makes the file unreadable (see
/// `RowTable::add`).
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
    /// Whether the row being read has notes waiting for its depth.
    bool pending() const { return commas_ + split_ + unsplit_ > 0; }
    /// The row just read ends at `depth`: its notes count when the depth is
    /// a number (a row without one is told among the rows skipped).
    void end_row(double depth);
    const LasCellReport& report() const { return report_; }

private:
    LasCellReport report_;
    // The row being read: its values read with a decimal comma, its cells
    // split and left unsplit (`run_on`).
    std::size_t commas_ = 0, split_ = 0, unsplit_ = 0;
    std::string first_comma_;
};

/// The warnings of `cells`, naming the file: one for the rows holding
/// numbers run together, one for the values read with a decimal comma.
void cell_warnings(std::vector<std::string>& out, const std::filesystem::path& path, const LasCellReport& cells);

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

/// Adds the rows of a 3.0 data section to `table`: every trimmed, non-empty
/// line not starting with "#" whose tokens are not all empty is a row; token
/// i (trimmed) parsed by the readers' syntax gives column i, NaN when
/// unreadable or equal to the null value; a double-quoted text is one token
/// whatever it holds; cells are repaired as `CellNotes` tells; the row rules
/// of `RowTable` and `read_file` follow. The body is walked once, with no
/// list of lines. False when a row makes the file unreadable.
bool fill_rows(std::string_view body, LasDelimiter dlm, double null_value, std::size_t curves, RowTable& table,
               CellNotes& notes);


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

/// Parses the data lines of a 2.0 file into one column per curve (the first
/// is the depth): nulls become NaN in every curve but the first, unreadable
/// values NaN; a short unwrapped row leaves NaN in the curves it omits; the
/// row rules of `RowTable` and `read_file` apply to unwrapped rows.
class V2Data {
public:
    /// `rows`: the data lines the file holds for its data sections.
    /// Unwrapped data have at most one row per line, so the columns are
    /// sized once from it (checked against the data first, `table_fits`).
    /// At most `max_width` columns, the surplus of the rows included.
    V2Data(const V2Settings& s, std::size_t rows, std::size_t max_width)
        : s_(s), table_(s.curves, s.wrapped ? 0 : rows, max_width, s.null_value, 1e-10),
          row_(std::max<std::size_t>(s.curves, 1)) {}

    /// One data line; false when it makes the file unreadable (a row longer
    /// than the curve list where not every row is, or wider than the file
    /// may make curves).
    bool line(std::string_view l);

    std::size_t lines() const { return lines_; }
    std::size_t pending() const { return pos_; }
    const V2Settings& settings() const { return s_; }
    RowTable& table() { return table_; }
    const CellNotes& notes() const { return notes_; }

private:
    double null_to_nan(std::size_t k, double v) const {
        return k != 0 && std::fabs(v - s_.null_value) <= 1e-10 ? kNaN : v;
    }
    bool row(std::size_t count, bool depth_read, bool depth_alone, const char* line);

    V2Settings s_;
    RowTable table_;
    std::vector<double> row_;
    std::vector<std::string_view> toks_;
    BlankRow blank_;
    CellNotes notes_;
    std::size_t pos_ = 0;
    std::size_t lines_ = 0;
    double step_depth_ = kNaN;  // the depth of the wrapped step being read
};

}  // namespace vz::las::rows
