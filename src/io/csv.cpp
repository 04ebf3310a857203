/*
 * Splits delimited text into records and builds two tables from them: named picks with a depth,
 * and x, y, z points with extra numeric columns. `Reader::next` is the shared core; both table
 * readers take the header as its first record, resolve column positions from it, then call it
 * until it returns false. The picks reader chooses between comma and semicolon and matches column
 * names loosely, while the points reader uses the default separator and exact names. Row numbers
 * in messages count from 0 after the header.
 */
#include "io/csv.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <optional>

#include "foundation/format.hpp"
#include "io/text.hpp"

namespace vz::csv {

// Returns true with a record, false at the end of the data, or an error. Fields are views into the
// input or into `rec.unescaped`, and both lists are cleared on entry, so a caller must copy what
// it keeps before the next call.
std::expected<bool, CsvError> Reader::next(Record& rec) {
    rec.fields.clear();
    rec.unescaped.clear();
    const std::size_t n = data_.size();
    // Blank lines are no records.
    while (pos_ < n && (data_[pos_] == '\n' || data_[pos_] == '\r')) ++pos_;
    if (pos_ >= n) return false;
    const std::size_t start = pos_;
    while (true) {
        if (pos_ < n && data_[pos_] == '"') {
            // Quoted field: "" stands for one quote; text after the closing
            // quote up to the separator is kept as well.
            std::size_t b = ++pos_;
            bool escaped = false;
            // If no closing quote is found, `close` stays at the end of the data and the field
            // takes everything that is left, line breaks included.
            std::size_t close = n;
            while (pos_ < n) {
                if (data_[pos_] == '"') {
                    // A doubled quote is stepped over as a pair, so its second half is not
                    // mistaken for the closing quote.
                    if (pos_ + 1 < n && data_[pos_ + 1] == '"') {
                        escaped = true;
                        pos_ += 2;
                        continue;
                    }
                    close = pos_++;
                    break;
                }
                ++pos_;
            }
            std::size_t tail = pos_;
            while (pos_ < n && data_[pos_] != sep_ && data_[pos_] != '\n' && data_[pos_] != '\r') ++pos_;
            std::string_view inner = data_.substr(b, std::min(close, n) - b);
            // The usual quoted field needs no change and stays a view into the input. A copy is
            // made only for doubled quotes or text after the closing quote: `"a""b"c` has the
            // inner part `a""b` and the tail `c`, and becomes `a"bc`.
            if (!escaped && tail == pos_) {
                rec.fields.push_back(inner);
            } else {
                std::string s;
                s.reserve(inner.size() + (pos_ - tail));
                for (std::size_t i = 0; i < inner.size(); ++i) {
                    s.push_back(inner[i]);
                    // The first quote of a pair has just been copied; this skips the second.
                    if (inner[i] == '"' && i + 1 < inner.size() && inner[i + 1] == '"') ++i;
                }
                s.append(data_.substr(tail, pos_ - tail));
                rec.unescaped.push_back(std::move(s));
                // The view points at the string held in `rec.unescaped`, so strings already stored
                // there must stay in place while later fields of the record are added.
                rec.fields.push_back(rec.unescaped.back());
            }
        } else {
            std::size_t b = pos_;
            while (pos_ < n && data_[pos_] != sep_ && data_[pos_] != '\n' && data_[pos_] != '\r') ++pos_;
            rec.fields.push_back(data_.substr(b, pos_ - b));
        }
        // Going round again after a separator is what gives a trailing empty field: `a,` at the
        // end of the data yields `a` and an empty string.
        if (pos_ < n && data_[pos_] == sep_) {
            ++pos_;
            continue;
        }
        break;
    }
    const std::size_t end = pos_;
    // Takes CRLF, a lone LF or a lone CR as one line end. `end` was set before this, so the line
    // end is not part of the checked record.
    if (pos_ < n && data_[pos_] == '\r') ++pos_;
    if (pos_ < n && data_[pos_] == '\n') ++pos_;
    // The raw bytes of the record are checked at once, quotes and separators included, before any
    // field is handed out.
    if (utf8_ && !text::valid_utf8(data_.substr(start, end - start)))
        return std::unexpected(CsvError{CsvError::Kind::Utf8, "invalid UTF-8 in record"});
    // The first record fixes the width for the rest; a later record with more or fewer fields is
    // an error and is not padded or cut.
    if (!have_width_) {
        width_ = rec.fields.size();
        have_width_ = true;
    } else if (rec.fields.size() != width_) {
        return std::unexpected(CsvError{CsvError::Kind::FieldCount,
                                        fmt::format("found record with {} fields, but the header has {} fields",
                                                    rec.fields.size(), width_)});
    }
    return true;
}

}  // namespace vz::csv

