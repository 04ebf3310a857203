#pragma once
/// Petrel well-tops export reader: one pick per line after "END HEADER",
/// columns at fixed positions (well 10, surface 9, kind 8, md 6).

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.hpp"

namespace vz::petrel_tops {

/// One pick: well name, top (surface) name, pick kind, md (NaN or infinite
/// as written: the loader leaves such picks out and tells them).
struct PetrelTopRow {
    std::string well;
    std::string surface;
    std::string kind;
    double md = 0.0;
    bool operator==(const PetrelTopRow&) const = default;
};

/// Reads the picks in file order (possibly none). Only `Io` can fail;
/// malformed lines, and picks at the null depth -999, are skipped.
Result<std::vector<PetrelTopRow>> read_file(const std::filesystem::path& path);

/// Tokens of a pick line: white space separates outside double quotes; a
/// quote toggles quoting and belongs to no token; no empty tokens.
std::vector<std::string> tokenize(std::string_view line);

/// `tokenize` line after line in storage kept from one line to the next:
/// a file's lines are split without a string made for each token.
class Tokenizer {
public:
    /// The tokens of `line` as `tokenize` gives them, valid until the next
    /// call.
    std::span<const std::string_view> split(std::string_view line);

private:
    std::string text_;  // the tokens one after the other, quotes left out
    std::vector<std::string_view> tokens_;
};

}  // namespace vz::petrel_tops
