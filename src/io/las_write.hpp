#pragma once
/// The LAS 2.0 writer: a bore's logs as one file that LAS readers read back
/// to the same curves, values and header.
///
/// The file holds, in this order:
/// - ~Version: VERS 2.0, WRAP NO;
/// - ~Well: STRT, STOP and STEP of the rows in the project's length unit
///   ("M" or "F"; STEP the rows' one regular step, else 0), NULL, then the
///   ~Well fields the bore keeps (`LasHeader`), WELL holding the well's
///   identifier (a WELL line of its own after NULL where none is kept);
/// - ~Curve: DEPT in the project's unit, then each log with its unit and
///   description;
/// - ~Parameter and ~Other where the bore keeps them;
/// - ~A: one row per depth of the logs' `LogTable` (the union of their
///   depths, a depth a log repeats written as often as it is held), the
///   depth first; NULL where a log has no sample or holds NaN. Values are
///   written in the shortest form that reads back to the same double
///   (`put_num_compact`: 1e300 and 1e-300 in exponent form), infinities as
///   "inf" and "-inf".
///
/// NULL is -999.25, unless a value (depths included) lies within 1e-10 of
/// it (the distance at which readers take a value for the null):
/// -9999.25, -99999.25 and so on, the first that no value comes near.
///
/// A curve's mnemonic is written as it is unless LAS cannot hold it: a "."
/// would end it early and a ":" starts the description, so both become
/// "_"; white space at its ends is trimmed, an empty one is "UNKNOWN", a
/// "#" or "~" at its start (a comment or a section line) takes "_" before
/// it; and two curves of one name (ASCII case aside, the depth's DEPT
/// among them) would be read as one name numbered by the reader, so a
/// repeat takes "_2", "_3", ... (so the loader's "GR:2" is written as
/// "GR_2"). A unit holds no white space, which ends it: white space in a
/// unit becomes "_". Each such change is told in the warnings returned.
/// The text is UTF-8, with a byte-order mark when it holds any byte beyond
/// ASCII, by which readers tell UTF-8 from Latin-1.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/units.hpp"
#include "core/well.hpp"
#include "foundation/result.hpp"

namespace vz::las {

/// The file `write_bore` writes, and what it tells.
struct LasText {
    std::string text;
    /// "save_las: ..." sentences: curves renamed, units changed, logs
    /// placed by depth because their MDs did not ascend, a NULL other than
    /// -999.25.
    std::vector<std::string> warnings;
};

/// The LAS 2.0 text of `bore`'s logs: all of them in bore order, or those
/// `mnemonics` names (ASCII case ignored, in the order given). `where`
/// names the well and bore in messages ("well 'W'", "well 'W' bore 'B'").
/// Refused: `NotFound` "save_las: {where} has no log '{}'"; `Parse`
/// "save_las: log '{}' is named twice"; `Unsupported` "save_las: {where} has
/// no log to write" when there is none (an empty bore, an empty list), and
/// "save_las: {where}: the logs to write hold no sample" when they are empty;
/// `OutOfRange` for a log with a NaN or infinite MD (`make_log_table`).
Result<LasText> bore_text(const Sidetrack& bore, std::string_view well_id, LengthUnit unit,
                          const std::optional<std::vector<std::string>>& mnemonics);

/// `bore_text` written to `path` atomically (`text::write_file_atomically`:
/// a refused or failed save leaves whatever `path` held). Returns the
/// warnings; `Io` naming the file when it cannot be written.
Result<std::vector<std::string>> write_bore(const std::filesystem::path& path, const Sidetrack& bore,
                                            std::string_view well_id, LengthUnit unit,
                                            const std::optional<std::vector<std::string>>& mnemonics);

}  // namespace vz::las