namespace vz::io {

// An `Io` error passes its text on unchanged; `context` is put only before the other kinds.
Error csv_error(std::string_view context, const csv::CsvError& e) {
    if (e.kind == csv::CsvError::Kind::Io) return Error::io(e.text);
    return Error::parse(fmt::format("{}: {}", context, e.text));
}

}  // namespace vz::io

namespace vz::io {

namespace {

// Unicode trimming, with the common case (a field that starts and ends with
// a printable ASCII character) answered at once.
std::string_view trim_field(std::string_view f) {
    if (!f.empty()) {
        // The casts matter where `char` is signed: a byte of 0x80 or more would otherwise compare
        // as negative. Such bytes fail the test and go to the Unicode trim, since they may belong
        // to a multi-byte space.
        auto a = static_cast<unsigned char>(f.front()), b = static_cast<unsigned char>(f.back());
        if (a > 0x20 && a < 0x7F && b > 0x20 && b < 0x7F) return f;
    }
    return trim_unicode(f);
}

/// The header columns a message lists before it counts the rest.
constexpr std::size_t kListedColumns = 20;

/// Index of the first field of `header` exactly equal to `column`;
/// NotFound "{reader}: column '{column}' (the header holds 'a', 'b', ...)"
/// listing the first fields and counting the others.
template <class Field>
Result<std::size_t> header_column(std::string_view reader, const std::vector<Field>& header, std::string_view column) {
    // With duplicate names the leftmost column wins.
    for (std::size_t i = 0; i < header.size(); ++i)
        if (header[i] == column) return i;
    if (header.empty())
        return fail(Error::not_found(fmt::format("{}: column '{}' (the file has no header)", reader, column)));
    std::string held;
    for (std::size_t i = 0; i < std::min(header.size(), kListedColumns); ++i)
        held += fmt::format("{}'{}'", i ? ", " : "", std::string_view(header[i]));
    // A header of 23 columns lists 20 names and ends with " and 3 more".
    if (header.size() > kListedColumns) held += fmt::format(" and {} more", header.size() - kListedColumns);
    return fail(Error::not_found(fmt::format("{}: column '{}' (the header holds {})", reader, column, held)));
}

}  // namespace

}  // namespace vz::io

