/*
 * Splits LAS header lines into mnemonic, unit, value and description, and gathers them into a
 * `LasHeader`. The splitters work on views into the line, and text is copied into strings only
 * when a `LasField` is built. `HeaderReader::line` parses ~Parameter lines at once but holds ~Well
 * lines back until `finish` is given the version that picks their rule, so `finish` comes last,
 * after every line.
 */
#include "io/las_header.hpp"

#include <utility>

#include "io/las_rows.hpp"
#include "io/text.hpp"

namespace vz::las {

using rows::trim;
using rows::word_end;

std::string_view unit_after_dot(std::string_view rest) {
    // White space directly after the "." gives an empty unit: in "COMP. ANY OIL" the whole text is
    // left to the value.
    return rest.substr(0, static_cast<std::size_t>(word_end(rest.data(), rest.data() + rest.size()) - rest.data()));
}

std::optional<HeaderLine> header_line_v2(std::string_view line) {
    std::size_t dot = line.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    HeaderLine h;
    h.mnemonic = trim(line.substr(0, dot));
    std::string_view rest = line.substr(dot + 1);
    std::size_t colon = rest.rfind(':');
    // Cut before the unit is taken, so that in "DEPT.M:" the unit is "M" and not "M:".
    if (colon != std::string_view::npos) rest = rest.substr(0, colon);
    h.unit = unit_after_dot(rest);
    // The unit starts `rest`, so its size is also the offset of the value: "STRT.M 1670.0 : START"
    // gives "M", then "1670.0".
    h.value = trim(rest.substr(h.unit.size()));
    return h;
}

std::string_view line_description(std::string_view line) {
    const std::size_t colon = line.rfind(':');
    return colon == std::string_view::npos ? std::string_view() : trim(line.substr(colon + 1));
}

std::optional<LasField> header_field(std::string_view line) {
    if (const auto h = header_line_v2(line)) {
        // Searching only past the "." keeps a colon inside the mnemonic from being taken for the
        // one before the description.
        const std::string_view rest = line.substr(line.find('.') + 1);
        return LasField{std::string(h->mnemonic), std::string(h->unit), std::string(h->value),
                        std::string(line_description(rest))};
    }
    const std::size_t colon = line.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return LasField{std::string(trim(line.substr(0, colon))), {}, {}, std::string(trim(line.substr(colon + 1)))};
}

std::optional<LasField> header_field_v1(std::string_view line) {
    const std::size_t colon = line.find(':');
    const std::size_t dot = line.find('.');
    // `npos` is the largest value, so a line with a "." and no colon passes this test and is split
    // below.
    if (dot == std::string_view::npos || dot > colon) {
        if (colon == std::string_view::npos) return std::nullopt;
        return LasField{std::string(trim(line.substr(0, colon))), {}, std::string(trim(line.substr(colon + 1))), {}};
    }
    const std::string_view rest = line.substr(dot + 1);
    const std::string_view unit = unit_after_dot(rest);
    const std::string_view inner = rest.substr(unit.size());
    // "TIME. LOGGED : 12:30" splits at the first colon into the description "LOGGED" and the value
    // "12:30"; without a colon all the text is description.
    const std::size_t split = inner.find(':');
    const std::string_view described = split == std::string_view::npos ? inner : inner.substr(0, split);
    const std::string_view value = split == std::string_view::npos ? std::string_view() : inner.substr(split + 1);
    return LasField{std::string(trim(line.substr(0, dot))), std::string(unit), std::string(trim(value)),
                    std::string(trim(described))};
}

bool is_data_field(std::string_view mnemonic) {
    for (std::string_view m : {"STRT", "STOP", "STEP", "NULL"})
        if (text::iequals(mnemonic, m)) return true;
    return false;
}

void HeaderReader::line(char kind, std::string_view l) {
    if (kind == 'O') {
        if (!header_.other.empty()) header_.other += '\n';
        header_.other += l;
    } else if (kind == 'W') {
        // Which rule splits a ~Well line depends on the version, which a file
        // may state after it.
        well_lines_.emplace_back(l);
    } else if (kind == 'P') {
        if (auto field = header_field(l)) header_.parameter.push_back(std::move(*field));
    }
}

// Moves the gathered header out, so the reader is spent afterwards.
LasHeader HeaderReader::finish(double version) && {
    for (const std::string& l : well_lines_) {
        // A NaN version compares false here and so takes the 2.0 rule.
        auto field = version < 2.0 ? header_field_v1(l) : header_field(l);
        if (field && !is_data_field(field->mnemonic)) header_.well.push_back(std::move(*field));
    }
    return std::move(header_);
}

}  // namespace vz::las
