#include "foundation/format.hpp"

#include <fmt/format.h>

#include <cstring>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>

namespace vz {

namespace {

bool special(double x, std::string& out) {
    if (std::isnan(x)) {
        out = "NaN";
        return true;
    }
    if (std::isinf(x)) {
        out = x > 0 ? "inf" : "-inf";
        return true;
    }
    return false;
}

}  // namespace

namespace {

/// The decimal digits of 0 .. 99 in pairs.
constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

constexpr std::uint64_t kPow10[] = {1ull,
                                               10ull,
                                               100ull,
                                               1000ull,
                                               10000ull,
                                               100000ull,
                                               1000000ull,
                                               10000000ull,
                                               100000000ull,
                                               1000000000ull,
                                               10000000000ull,
                                               100000000000ull,
                                               1000000000000ull,
                                               10000000000000ull,
                                               100000000000000ull,
                                               1000000000000000ull,
                                               10000000000000000ull,
                                               100000000000000000ull,
                                               1000000000000000000ull,
                                               10000000000000000000ull};

/// How many decimal digits `v` (>= 1) has.
int digit_count(std::uint64_t v) {
    // bit width * log10(2), then one up where v reaches the next power.
    const int guess = ((64 - __builtin_clzll(v)) * 1233) >> 12;
    return guess + (v >= kPow10[guess] ? 1 : 0);
}

/// Writes the last `n` digits of `v` (leading zeros included) so that they
/// end at `end`.
void put_digits(char* end, std::uint64_t v, int n) {
    for (; n >= 2; n -= 2, v /= 100) {
        end -= 2;
        std::memcpy(end, kPairs + 2 * (v % 100), 2);
    }
    if (n == 1) *--end = static_cast<char>('0' + v % 10);
}

/// The shortest digits that read back to |x| (x finite, nonzero; the
/// closest such when several are as short) as an integer without trailing
/// zeros, their count, and the decimal exponent of the last digit.
struct Digits {
    std::uint64_t value;
    int count;
    int exponent;  // of the last digit
};

Digits shortest_digits(double x) {
    const auto dec = fmt::detail::dragonbox::to_decimal(std::fabs(x));
    return {dec.significand, digit_count(dec.significand), dec.exponent};
}

/// NaN, inf, -inf, a sign and zero as `put_num` writes them; null when `x`
/// is a nonzero finite number, whose sign (if any) has been written.
char* put_special(char*& p, double x) {
    if (std::isnan(x)) return std::copy_n("NaN", 3, p);
    if (std::isinf(x)) return x > 0 ? std::copy_n("inf", 3, p) : std::copy_n("-inf", 4, p);
    if (std::signbit(x)) *p++ = '-';
    if (x == 0.0) {
        *p++ = '0';
        return p;
    }
    return nullptr;
}

/// The digits written straight into their places, laid out positionally: no
/// text of the digits is made first and read again.
char* put_positional(char* p, const Digits& d) {
    const int n = d.count;
    const int point = n + d.exponent;  // digits before the decimal point
    if (d.exponent >= 0) {
        put_digits(p + n, d.value, n);
        return std::fill_n(p + n, d.exponent, '0');
    }
    if (point > 0) {
        // The fraction's -exponent digits after the point, the rest before.
        const std::uint64_t scale = kPow10[-d.exponent];
        const std::uint64_t whole = d.value / scale;
        put_digits(p + point, whole, point);
        p[point] = '.';
        put_digits(p + n + 1, d.value - whole * scale, -d.exponent);
        return p + n + 1;
    }
    *p++ = '0';
    *p++ = '.';
    p = std::fill_n(p, -point, '0');
    put_digits(p + n, d.value, n);
    return p + n;
}

}  // namespace

char* put_num(char* p, double x) {
    if (char* done = put_special(p, x)) return done;
    return put_positional(p, shortest_digits(x));
}

char* put_num_compact(char* p, double x) {
    if (char* done = put_special(p, x)) return done;
    const Digits d = shortest_digits(x);
    const int exp10 = d.exponent + d.count - 1;  // of the first digit
    if (exp10 >= -4 && exp10 < 16) return put_positional(p, d);
    // d.ddd: the digits one place right, then the first moved before the point.
    put_digits(p + 1 + d.count, d.value, d.count);
    p[0] = p[1];
    if (d.count > 1) {
        p[1] = '.';
        p += 1 + d.count;
    } else {
        p += 1;
    }
    *p++ = 'e';
    return std::to_chars(p, p + 8, exp10).ptr;
}

namespace {

/// `x` as `std::to_chars` writes it in the exponent form, 'E' in upper
/// case, right-aligned in `width`: the way for the numbers whose shortest
/// digits do not settle the rounding.
char* put_scientific_exactly(char* out, double x, int decimals, std::size_t width) {
    char text[kMaxScientificDecimals + 8];
    const auto r = std::to_chars(text, text + sizeof text, x, std::chars_format::scientific, decimals);
    const auto len = static_cast<std::size_t>(r.ptr - text);
    char* at = out + (len < width ? width - len : 0);
    std::fill(out, at, ' ');
    std::memcpy(at, text, len);
    *static_cast<char*>(std::memchr(at, 'e', len)) = 'E';
    return at + len;
}

}  // namespace

char* put_scientific(char* out, double x, int decimals, std::size_t width) {
    // The shortest digits D of x lie within half an ulp of x (2^-53 of it),
    // far inside half a unit of the last digit kept. With no more digits
    // than kept, D padded with zeros is x rounded. With more, every point
    // where the rounding turns is a number of one digit more than kept,
    // which cannot lie strictly between x and D (D would not be the
    // shortest or the nearest one read back to x): D rounds as x does,
    // unless D is such a point itself, or x is subnormal (fewer bits, so
    // D may stand far from x): those take the exact conversion.
    const int kept = decimals + 1;
    std::uint64_t q = 0;
    int exp10 = 0;
    const bool negative = std::signbit(x);
    if (x != 0.0) {
        if (std::fabs(x) < std::numeric_limits<double>::min()) return put_scientific_exactly(out, x, decimals, width);
        const Digits d = shortest_digits(x);
        exp10 = d.exponent + d.count - 1;
        if (d.count <= kept) {
            q = d.value * kPow10[kept - d.count];
        } else {
            const std::uint64_t scale = kPow10[d.count - kept], half = scale / 2;
            q = d.value / scale;
            const std::uint64_t rest = d.value - q * scale;
            if (rest == half) return put_scientific_exactly(out, x, decimals, width);
            if (rest > half && ++q == kPow10[kept]) {
                q = kPow10[kept - 1];
                ++exp10;
            }
        }
    }
    const int magnitude = exp10 < 0 ? -exp10 : exp10;
    const std::size_t len = (negative ? 1 : 0) + 1 + (decimals > 0 ? 1 + static_cast<std::size_t>(decimals) : 0) + 2 +
                            (magnitude >= 100 ? 3 : 2);
    char* p = out + (len < width ? width - len : 0);
    std::fill(out, p, ' ');
    if (negative) *p++ = '-';
    // The first digit, the point, the others.
    const std::uint64_t lead = q / kPow10[decimals];
    *p++ = static_cast<char>('0' + lead);
    if (decimals > 0) {
        *p++ = '.';
        put_digits(p + decimals, q - lead * kPow10[decimals], decimals);
        p += decimals;
    }
    *p++ = 'E';
    *p++ = exp10 < 0 ? '-' : '+';
    if (magnitude >= 100) {
        *p++ = static_cast<char>('0' + magnitude / 100);
        std::memcpy(p, kPairs + 2 * (magnitude % 100), 2);
    } else {
        std::memcpy(p, kPairs + 2 * magnitude, 2);
    }
    return p + 2;
}

std::string num(double x) {
    char buf[kMaxNumText];
    return std::string(buf, put_num(buf, x));
}

std::string debug_num(double x) {
    std::string out;
    if (special(x, out)) return out;
    double a = std::fabs(x);
    char buf[400];
    if (a != 0.0 && (a >= 1e16 || a < 1e-4)) {
        auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
        std::string s(buf, r.ptr);
        // to_chars writes "1.5e-05" / "1e+16"; the debug form is "1.5e-5" / "1e16".
        auto e = s.find('e');
        std::string mant = s.substr(0, e);
        std::string exp = s.substr(e + 1);
        bool neg = !exp.empty() && exp[0] == '-';
        std::size_t k = (exp[0] == '-' || exp[0] == '+') ? 1 : 0;
        while (k + 1 < exp.size() && exp[k] == '0') ++k;
        return mant + "e" + (neg ? "-" : "") + exp.substr(k);
    }
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
    std::string s(buf, r.ptr);
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
}

std::string fixed(double x, int precision) {
    std::string out;
    if (special(x, out)) return out;
    char buf[512];
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, precision);
    if (r.ec != std::errc()) {
        int n = std::snprintf(buf, sizeof buf, "%.*f", precision, x);
        return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    return std::string(buf, r.ptr);
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

namespace {

// Decodes one UTF-8 code point starting at s[i]; returns its length, 0 when invalid.
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& cp) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return 0;
    cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    return len;
}

}  // namespace