namespace vz::tops_csv {

Result<std::size_t> column_index(const std::vector<std::string_view>& header, std::string_view column) {
    return io::header_column("tops CSV", header, column);
}

namespace {

Error row_error(std::size_t r, std::string_view what) { return Error::parse(fmt::format("tops CSV: row {}: {}", r, what)); }

// `field` is quoted as it stands in the file, before trimming or any change of decimal comma.
Error bad_md(std::size_t r, std::string_view field, text::NumberError e) {
    return Error::parse(fmt::format("tops CSV: row {}: bad md '{}': {}", r, field, text::number_error_text(e)));
}

/// The header's fields split at `separator`, trimmed and ASCII-lower-cased
/// (the column names), and as written (for messages); a header that does
/// not read leaves both empty.
struct Header {
    std::vector<std::string> keys;
    std::vector<std::string> written;
};

// Works with a reader of its own, so one text can be tried with several separators without moving
// the reader that later takes the rows. A read error is not reported here; it only yields an empty
// header.
Header header_of(std::string_view text, char separator) {
    Header h;
    csv::Reader reader(text, false, separator);
    csv::Record rec;
    auto got = reader.next(rec);
    if (!got || !*got) return h;
    for (const auto f : rec.fields) {
        h.keys.push_back(ascii_lower(io::trim_field(f)));
        // Copied because the field views do not outlive `rec`, which is local to this function.
        h.written.emplace_back(f);
    }
    return h;
}

/// Index of the first key equal to `column`, if any.
std::optional<std::size_t> key_index(const Header& h, std::string_view column) {
    const auto it = std::find(h.keys.begin(), h.keys.end(), column);
    if (it == h.keys.end()) return std::nullopt;
    return static_cast<std::size_t>(it - h.keys.begin());
}

// Both required columns must be present for a separator to count as the right one.
bool names_picks(const Header& h) { return key_index(h, "name") && key_index(h, "md"); }

/// A depth as a file separated by ';' may write it: with a decimal comma
/// where it holds one comma and no point.
std::string decimal_point(std::string_view field) {
    std::string s(field);
    // `1234,5` becomes `1234.5`. A field with two commas, or with a comma and a point, is left
    // alone for the number parser to judge.
    if (std::count(s.begin(), s.end(), ',') == 1 && s.find('.') == std::string::npos) s[s.find(',')] = '.';
    return s;
}

}  // namespace

Result<Table> read_picks(const std::filesystem::path& path) {
    VZ_ASSIGN_OR_RETURN(std::string bytes, text::read_text_file(path, "tops CSV"));
    const std::string decoded = text::decode_latin1(bytes);
    Table out;
    // Comma is tried first and kept if it yields both required columns. Otherwise semicolon takes
    // over when it yields them or simply splits the header into more columns: `Name;MD;Well` is
    // one column by comma and three by semicolon.
    Header header = header_of(decoded, ',');
    if (!names_picks(header)) {
        Header semicolon = header_of(decoded, ';');
        if (names_picks(semicolon) || semicolon.keys.size() > header.keys.size()) {
            header = std::move(semicolon);
            out.separator = ';';
        }
    }
    // The header is read once more here so that this reader moves past it and takes its width as
    // the one each row must have.
    csv::Reader reader(decoded, false, out.separator);
    csv::Record rec;
    auto got = reader.next(rec);
    if (!got) return fail(io::csv_error("tops CSV: bad header", got.error()));
    // A missing column is named as the user would write it, beside the
    // header as the file writes it.
    const auto column = [&](std::string_view name) -> Result<std::size_t> {
        // Looked up in the trimmed, lower-cased keys, so ` MD ` matches `md`. When that fails,
        // `column_index` cannot find the name either, as a field written exactly so would have an
        // equal key; it is called for its error message.
        if (auto at = key_index(header, name)) return *at;
        const std::vector<std::string_view> written(header.written.begin(), header.written.end());
        return column_index(written, name);
    };
    VZ_ASSIGN_OR_RETURN(const std::size_t name_at, column("name"));
    VZ_ASSIGN_OR_RETURN(const std::size_t md_at, column("md"));
    // These three columns are optional: an absent one clears its flag in the table and leaves the
    // matching text of each pick empty.
    const auto well_at = key_index(header, "well"), bore_at = key_index(header, "bore"),
               kind_at = key_index(header, "kind");
    out.has_well = well_at.has_value();
    out.has_bore = bore_at.has_value();
    out.has_kind = kind_at.has_value();

    // Reads whatever record `rec` holds at the time of the call and returns a copy, which the next
    // `reader.next(rec)` cannot disturb.
    const auto cell = [&](const std::optional<std::size_t>& at) {
        return at && *at < rec.fields.size() ? std::string(rec.fields[*at]) : std::string();
    };
    // `r` counts records, not lines: blank lines are skipped by the reader and a quoted field may
    // span several lines.
    for (std::size_t r = 0;; ++r) {
        got = reader.next(rec);
        if (!got) return fail(io::csv_error(fmt::format("tops CSV: row {}", r), got.error()));
        if (!*got) break;
        if (name_at >= rec.fields.size()) return fail(row_error(r, "missing name"));
        if (md_at >= rec.fields.size()) return fail(row_error(r, "missing md"));
        const std::string_view md_field = rec.fields[md_at];
        const std::string_view trimmed = io::trim_field(md_field);
        // A blank depth is accepted and stays NaN, so the pick is kept; text that does not parse
        // as a number fails the whole read.
        double md = std::numeric_limits<double>::quiet_NaN();
        if (!trimmed.empty()) {
            // A decimal comma is considered only in files separated by ';', because in a
            // comma-separated file the comma already ends the field.
            auto parsed = text::parse_number(out.separator == ';' ? decimal_point(trimmed) : std::string(trimmed));
            if (!parsed) return fail(bad_md(r, md_field, parsed.error()));
            md = *parsed;
        }
        // Texts are stored as they stand in the record, untrimmed, unlike the column names. `r` is
        // kept so a pick can be traced to its row.
        out.picks.push_back(Pick{cell(well_at), cell(bore_at), std::string(rec.fields[name_at]), cell(kind_at), md, r});
    }
    return out;
}

}  // namespace vz::tops_csv

