/*
 * Pulls the name of a coordinate reference system out of a small text file by substring search.
 * `read_crs_label` tries two element forms, then two attribute forms, and cleans up the first hit.
 * The searches run on a lower-cased copy but return views into the caller's text, which must
 * therefore outlive them.
 */
#include "io/crsmeta.hpp"

#include <fmt/format.h>

#include "io/text.hpp"

namespace vz::crsmeta {

namespace {

// Changes ASCII letters only, one byte for one byte, so an offset found in the copy is valid in
// the original text.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

}  // namespace

// In `<label>Abc</label>` the content starts at 7 and the closing tag at 10, giving `Abc`. An
// element with nothing between its tags gives an empty view, not none.
std::optional<std::string_view> element_text(std::string_view text, std::string_view tag) {
    std::string low = lower(text);
    std::string open = fmt::format("<{}>", tag), close = fmt::format("</{}>", tag);
    std::size_t b = low.find(open);
    if (b == std::string::npos) return std::nullopt;
    b += open.size();
    std::size_t e = low.find(close, b);
    if (e == std::string::npos) return std::nullopt;
    return text.substr(b, e - b);
}

std::optional<std::string_view> attribute_value(std::string_view text, std::string_view name) {
    std::string low = lower(text);
    // The whole text is searched for the double-quoted form first, so that form wins even over a
    // single-quoted one that stands earlier.
    for (char q : {'"', '\''}) {
        std::string key = fmt::format("{}={}", name, q);
        std::size_t b = low.find(key);
        if (b == std::string::npos) continue;
        b += key.size();
        std::size_t e = low.find(q, b);
        // Only the first occurrence for each quote character is examined; if it is empty or
        // unclosed, the search goes on to the other quote character.
        if (e == std::string::npos || e == b) continue;
        return text.substr(b, e - b);
    }
    return std::nullopt;
}

std::string unescape_entities(std::string_view s) {
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    out.reserve(s.size());
    // Replaced text is not scanned again, so `&amp;lt;` becomes `&lt;` and not `<`. An ampersand
    // that starts none of the five entities is copied as it is.
    for (std::size_t i = 0; i < s.size();) {
        bool replaced = false;
        if (s[i] == '&') {
            for (const auto& [ent, ch] : kEntities)
                if (s.substr(i, ent.size()) == ent) {
                    out.push_back(ch);
                    i += ent.size();
                    replaced = true;
                    break;
                }
        }
        if (!replaced) out.push_back(s[i++]);
    }
    return out;
}

Result<std::string> read_crs_label(const std::filesystem::path& path) {
    VZ_ASSIGN_OR_RETURN(std::string bytes, text::read_text_file(path, "crsmeta"));
    // The next form is tried only when the one before is absent. An element that is present but
    // blank ends the search and leads to the error below.
    std::optional<std::string_view> found = element_text(bytes, "label");
    if (!found) found = element_text(bytes, "crs");
    if (!found) found = attribute_value(bytes, "label");
    if (!found) found = attribute_value(bytes, "name");
    std::string_view label = found ? text::trim(*found) : std::string_view{};
    if (label.empty())
        return fail(Error::parse(fmt::format("crsmeta '{}': no CRS label found", text::display_path(path))));
    // Entities are replaced after trimming, so the label is cut at its outer white space while it
    // is still a view into `bytes`.
    return unescape_entities(text::decode_latin1(label));
}

}  // namespace vz::crsmeta
