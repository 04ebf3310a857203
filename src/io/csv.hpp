#pragma once
/// Headered comma-separated files: the CSV record reader, the tops CSV reader
/// (formation picks and contacts for the loaders) and the points CSV reader.
///
/// Dialect: fields separated by ',' (';' where a reader says so); the first
/// record is the header; a field
/// may be enclosed in double quotes, "" inside standing for one quote;
/// fields are not trimmed; records end at '\n', '\r' or "\r\n"; blank lines
/// are no records; every record has as many fields as the header.

#include <cstddef>
#include <deque>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/result.hpp"
#include "io/point_columns.hpp"

namespace vz::csv {

/// A failure of the record reader: its kind and its text.
struct CsvError {
    enum class Kind { Io, FieldCount, Utf8 };
    Kind kind;
    std::string text;  // for Io: the operating system's error
};

/// One record: its fields (views valid until the next read).
struct Record {
    std::vector<std::string_view> fields;
    std::deque<std::string> unescaped;  // storage of quoted fields with "" inside
};

/// Reads records from a buffer.
class Reader {
public:
    /// `validate_utf8`: every record must be valid UTF-8. `separator` parts
    /// the fields.
    Reader(std::string_view data, bool validate_utf8, char separator = ',')
        : data_(data), utf8_(validate_utf8), sep_(separator) {}

    /// The next record into `rec`; false at the end of the data. A record
    /// whose field count differs from the first record's, or that is not
    /// valid UTF-8 when asked, fails.
    std::expected<bool, CsvError> next(Record& rec);

private:
    std::string_view data_;
    std::size_t pos_ = 0;
    bool utf8_;
    char sep_;
    std::size_t width_ = 0;
    bool have_width_ = false;
};

}  // namespace vz::csv

namespace vz::io {

/// A record-reader failure with its context: `Io` for an input/output
/// failure (context dropped), else `Parse` "{context}: {text}".
Error csv_error(std::string_view context, const csv::CsvError& e);

}  // namespace vz::io

namespace vz::tops_csv {

/// One pick of a tops CSV file, its texts as written.
struct Pick {
    /// The well and bore cells; empty where the file has no such column.
    std::string well;
    std::string bore;
    std::string name;
    /// The kind cell ("top", "contact", ...); empty without a kind column.
    std::string kind;
    /// The depth; NaN for an empty cell (a pick without a depth).
    double md = 0.0;
    /// The data record it comes from, counted from 0.
    std::size_t row = 0;
};

/// The picks of a tops CSV file, in file order.
struct Table {
    std::vector<Pick> picks;
    /// The file names a column for each pick's well, bore, kind.
    bool has_well = false;
    bool has_bore = false;
    bool has_kind = false;
    /// The field separator found.
    char separator = ',';
};

/// Reads a tops CSV file: a header naming the columns `name` and `md`, and
/// optionally `well`, `bore` and `kind`, each in any ASCII letter case with
/// blanks around it; the fields are separated by ',' or by ';' (the one
/// whose header fields hold `name` and `md`; ',' where both do), and a file
/// separated by ';' may write its depths with a decimal comma. A depth cell
/// is read trimmed; an empty one is NaN. The file is decoded as Latin-1
/// first. `Io`; `Parse` "tops CSV: bad header: {}", "tops CSV: row {}:
/// {}", "tops CSV: row {}: bad md '{}': {}"; `NotFound` "tops CSV: column
/// '{}' (the header holds '{}', '{}', ...)".
Result<Table> read_picks(const std::filesystem::path& path);

/// Index of the first header field exactly equal to `column`, or `NotFound`
/// "tops CSV: column '{}' (the header holds '{}', '{}', ...)": the first 20
/// fields of the header, then how many more it has.
Result<std::size_t> column_index(const std::vector<std::string_view>& header, std::string_view column);

}  // namespace vz::tops_csv

namespace vz::csv_points {

/// Points from the x, y and z columns (named exactly) and every other column
/// whose every field is a number as an attribute, in header order. `Io`;
/// `NotFound` "points CSV: column '{}' (the header holds '{}', ...)" (as
/// `tops_csv::column_index` lists them); `Parse` "points CSV: bad header:
/// {}", "points CSV: row {}: {}", "points CSV: row {}: missing {}",
/// "points CSV: row {}: bad {} '{}': {}". Rows count data records from 0.
Result<PointColumns> read_file(const std::filesystem::path& path, std::string_view x_column,
                               std::string_view y_column, std::string_view z_column);

}  // namespace vz::csv_points