namespace vz::csv_points {

namespace {

Error row_error(std::size_t r, std::string_view what) {
    return Error::parse(fmt::format("points CSV: row {}: {}", r, what));
}

Result<std::size_t> find_column(const std::vector<std::string>& header, std::string_view column) {
    return io::header_column("points CSV", header, column);
}

// Unlike the depth of a pick, a coordinate has no NaN fallback: any field that does not parse ends
// the read with an error naming row, column and text.
Result<double> coordinate(const csv::Record& rec, std::size_t at, std::string_view name, std::size_t r) {
    if (at >= rec.fields.size()) return fail(row_error(r, fmt::format("missing {}", name)));
    std::string_view field = rec.fields[at];
    auto v = text::parse_number(io::trim_field(field));
    if (!v)
        return fail(Error::parse(
            fmt::format("points CSV: row {}: bad {} '{}': {}", r, name, field, text::number_error_text(v.error()))));
    return *v;
}

}  // namespace

Result<PointColumns> read_file(const std::filesystem::path& path, std::string_view x_column,
                               std::string_view y_column, std::string_view z_column) {
    VZ_ASSIGN_OR_RETURN(std::string bytes, text::read_text_file(path, "points CSV"));
    // Asks the reader to check each record as UTF-8, so invalid bytes are an error here, whereas
    // `read_picks` decodes its text first and turns the check off.
    csv::Reader reader(bytes, true);
    csv::Record rec;
    auto got = reader.next(rec);
    if (!got) return fail(io::csv_error("points CSV: bad header", got.error()));
    // The names are copied because `rec` is reused for the rows. For a file with no records the
    // list is empty, and the first column lookup reports that there is no header.
    const std::vector<std::string> header(rec.fields.begin(), rec.fields.end());
    VZ_ASSIGN_OR_RETURN(std::size_t xi, find_column(header, x_column));
    VZ_ASSIGN_OR_RETURN(std::size_t yi, find_column(header, y_column));
    VZ_ASSIGN_OR_RETURN(std::size_t zi, find_column(header, z_column));

    // A column that may become an attribute. While `live` holds, `values` has one number for each
    // point read so far, which keeps the two lists aligned by index.
    struct Column {
        std::size_t index;
        bool live = true;
        std::vector<double> values;
    };
    std::vector<Column> columns;
    // Starts with each column not chosen as a coordinate; whether it is numeric shows only as the
    // rows are read.
    for (std::size_t i = 0; i < header.size(); ++i)
        if (i != xi && i != yi && i != zi) columns.push_back(Column{i, true, {}});

    PointColumns out;
    for (std::size_t r = 0;; ++r) {
        got = reader.next(rec);
        if (!got) return fail(io::csv_error(fmt::format("points CSV: row {}", r), got.error()));
        if (!*got) break;
        VZ_ASSIGN_OR_RETURN(double x, coordinate(rec, xi, header[xi], r));
        VZ_ASSIGN_OR_RETURN(double y, coordinate(rec, yi, header[yi], r));
        VZ_ASSIGN_OR_RETURN(double z, coordinate(rec, zi, header[zi], r));
        out.points.push_back({x, y, z});
        for (auto& c : columns) {
            if (!c.live) continue;
            // Starting from an error means that a row without this field is treated like one whose
            // field does not parse.
            std::expected<double, text::NumberError> v = std::unexpected(text::NumberError::Empty);
            if (c.index < rec.fields.size()) v = text::parse_number(io::trim_field(rec.fields[c.index]));
            if (!v) {
                // One bad cell drops the whole column, as a gap would shift later values to the
                // wrong points. With cells 5, n/a, 7 the column ends at the second row, its memory
                // is given up and the 7 is not parsed.
                c.live = false;
                c.values = {};
                continue;
            }
            c.values.push_back(*v);
        }
    }
    // If two surviving columns share a name, the later one's values replace the earlier one's. A
    // file with a header and no rows keeps each extra column as an empty attribute.
    for (auto& c : columns)
        if (c.live) out.attributes.insert_or_assign(header[c.index], std::move(c.values));
    return out;
}

}  // namespace vz::csv_points
