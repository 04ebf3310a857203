#pragma once
/// The header lines of a LAS file: "MNEM.UNIT  value : description" in the
/// ~Version, ~Well, ~Curve and ~Parameter sections, split into their parts,
/// and the header a read keeps (`LasHeader`): the ~Well and ~Parameter
/// fields and the ~Other text. Lines are the decoded text's (UTF-8),
/// trimmed.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/las_header.hpp"

namespace vz::las {

/// The parts of a header line, as views into it.
struct HeaderLine {
    std::string_view mnemonic;
    std::string_view unit;
    std::string_view value;
};

/// The unit of a header or curve line from the text after its "." (`rest`):
/// the text directly after the "." up to white space (a no-break space
/// included).
std::string_view unit_after_dot(std::string_view rest);

/// "MNEM.UNIT  value : description": the mnemonic before the first ".", the
/// unit directly after it up to white space, the value up to the last ":";
/// none without a ".".
std::optional<HeaderLine> header_line_v2(std::string_view line);

/// The description of a header or curve line: the text after its last ":",
/// trimmed; empty without one.
std::string_view line_description(std::string_view line);

/// One line of a ~Well or ~Parameter section as a field: `header_line_v2`'s
/// parts and the description after the last ":" that follows the ".", each
/// trimmed. A line without "." but with a ":" is a field without unit whose
/// mnemonic is the text before that ":" ("HOLE NUMBER :hole"); a line with
/// neither is none.
std::optional<LasField> header_field(std::string_view line);

/// A ~Well line of LAS 1.x, which writes "MNEM.UNIT description : value":
/// the description up to the first ":" after the unit, the value after it
/// (a time such as 12:30 keeps its colon); a line without "." before its
/// first ":" is "MNEM : value".
std::optional<LasField> header_field_v1(std::string_view line);

/// Whether a ~Well mnemonic describes the file's own data (STRT, STOP, STEP,
/// NULL, ASCII case ignored): such fields are not kept in a `LasHeader`.
bool is_data_field(std::string_view mnemonic);

/// The header of a file read (its `LasHeader`), line by line: the fields of
/// its ~Well sections but the data fields (`is_data_field`), those of its
/// ~Parameter sections, and the lines of its ~Other sections. LAS 1.x
/// places a ~Well field's value after its colon ("COMP. COMPANY: ANY OIL
/// LTD."): in files whose VERS is below 2.0 those lines are read by
/// `header_field_v1`.
class HeaderReader {
public:
    /// Adds one line (not a "#" comment) of the section `kind`: 'W' for
    /// ~Well, 'P' for ~Parameter, 'O' for ~Other; others are passed over.
    void line(char kind, std::string_view line);
    /// The header, the ~Well lines read by the rule of `version`, the file's
    /// VERS (NaN when it has none: read as 2.0).
    LasHeader finish(double version) &&;

private:
    LasHeader header_;
    std::vector<std::string> well_lines_;
};

}  // namespace vz::las
