#include "io/petrel_tops.hpp"

#include <cmath>

#include "io/text.hpp"

namespace vz::petrel_tops {

std::span<const std::string_view> Tokenizer::split(std::string_view line) {
    // The tokens are at most the line's bytes: written into room made
    // first, their views stay put.
    text::resize_unset(text_, line.size());
    char* out = text_.data();
    tokens_.clear();
    const char* start = out;
    bool quoted = false;
    for (const char c : line) {
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && text::is_space(c)) {
            if (out != start) tokens_.emplace_back(start, static_cast<std::size_t>(out - start));
            start = out;
        } else {
            *out++ = c;
        }
    }
    if (out != start) tokens_.emplace_back(start, static_cast<std::size_t>(out - start));
    return tokens_;
}

std::vector<std::string> tokenize(std::string_view line) {
    Tokenizer tokenizer;
    const auto tokens = tokenizer.split(line);
    return {tokens.begin(), tokens.end()};
}

Result<std::vector<PetrelTopRow>> read_file(const std::filesystem::path& path) {
    VZ_ASSIGN_OR_RETURN(std::string bytes, text::read_text_file(path, "Petrel well tops"));
    std::vector<PetrelTopRow> out;
    bool in_body = false;
    text::Lines lines(bytes);
    Tokenizer tokenizer;
    std::string_view raw;
    while (lines.next(raw)) {
        std::string_view l = text::trim(raw);
        if (text::iequals(l, "END HEADER")) {
            in_body = true;
            continue;
        }
        if (!in_body || l.empty() || l.front() == '#') continue;
        const auto toks = tokenizer.split(l);
        if (toks.size() < 11) continue;
        auto md = text::parse_number(toks[6]);
        // -999 is the export's null depth: no pick. A depth that is no finite
        // number is kept, for the loader to leave out and tell.
        if (!md || std::fabs(*md - (-999.0)) <= 1e-6) continue;
        out.push_back(PetrelTopRow{text::decode_latin1(toks[10]), text::decode_latin1(toks[9]),
                                   text::decode_latin1(toks[8]), *md});
    }
    return out;
}

}  // namespace vz::petrel_tops
