#include "io/grid_text_values.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace vz::grid_text {

std::optional<Head> read_head(const text::InputFile& file) {
    const auto end = text::single_byte_text_end(file);
    if (!end) return std::nullopt;
    Head head{std::string(static_cast<std::size_t>(std::min<std::uint64_t>(*end, std::uint64_t{1} << 16)), '\0'),
              *end};
    const auto got = file.read_at(0, head.text.data(), head.text.size());
    if (!got || *got != head.text.size() || head.text.find('\0') != std::string::npos) return std::nullopt;
    return head;
}

namespace detail {

namespace {

constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();

/// The end of the token starting at `p`.
const char* token_end(const char* p, const char* end) {
    while (p != end && !text::is_space(*p)) ++p;
    return p;
}

/// The line end after `p` (or the text's end): where a comment line stops.
const char* line_end(const char* p, const char* end) {
    const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    return nl ? static_cast<const char*>(nl) : end;
}

/// Counts the numbers from `p` on, passing over other tokens (and, with
/// `comment_lines`, their lines as the values' loop does).
std::uint64_t count_numbers(const char* p, const char* end, bool comment_lines) {
    std::uint64_t n = 0;
    while (p != end) {
        std::size_t taken = 0;
        p = text::take_numbers(p, end, kAll, taken, [](double) {});
        n += taken;
        if (p == end) break;
        const char* e = token_end(p, end);
        if (text::parse_number(std::string_view(p, static_cast<std::size_t>(e - p)))) {
            ++n;
        } else if (comment_lines && (*p == '+' || *p == '!')) {
            e = line_end(p, end);
        }
        p = e;
    }
    return n;
}

}  // namespace

void parse_block(Worker& w, Result<parallel_text::Block> block, const Rules& rules) {
    w.numbers = w.after = 0;
    w.bad = false;
    w.token.clear();
    w.nul = std::string::npos;
    w.io.reset();
    if (!block) {
        w.io = std::move(block).error();
        return;
    }
    w.nul = block->nul;
    const std::string_view text = block->text;
    const char* p = text.data();
    const char* const end = p + text.size();
    // A block of n bytes holds at most (n + 1) / 2 tokens. The values of
    // the block before are not kept: a larger buffer is taken without
    // copying them, and only the part written is ever touched.
    if (rules.store) {
        w.values.clear();
        w.values.resize((text.size() + 1) / 2);
    }
    double* const out = w.values.data();
    std::size_t k = 0;
    while (p != end) {
        std::size_t taken = 0;
        if (rules.store) {
            p = text::take_numbers(p, end, kAll, taken, [&](double v) { out[k++] = v; });
        } else {
            p = text::take_numbers(p, end, kAll, taken, [](double) {});
            k += taken;
        }
        if (p == end) break;
        // A token the fast loop leaves: the full rules ("+5"), a comment
        // line, or a bad token.
        const char* e = token_end(p, end);
        const std::string_view token(p, static_cast<std::size_t>(e - p));
        if (const auto v = text::parse_number(token)) {
            if (rules.store) out[k] = *v;
            ++k;
        } else if (rules.comment_lines && (*p == '+' || *p == '!')) {
            e = line_end(p, end);
        } else {
            w.bad = true;
            w.token.assign(token);
            if (rules.count_surplus) w.after = count_numbers(e, end, rules.comment_lines);
            break;
        }
        p = e;
    }
    w.numbers = k;
}

}  // namespace detail
}  // namespace vz::grid_text
