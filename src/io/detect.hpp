#pragma once
/// `FormatKind`: the exchange formats the readers handle, and detection of a
/// file's format from its opening bytes (first) or its extension (fallback).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "foundation/result.hpp"

namespace vz {

/// File-format enumeration. The ordinals (in declaration order) are part of
/// the Python interface: the formats read first keep 0..11, `Unknown`
/// among them, and formats added later come after it.
class FormatKind {
public:
    enum Value : std::uint8_t {
        Cps3Grid = 0,
        Cps3Lines = 1,
        IrapClassicGrid = 2,
        IrapClassicPoints = 3,
        EarthVisionGrid = 4,
        Las = 5,
        WellPath = 6,
        PetrelTops = 7,
        CrsMetaXml = 8,
        GeoJson = 9,
        CsvPoints = 10,
        Unknown = 11,
        IrapBinaryGrid = 12,
        ZmapGrid = 13,
    };

    /// The number of kinds (the largest ordinal plus one).
    static constexpr std::size_t kCount = 14;

    constexpr FormatKind(Value v = Unknown) : v_(v) {}  // NOLINT: implicit, like the enumerators
    constexpr operator Value() const { return v_; }     // NOLINT: switch-able

    /// Ordinal as the Python members convert to it.
    constexpr std::uint8_t ordinal() const { return v_; }

    /// The display text: the variant name ("Cps3Grid", ..., "Unknown").
    std::string_view name() const;

    /// The kind in words, for messages to users ("a LAS file", "an IRAP
    /// classic grid", ...; "a file of no format read here" for `Unknown`).
    std::string_view description() const;

    /// Classifies a file: reads at most its first 65,536 bytes (twice as
    /// many, and two, when they are UTF-16 text), sniffs them, and falls back
    /// to the extension. NUL and Ctrl-Z bytes after the end of the text are
    /// left out first, as the readers leave them out (`text::text_end`; when
    /// they run past the head, the rest of the file is looked at too). With
    /// `binary`, it receives whether the file holds binary data (`is_binary`
    /// of what was sniffed), which is then `Unknown`. Fails only with `Io`
    /// (open or read).
    static Result<FormatKind> detect(const std::filesystem::path& path, bool* binary = nullptr);

    /// Classification by content alone: an IRAP binary grid by its first
    /// record (`text::irap_binary_head`); otherwise the first 160 lines (ended by a line
    /// feed, a carriage return with one, or a lone carriage return) and the
    /// 512-byte head of the first 65,536 bytes; none when nothing decides. Text is
    /// taken as Latin-1 bytes, except that UTF-16 text (bytes holding a NUL
    /// that read as UTF-16, by their byte-order mark or, without one, in the
    /// byte order that gives ASCII characters to a quarter of the code units
    /// at least) is classified as the same text in UTF-8 without a
    /// byte-order mark. A ZMAP+ grid is known by its header line
    /// (`zmap::is_grid_header`) as the first line that is no comment.
    /// Other binary content (`is_binary`) is `Unknown` whatever the file is
    /// named.
    static std::optional<FormatKind> sniff(std::string_view bytes);

    /// True for bytes that are not text: they hold a NUL byte and are not
    /// UTF-16 text. UTF-16 text is read in the byte order of its byte-order
    /// mark, or without one in either order, and holds no U+0000, no control
    /// character other than tab, line feed, vertical tab, form feed and
    /// carriage return, and no unpaired surrogate (a code unit or pair cut
    /// off at the end of the bytes is not looked at).
    static bool is_binary(std::string_view bytes);

    /// True for bytes that `sniff` takes as UTF-16 text: they hold a NUL and
    /// read as UTF-16, by their byte-order mark or, without one, in the byte
    /// order that gives ASCII characters to a quarter of the code units at
    /// least.
    static bool is_utf16_text(std::string_view bytes);

    /// Classification by the file name's extension alone; never fails.
    static FormatKind from_extension(const std::filesystem::path& path);

    /// Fields of a CSV header line: split at ',', each trimmed, stripped of
    /// leading and trailing '"', ASCII-lower-cased.
    static std::vector<std::string> csv_header_tokens(std::string_view line);

    /// A field "x"/"easting", one "y"/"northing" and one "z"/"depth"/"tvd".
    static bool csv_header_has_xyz(const std::vector<std::string>& tokens);

    /// First token exactly "-996", second an unsigned decimal below 2^64.
    static bool looks_like_irap_grid(std::string_view line);

    /// At least three of the first four tokens (split at white space and ',')
    /// are numbers.
    static bool looks_like_xyz(std::string_view line);

private:
    /// `sniff` on text known to be no UTF-16 and no binary.
    static std::optional<FormatKind> sniff_text(std::string_view text);

    Value v_;
};

}  // namespace vz

/// Formats a `FormatKind` as its display text.
template <>
struct fmt::formatter<vz::FormatKind> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(vz::FormatKind k, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(k.name(), ctx);
    }
};
