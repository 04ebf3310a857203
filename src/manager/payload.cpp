/*
 * Holds the non-inline half of the element payload codec: size accounting and validity checks for
 * encoding, and bounds-checked reads for decoding. On the encoding side the size pass records the
 * first failure and keeps counting; `encode_into` looks at that failure before it asks for memory,
 * so the write pass repeats none of these checks. On the decoding side the reads go through
 * `take`, which owns the bounds check and the cursor, and larger reads are built from smaller
 * ones. Reads must follow the order in which the fields were written, because the bytes carry no
 * field names. A failed read may leave the cursor past the parts already consumed, so a reader is
 * not resumed after an error.
 */
#include "manager/payload.hpp"
#include "foundation/memory.hpp"
#include "utf8.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <limits>

namespace vz::payload {

namespace {

// Shared by `take` and the bulk reads that test the length up front, so a cut payload gives the
// same message whichever check meets it first.
constexpr std::string_view kEof = "io error: unexpected end of file";
constexpr std::string_view kMismatch = "data and dimension must match in size";

/// True when the product of the non-zero axis lengths fits a signed 64-bit
/// integer and the product of all of them equals `count`.
bool shape_matches(std::span<const std::uint64_t> dims, std::uint64_t count) {
    // Both encoder and decoder apply this signed bound, so a shape refused when reading is refused
    // when writing too.
    constexpr std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    std::uint64_t nonzero = 1;
    bool any_zero = false;
    for (std::uint64_t d : dims) {
        if (d == 0) {
            any_zero = true;
            continue;
        }
        // Dividing first keeps the product from wrapping; d is non-zero here. For {3, 4} the
        // product goes 1, 3, 12 and matches a count of 12. For {0, 2^63} the quotient is 0, so the
        // shape is refused even with a count of 0.
        if (nonzero > limit / d) return false;
        nonzero *= d;
    }
    return (any_zero ? 0 : nonzero) == count;
}

}  // namespace

Error deserialize_error(std::string_view detail) { return Error::parse(fmt::format("deserialize: {}", detail)); }

Error deserialize_error(const Error& rebuild) { return deserialize_error(rebuild.display()); }

Error serialize_error(std::string_view detail) { return Error::parse(fmt::format("serialize: {}", detail)); }

std::optional<std::string> utf8_error(std::string_view text) {
    const auto fault = utf8::first_fault(text);
    if (!fault) return std::nullopt;
    if (fault->incomplete) return fmt::format("incomplete utf-8 byte sequence from index {}", fault->index);
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", fault->valid_len, fault->index);
}

// ---------------------------------------------------------------- encoding

void Sizer::text(std::string_view s) {
    // The length grows even for a bad text; "abc" adds 8 + 3 = 11 bytes.
    n_ += 8 + s.size();
    if (!failure_) {
        // Only the first problem is kept, so later texts skip the UTF-8 scan once a failure is
        // noted.
        if (auto bad = utf8_error(s)) failure_ = fmt::format("string is not valid utf8: {}", *bad);
    }
}

void Sizer::text_list(std::span<const std::string> v) {
    n_ += 8;
    // Each text adds its own length prefix: {"a", "bc"} comes to 8 + 9 + 10 = 27 bytes.
    for (const auto& s : v) text(s);
}

void Sizer::grid(std::span<const double> values, std::uint64_t dim0, std::uint64_t dim1) {
    // The 25 is one version byte plus three u64 values: two axes and the count. A 2 x 3 grid takes
    // 25 + 48 = 73 bytes. It must stay in step with `Writer::grid`, or `encode_into` reports that
    // the passes disagree.
    n_ += 25 + 8 * values.size();
    const std::uint64_t dims[] = {dim0, dim1};
    if (!failure_ && !shape_matches(dims, values.size())) failure_ = std::string(kMismatch);
}

void Writer::put_f64s(std::span<const double> v) {
    if constexpr (std::endian::native == std::endian::little) {
        put(v.data(), v.size() * sizeof(double));
    } else {
        for (double d : v) f64(d);
    }
}

// ---------------------------------------------------------------- decoding

Result<std::span<const std::uint8_t>> Reader::take(std::size_t n) {
    // Compared with the bytes left rather than as pos_ + n, which could wrap for a huge n. On
    // failure the cursor stays where it was.
    if (n > remaining()) return fail(deserialize_error(kEof));
    // A view into the payload, not a copy, so it lasts only as long as those bytes do.
    auto s = data_.subspan(pos_, n);
    pos_ += n;
    return s;
}

namespace {

template <class U>
U load_le(std::span<const std::uint8_t> b) {
    U v;
    // Fields are packed without padding, so a value can start at an unaligned address; copying the
    // bytes avoids an unaligned load. The caller passes at least sizeof(U) bytes.
    std::memcpy(&v, b.data(), sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
    return v;
}

}  // namespace

Result<std::uint8_t> Reader::u8() {
    VZ_ASSIGN_OR_RETURN(auto b, take(1));
    return b[0];
}

Result<std::uint32_t> Reader::u32() {
    VZ_ASSIGN_OR_RETURN(auto b, take(4));
    return load_le<std::uint32_t>(b);
}

Result<std::int32_t> Reader::i32() {
    VZ_ASSIGN_OR_RETURN(auto b, take(4));
    // The cast keeps the two's complement bits: FF FF FF FF reads as -1.
    return static_cast<std::int32_t>(load_le<std::uint32_t>(b));
}

Result<std::uint64_t> Reader::u64() {
    VZ_ASSIGN_OR_RETURN(auto b, take(8));
    return load_le<std::uint64_t>(b);
}

Result<double> Reader::f64() {
    VZ_ASSIGN_OR_RETURN(auto b, take(8));
    return std::bit_cast<double>(load_le<std::uint64_t>(b));
}

Result<bool> Reader::boolean() {
    VZ_ASSIGN_OR_RETURN(auto b, u8());
    if (b > 1) return fail(deserialize_error(fmt::format("invalid u8 while decoding bool, expected 0 or 1, found {}", b)));
    return b == 1;
}

// Accepts the same two bytes as `boolean`; only the error text differs.
Result<bool> Reader::tag() {
    VZ_ASSIGN_OR_RETURN(auto b, u8());
    if (b > 1) return fail(deserialize_error(fmt::format("tag for enum is not valid, found {}", b)));
    return b == 1;
}

Result<std::uint32_t> Reader::variant(std::uint32_t variants) {
    VZ_ASSIGN_OR_RETURN(auto i, u32());
    // `variants` is a count, so with 3 variants the indices 0, 1 and 2 pass.
    if (i >= variants) {
        return fail(deserialize_error(
            fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < {}", i, variants)));
    }
    return i;
}

Result<std::string> Reader::text() {
    VZ_ASSIGN_OR_RETURN(auto n, u64());
    // Said as the other reads past the end say it, with what the text
    // claimed: a damaged length or a cut payload.
    if (n > remaining())
        return fail(deserialize_error(
            fmt::format("io error: unexpected end of file (a text of {} bytes, {} left)", n, remaining())));
    // n is at most remaining() here, so narrowing it to size_t loses nothing.
    VZ_ASSIGN_OR_RETURN(auto b, take(static_cast<std::size_t>(n)));
    std::string s(reinterpret_cast<const char*>(b.data()), b.size());
    if (auto bad = utf8_error(s)) return fail(deserialize_error(fmt::format("string is not valid utf8: {}", *bad)));
    return s;
}

Result<void> Reader::f64s_into(std::span<double> out) {
    VZ_ASSIGN_OR_RETURN(auto b, take(out.size() * 8));
    if constexpr (std::endian::native == std::endian::little) {
        // An empty span may have a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (!out.empty()) std::memcpy(out.data(), b.data(), b.size());
    } else {
        for (std::size_t k = 0; k < out.size(); ++k) {
            out[k] = std::bit_cast<double>(load_le<std::uint64_t>(b.subspan(8 * k, 8)));
        }
    }
    return {};
}

Result<std::vector<double>> Reader::f64s(std::uint64_t n) {
    // Reading n values one by one would fail at the end of the bytes when
    // fewer remain, so the same failure is given before anything is
    // reserved.
    if (n > remaining() / 8) return fail(deserialize_error(kEof));
    std::vector<double> v = large_zeros(static_cast<std::size_t>(n));
    VZ_TRY(f64s_into(v));
    return v;
}

Result<std::vector<std::array<double, 3>>> Reader::f64_triples() {
    VZ_ASSIGN_OR_RETURN(auto n, count());
    // Dividing the bytes left avoids overflow in 24 * n. With 50 bytes left, 2 triples pass and 3
    // fail before the vector is allocated.
    if (n > remaining() / 24) return fail(deserialize_error(kEof));
    std::vector<std::array<double, 3>> out(static_cast<std::size_t>(n));
    // The triples are filled as one flat run of doubles, which needs arrays without padding.
    static_assert(sizeof(std::array<double, 3>) == 3 * sizeof(double));
    VZ_TRY(f64s_into(std::span<double>(out.empty() ? nullptr : out.front().data(), 3 * out.size())));
    return out;
}

Result<std::vector<double>> Reader::f64_list() {
    VZ_ASSIGN_OR_RETURN(auto n, count());
    return f64s(n);
}

Result<std::vector<std::string>> Reader::text_list() {
    // Texts vary in length, so the stated count cannot be checked up front; `list` caps its
    // reservation and each text checks its own bytes.
    return list([](Reader& r) { return r.text(); });
}

Result<std::vector<double>> Reader::vector() {
    VZ_ASSIGN_OR_RETURN(auto version, u8());
    if (version != 1) return fail(deserialize_error(fmt::format("unknown array version: {}", version)));
    VZ_ASSIGN_OR_RETURN(auto len, u64());
    VZ_ASSIGN_OR_RETURN(auto n, count());
    VZ_ASSIGN_OR_RETURN(auto values, f64s(n));
    const std::uint64_t dims[] = {len};
    // The axis length and the element count are stored separately and must agree. Checked after
    // the values, so a cut payload reports the end of file rather than a mismatch.
    if (!shape_matches(dims, n)) return fail(deserialize_error(kMismatch));
    return values;
}

// The values start 25 bytes after the grid does. In a buffer aligned to 8, a grid at position 7
// has its values at 32 and can be viewed; one at position 0 has them at 25 and is copied.
Result<Grid2> Reader::grid() {
    VZ_ASSIGN_OR_RETURN(auto version, u8());
    if (version != 1) return fail(deserialize_error(fmt::format("unknown array version: {}", version)));
    VZ_ASSIGN_OR_RETURN(auto dim0, u64());
    VZ_ASSIGN_OR_RETURN(auto dim1, u64());
    VZ_ASSIGN_OR_RETURN(auto n, count());
    // Values that lie in the held bytes as this machine's doubles are read
    // there; any others are copied (a payload cut short fails in the copy).
    const bool in_place = keeper_ && std::endian::native == std::endian::little && n <= remaining() / 8 &&
                          reinterpret_cast<std::uintptr_t>(data_.data() + pos_) % alignof(double) == 0;
    // Only one of these two is filled, as `in_place` decides; the same flag picks the matching
    // constructor at the end.
    std::span<const double> viewed;
    std::vector<double> values;
    if (in_place) {
        VZ_ASSIGN_OR_RETURN(auto b, take(static_cast<std::size_t>(n) * 8));
        viewed = std::span(reinterpret_cast<const double*>(b.data()), static_cast<std::size_t>(n));
    } else {
        VZ_ASSIGN_OR_RETURN(values, f64s(n));
    }
    const std::uint64_t dims[] = {dim0, dim1};
    if (!shape_matches(dims, n)) return fail(deserialize_error(kMismatch));
    // A zero axis may be paired with any length of the other axis.
    if constexpr (sizeof(std::size_t) < sizeof(std::uint64_t)) {
        // Matters where size_t is 32 bits: the shape {0, 2^40} with no values passes
        // `shape_matches`, yet its second axis would be cut by the casts below.
        if (dim0 > std::numeric_limits<std::size_t>::max() || dim1 > std::numeric_limits<std::size_t>::max()) {
            return fail(deserialize_error(kMismatch));
        }
    }
    const auto ncol = static_cast<std::size_t>(dim0), nrow = static_cast<std::size_t>(dim1);
    // The grid gets `keeper_` along with the view, since its values still lie in the payload
    // bytes.
    if (in_place) return Grid2::viewing(ncol, nrow, viewed, keeper_);
    return Grid2(ncol, nrow, std::move(values));
}

}  // namespace vz::payload