std::string_view trim_unicode(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        char32_t cp;
        std::size_t len = decode_at(s, begin, cp);
        if (len == 0 || !is_unicode_space(cp)) break;
        begin += len;
    }
    std::size_t end = s.size();
    while (end > begin) {
        // Step back to the start of the last code point.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
        char32_t cp;
        std::size_t len = decode_at(s, start, cp);
        if (len != end - start || !is_unicode_space(cp)) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string quoted_repr(std::string_view s) {
    bool has_single = s.find('\'') != std::string_view::npos;
    bool has_double = s.find('"') != std::string_view::npos;
    char q = (has_single && !has_double) ? '"' : '\'';
    std::string out(1, q);
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp;
        std::size_t len = decode_at(s, i, cp);
        if (len == 0) {  // not valid UTF-8: show the byte escaped
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[i]));
            out += buf;
            ++i;
            continue;
        }
        if (cp == static_cast<char32_t>(q) || cp == '\\') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (cp == '\n') {
            out += "\\n";
        } else if (cp == '\r') {
            out += "\\r";
        } else if (cp == '\t') {
            out += "\\t";
        } else if (cp < 0x20 || cp == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
            out += buf;
        } else {
            out.append(s.substr(i, len));
        }
        i += len;
    }
    out += q;
    return out;
}

}  // namespace vz
