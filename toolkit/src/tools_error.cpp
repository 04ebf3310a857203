/*
 * Builds the toolkit's error values and the texts they carry. Each message passes through
 * escape_control in the ToolsError constructor, whichever factory made it, and paths are escaped
 * the same way before being quoted. Readers hand their failures to in_file, which adds the
 * operation and path, or replaces the message when the file turns out to be empty.
 */
#include "tools_error.hpp"

#include <cstring>
#include <string_view>

namespace vz {

const char* tools_error_kind_name(ToolsErrorKind kind) {
    switch (kind) {
        case ToolsErrorKind::EmptyInput: return "EmptyInput";
        case ToolsErrorKind::InvalidGeometry: return "InvalidGeometry";
        case ToolsErrorKind::InvalidArgument: return "InvalidArgument";
        case ToolsErrorKind::Io: return "Io";
        case ToolsErrorKind::Parse: return "Parse";
        case ToolsErrorKind::NotFound: return "NotFound";
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return "?";
}

namespace {

// The length of the control character at `s[i]` in its UTF-8 form (1 for a
// C0 control or DEL, 2 for a C1 control), 0 for anything else.
std::size_t control_at(std::string_view s, std::size_t i) {
    // Plain char may be signed; without the cast, bytes from 0x80 up could compare as below 0x20
    // and be taken for controls.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return 1;
    // The bounds check keeps a lone 0xC2 at the end of the text from being read past; it counts as
    // ordinary.
    if (c == 0xC2 && i + 1 < s.size()) {
        const auto next = static_cast<unsigned char>(s[i + 1]);
        if (next >= 0x80 && next <= 0x9F) return 2;
    }
    return 0;
}

}  // namespace

std::string escape_control(std::string text) {
    std::size_t i = 0;
    while (i < text.size() && control_at(text, i) == 0) ++i;
    // Text without controls is returned without building a second string.
    if (i == text.size()) return text;
    static constexpr char kHex[] = "0123456789abcdef";
    // The prefix already scanned is copied whole, and the loop goes on from the first control.
    std::string out(text, 0, i);
    out.reserve(text.size() + 8);
    while (i < text.size()) {
        const std::size_t len = control_at(text, i);
        if (len == 0) {
            out += text[i++];
            continue;
        }
        // A C1 control is U+0080..U+009F: its code is the second byte.
        const auto code = static_cast<unsigned char>(text[i + len - 1]);
        // The C1 pair C2 85 becomes \x85, and the single byte 1B becomes \x1b.
        switch (code) {
            case '\0': out += "\\0"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default:
                out += "\\x";
                out += kHex[code >> 4];
                out += kHex[code & 0xF];
        }
        // Skips both bytes of a C1 control, so its second byte is not copied as well.
        i += len;
    }
    return out;
}

// Escaping text that is already escaped changes nothing, because the escapes are visible ASCII and
// backslashes are kept. Messages can therefore be wrapped and rebuilt, as in_file does.
ToolsError::ToolsError(ToolsErrorKind kind, std::string message)
    : kind_(kind), message_(escape_control(std::move(message))) {}

std::string os_error_text(int err) {
    char buf[256];
    // GNU strerror_r may return a static string instead of filling buf.
    const char* text = strerror_r(err, buf, sizeof buf);
    return std::string(text) + " (os error " + std::to_string(err) + ")";
}

std::string display_path(const std::filesystem::path& path) { return escape_control(path.native()); }

// For errno 2 on a.txt this gives a text like "'a.txt': No such file or directory (os error 2)".
std::string os_error_text(int err, const std::filesystem::path& path) {
    // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict) about an
    // overlap that cannot happen in `"'" + std::string&&`.
    std::string text = "'";
    text += display_path(path);
    text += "': ";
    text += os_error_text(err);
    return text;
}

ToolsError ToolsError::io_errno(int err, const std::filesystem::path& path) { return io(os_error_text(err, path)); }

bool is_empty_file(const std::filesystem::path& path) {
    // A NUL would end the name the system sees: such a path names no file.
    if (path.native().find('\0') != std::string::npos) return false;
    std::error_code ec;
    // The error_code overloads don't throw on a file-system error. A missing file, a directory or
    // a failed size query gives false, so "empty" is reported only when the size was really read
    // as 0.
    return std::filesystem::is_regular_file(path, ec) && std::filesystem::file_size(path, ec) == 0 && !ec;
}

std::string in_file_message(std::string_view op, const std::filesystem::path& path, std::string_view message) {
    std::string shown = "'";
    shown += display_path(path);
    shown += "'";
    // Compares with the quoted, escaped form, since that is how a path appears inside a stored
    // message. A path mentioned without quotes doesn't count, and the prefix is still added.
    if (message.find(shown) != std::string_view::npos) return std::string(message);
    std::string text(op);
    text += ": ";
    text += shown;
    text += ": ";
    text += message;
    return text;
}

std::string empty_file_message(std::string_view op, const std::filesystem::path& path) {
    std::string text(op);
    text += ": '";
    text += display_path(path);
    text += "' is empty";
    return text;
}

ToolsError in_file(ToolsError error, std::string_view op, const std::filesystem::path& path) {
    // Comes before the empty-file test, so an I/O failure is never reworded as a parse error.
    if (error.kind() == ToolsErrorKind::Io) return error;
    // Looks at the file again at this point, after the failure, and drops the original kind and
    // message if it has no bytes.
    if (is_empty_file(path)) return ToolsError::parse(empty_file_message(op, path));
    return ToolsError(error.kind(), in_file_message(op, path, error.message()));
}

std::string ToolsError::display() const {
    const char* prefix = "";
    switch (kind_) {
        case ToolsErrorKind::EmptyInput: prefix = "empty input: "; break;
        case ToolsErrorKind::InvalidGeometry: prefix = "invalid geometry: "; break;
        case ToolsErrorKind::InvalidArgument: prefix = "invalid argument: "; break;
        case ToolsErrorKind::Io: prefix = "I/O error: "; break;
        case ToolsErrorKind::Parse: prefix = "parse error: "; break;
        case ToolsErrorKind::NotFound: prefix = "not found: "; break;
    }
    return prefix + message_;
}

// For example, Parse with the message "bad header" reads Parse(bad header).
std::string ToolsError::debug() const {
    return std::string(tools_error_kind_name(kind_)) + "(" + message_ + ")";
}

}  // namespace vz
