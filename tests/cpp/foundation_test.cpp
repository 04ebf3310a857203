/*
 * Unit tests for the base layer of the library: error values and their texts, result propagation,
 * history lists, number formatting, statistics, curve mnemonics, grid geometry and a zero-filled
 * array allocator. Most tests walk a local table of inputs and expected texts or values with
 * EXPECT checks, so one bad row does not hide the others. The formatting tests also compare
 * against the standard library's conversions on large sets of pseudo-random doubles drawn from
 * fixed seeds, and there ASSERT stops at the first mismatch. The tests share the NaN and infinity
 * constants and a few small helpers, and keep no state between them, so they can run in any order.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/grid_geometry.hpp"
#include "core/mnemonics.hpp"
#include "foundation/error.hpp"
#include "foundation/format.hpp"
#include "foundation/history.hpp"
#include "foundation/memory.hpp"
#include "foundation/result.hpp"
#include "foundation/statistics.hpp"
#include "stats/descriptive.hpp"
#include "thread_count_util.hpp"

namespace vz {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Error, DisplayTextsInDeclarationOrder) {
    struct Case {
        Error e;
        const char* text;
    };
    // Row order matters: the loop compares each kind's integer value with a running count from 0,
    // so io must be 0, parse 1 and the wrapped toolkit error 9. A kind inserted in the middle of
    // the enumeration needs its row at the same place here.
    const Case cases[] = {
        {Error::io("No such file or directory (os error 2)"), "I/O error: No such file or directory (os error 2)"},
        {Error::parse("x"), "parse error: x"},
        {Error::format("x"), "unsupported format: x"},
        {Error::geometry_mismatch("x"), "geometry mismatch: x"},
        {Error::geometry_inference("x"), "geometry inference failed: x"},
        {Error::not_found("x"), "not found: x"},
        {Error::out_of_range("x"), "out of range: x"},
        {Error::unsupported("x"), "unsupported: x"},
        {Error::unit("x"), "unit error: x"},
        {Error(ToolsError::empty_input("stats: no data")), "empty input: stats: no data"},
    };
    int ordinal = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(c.e.display(), c.text);
        EXPECT_EQ(static_cast<int>(c.e.kind()), ordinal++);
    }
}

// A ToolsError wrapped in an Error keeps its own text. The wrapper reports kind Tools but puts no
// prefix of its own before the toolkit's, so "parse error: a" does not gain a second label on the
// way up.
TEST(Error, ToolsDisplaysWithoutSecondPrefix) {
    const struct {
        ToolsError t;
        const char* text;
    } cases[] = {
        {ToolsError::empty_input("a"), "empty input: a"},
        {ToolsError::invalid_geometry("a"), "invalid geometry: a"},
        {ToolsError::invalid_argument("percentile: p must be in [0, 100]"),
         "invalid argument: percentile: p must be in [0, 100]"},
        {ToolsError::io("a"), "I/O error: a"},
        {ToolsError::parse("a"), "parse error: a"},
        {ToolsError::not_found("a"), "not found: a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.t.display(), c.text);
        EXPECT_EQ(Error(c.t).display(), c.text);
        EXPECT_EQ(Error(c.t).kind(), ErrorKind::Tools);
    }
    EXPECT_EQ(Error::parse("x").debug(), "Parse(x)");
    // Failures of file operations name the file, as given (a NUL shown as \0).
    using namespace std::string_literals;
    EXPECT_EQ(Error::io_errno(2, "/data/w1.las").display(),
              "I/O error: '/data/w1.las': No such file or directory (os error 2)");
    EXPECT_EQ(ToolsError::io_errno(13, "rel/p q.zedod").display(),
              "I/O error: 'rel/p q.zedod': Permission denied (os error 13)");
    // The s suffix keeps the three characters of the literal. As a plain C string it would end at
    // the NUL and the path would be just "a".
    EXPECT_EQ(display_path(std::filesystem::path("a\0b"s)), "a\\0b");
}

TEST(Error, MessagesCarryNoControlCharacters) {
    // Messages quote bytes read from files and paths as given; every control
    // character comes out as an escape, everything else as it is (UTF-8 text,
    // a backslash, bytes that are not UTF-8).
    using namespace std::string_literals;
    // Some literals are split in two because a hex escape takes in all hex digits that follow it:
    // "\x91and" would read the "a" of "and" as part of the escape. The row with NUL bytes needs
    // the s suffix, or the string would stop at the first of them.
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain 'text' \\ \xC3\x91" "and\xC3\xBA", "plain 'text' \\ \xC3\x91" "and\xC3\xBA"},
        {"bad id flag '\0\0\0'"s, "bad id flag '\\0\\0\\0'"},
        {"a\tb\nc\rd", "a\\tb\\nc\\rd"},
        {"\x01\x1b[31m\x7f", "\\x01\\x1b[31m\\x7f"},
        // U+0085 and U+009F (Latin-1 bytes 0x85, 0x9F decoded) are controls;
        // U+00A0 and a lone byte 0x85 are not escaped.
        {"\xC2\x85|\xC2\x9F|\xC2\xA0|\x85", "\\x85|\\x9f|\xC2\xA0|\x85"},
        {"end\xC2", "end\xC2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escape_control(c.in), c.out);
        // message() already returns the escaped text, so code that prints or joins messages gets
        // it without a step of its own; display() then adds just the prefix of the kind.
        EXPECT_EQ(Error::parse(c.in).message(), c.out);
        EXPECT_EQ(Error::parse(c.in).display(), "parse error: " + c.out);
        EXPECT_EQ(Error(ToolsError::parse(c.in)).display(), "parse error: " + c.out);
        // Escaping what is escaped changes nothing, so messages built from
        // other messages are not escaped twice.
        EXPECT_EQ(escape_control(c.out), c.out);
    }
    EXPECT_EQ(display_path(std::filesystem::path("dir\nname\t.las")), "dir\\nname\\t.las");
    EXPECT_EQ(Error::io_errno(2, "a\x01" "b").message(), "'a\\x01b': No such file or directory (os error 2)");
}

// A failure on a file names the operation and the file once: a text that
// quotes the file already (an I/O failure, a reader naming it) is kept; an
// empty file is said to be empty, whatever the reader made of it; a toolkit
// error stays one.
TEST(Error, InFileNamesTheOperationAndTheFile) {
    // The process id in the directory name keeps two runs of the test binary at the same time from
    // removing each other's files.
    const auto dir = std::filesystem::temp_directory_path() / ("vz_in_file_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto full = dir / "full.irap";
    const auto empty = dir / "empty.irap";
    std::FILE* f = std::fopen(full.c_str(), "w");
    std::fputs("-996", f);
    std::fclose(f);
    // Opening for writing and closing at once leaves a file of zero bytes, which the "is empty"
    // rows need. The other file holds four bytes so that it does not count as empty.
    std::fclose(std::fopen(empty.c_str(), "w"));
    const std::string p = full.string();
    struct Case {
        const char* name;
        Error in;
        std::filesystem::path path;
        Error out;
    };
    // Each row gives the incoming error, the file it concerns and the error expected back. Two
    // rules meet in the rows for the empty file: a parse failure is replaced by "is empty", while
    // an I/O error passes unchanged even though its text "gone" does not name the file.
    const Case cases[] = {
        {"reason", Error::parse("IRAP classic: missing nrow"), full,
         Error::parse("load_irap_classic: '" + p + "': IRAP classic: missing nrow")},
        {"kind kept", Error::geometry_inference("no nodes"), full,
         Error::geometry_inference("load_irap_classic: '" + p + "': no nodes")},
        {"already named", Error::format("reader: '" + p + "' looks like LAS"), full,
         Error::format("reader: '" + p + "' looks like LAS")},
        {"I/O", Error::io_errno(13, full), full, Error::io_errno(13, full)},
        {"empty", Error::parse("IRAP classic: empty file"), empty,
         Error::parse("load_irap_classic: '" + empty.string() + "' is empty")},
        {"empty, I/O", Error::io("gone"), empty, Error::io("gone")},
        {"toolkit", Error(ToolsError::parse("section 'A' truncated")), full,
         Error(ToolsError::parse("load_irap_classic: '" + p + "': section 'A' truncated"))},
        {"toolkit, empty", Error(ToolsError::parse("not a .zedod file (truncated header)")), empty,
         Error(ToolsError::parse("load_irap_classic: '" + empty.string() + "' is empty"))},
    };
    for (const auto& c : cases) EXPECT_EQ(in_file(c.in, "load_irap_classic", c.path), c.out) << c.name;
    // The overload for results leaves a success alone: the value 3 comes back with no text added.
    EXPECT_EQ(*in_file(Result<int>(3), "op", full), 3);
    // Reached even when a row above fails, since EXPECT records a failure and goes on; an ASSERT
    // in its place would leave the directory behind.
    std::filesystem::remove_all(dir);
}

// Fails for odd input, negative too: -3 % 2 is -1, which still counts as true.
Result<int> half(int x) {
    if (x % 2) return fail(Error::parse("odd"));
    return x / 2;
}

// Uses the macro twice in one scope, so its expansions must not clash with each other. For 8 the
// steps give 4, then 2. For 6 the first gives 3 and the second fails, which shows that an error
// from a later step also leaves the function early.
Result<int> quarter(int x) {
    VZ_ASSIGN_OR_RETURN(int h, half(x));
    VZ_ASSIGN_OR_RETURN(int q, half(h));
    return q;
}

// Percentile of an empty list fails inside the toolkit; the macro must carry that failure into
// this function's Result<double> with its text intact.
Result<double> toolkit_percentile_through_core() {
    VZ_ASSIGN_OR_RETURN(double p, stats::descriptive::percentile({}, 50));
    return p;
}

TEST(Result, PropagationMacros) {
    EXPECT_EQ(*quarter(8), 2);
    EXPECT_EQ(quarter(6).error().display(), "parse error: odd");
    EXPECT_EQ(toolkit_percentile_through_core().error().display(), "empty input: stats: no data");
}

// Deriving copies the source's entries and appends one, so the source keeps its length and several
// histories can branch from it, as a and b do from src. Numbers in an entry go through num, which
// is why 12.0 reads "12" and a NaN bound reads "NaN".
TEST(History, DeriveExtendAndNew) {
    History src = History::make("log.new");
    History a = History::derive(src, "log.clip(top_md=" + num(12.0) + ", base_md=" + num(12.5) + ")");
    History b = History::derive(src, "log.clip(top_md=" + num(kNaN) + ", base_md=1)");
    EXPECT_EQ(src.entries(), std::vector<std::string>{"log.new"});
    EXPECT_EQ(a.entries(), (std::vector<std::string>{"log.new", "log.clip(top_md=12, base_md=12.5)"}));
    EXPECT_EQ(b.entries().back(), "log.clip(top_md=NaN, base_md=1)");

    History owned = History::derive_owned(a, "log.clip(top_md=-inf, base_md=inf)");
    EXPECT_EQ(owned.entries(), (std::vector<std::string>{"log.new", "log.clip(top_md=12, base_md=12.5)",
                                                         "log.clip(top_md=-inf, base_md=inf)"}));
    EXPECT_EQ(a.size(), 2u);  // a copy was handed over

    History t = History::make("surface.new");
    // Extending by an empty history adds nothing, not even a bare "rhs" entry. With a non-empty
    // one, each entry is appended in order with "rhs." before it.
    History::extend_prefixed(t, "rhs", History());
    EXPECT_EQ(t.size(), 1u);
    History::extend_prefixed(t, "rhs", a);
    EXPECT_EQ(t.entries(), (std::vector<std::string>{"surface.new", "rhs.log.new",
                                                     "rhs.log.clip(top_md=12, base_md=12.5)"}));
}

// num writes plain positional text with no exponent, however long it gets, and with the fewest
// digits that read back as the same double: 0.1 + 0.2 needs all 17 of them. The sign of a negative
// zero is kept.
TEST(Format, Num) {
    const struct {
        double x;
        const char* text;
    } cases[] = {{12.0, "12"},       {0.5, "0.5"},        {0.0001, "0.0001"}, {-0.0, "-0"},
                 {kNaN, "NaN"},      {kInf, "inf"},       {-kInf, "-inf"},    {1e21, "1000000000000000000000"},
                 {1.5e-7, "0.00000015"}, {0.1 + 0.2, "0.30000000000000004"}, {-2.5, "-2.5"}};
    for (const auto& c : cases) EXPECT_EQ(num(c.x), c.text) << c.text;
    // Beyond 2^53 a double's exact decimal expansion carries more digits than
    // it takes to read it back: the shortest digits are laid out with zeros.
    EXPECT_EQ(num(1e23), "1" + std::string(23, '0'));
    EXPECT_EQ(num(-1e39), "-1" + std::string(39, '0'));
    // 2^60 is exactly 1152921504606846976. The 16 digits 1152921504606847 are enough to identify
    // the double, and three zeros fill the remaining places.
    EXPECT_EQ(num(0x1p60), "1152921504606847000");
    EXPECT_EQ(num(1.5e300), "15" + std::string(299, '0'));
    EXPECT_EQ(num(5e-324), "0." + std::string(323, '0') + "5");
    EXPECT_EQ(num(123456.789e-20), "0.00000000000000123456789");
}

// Unlike num, the debug form marks a whole number with ".0" and changes to an exponent from 1e16
// upward and below 1e-4. The lower limit itself, 0.0001, is still written out.
TEST(Format, DebugNum) {
    const struct {
        double x;
        const char* text;
    } cases[] = {{5.0, "5.0"}, {-2.5, "-2.5"}, {1e16, "1e16"}, {1.5e-5, "1.5e-5"}, {0.0001, "0.0001"},
                 {0.0, "0.0"}, {kNaN, "NaN"},  {kInf, "inf"},  {-kInf, "-inf"},    {123456789.0, "123456789.0"},
                 {-1e20, "-1e20"}};
    for (const auto& c : cases) EXPECT_EQ(debug_num(c.x), c.text) << c.text;
    EXPECT_EQ(fixed(1.0 / 3.0, 6), "0.333333");
    // 2.5 is exact in binary, so this is a true tie and goes to the even digit, 2 rather than 3.
    EXPECT_EQ(fixed(2.5, 0), "2");
}

TEST(Format, TrimAndTotalOrder) {
    EXPECT_EQ(trim_unicode("\u00a0\t phie \u3000\n"), "phie");
    EXPECT_EQ(trim_unicode("   "), "");
    // Wide spaces are stripped at the ends but stay inside the text.
    EXPECT_EQ(trim_unicode("\u2003x\u2003y\u2003"), "x\u2003y");
    // Listed in strictly ascending order for total_less, which must part values that the <
    // operator does not: -0.0 comes before 0.0, and NaN comes after infinity. Comparing each
    // neighbour pair is enough to catch a wrong or missing step.
    const double ordered[] = {-kInf, -1.0, -0.0, 0.0, 1e-300, 1.0, kInf, kNaN};
    for (std::size_t k = 0; k + 1 < std::size(ordered); ++k) EXPECT_TRUE(total_less(ordered[k], ordered[k + 1])) << k;
    EXPECT_EQ(quoted_repr("W1"), "'W1'");
    // A text that holds a single quote is wrapped in double quotes instead of having the quote
    // escaped.
    EXPECT_EQ(quoted_repr("it's"), "\"it's\"");
}

// NaN is dropped before anything is counted, leaving 1 and 3. The deviation divides by the count,
// not by the count less one: sqrt((1 + 1) / 2) = 1. Percentiles interpolate linearly between
// sorted values: p10 lies 0.1 of the way from 1 to 3, at 1.2. The argument is a fraction; outside
// 0 to 1 it is clamped to the minimum or maximum, and NaN gives NaN.
TEST(Stats, UnweightedExample) {
    const double v[] = {kNaN, 1, 3};
    Stats s = Stats::from_values(v);
    EXPECT_EQ(s.count, 2u);
    EXPECT_DOUBLE_EQ(s.mean, 2);
    EXPECT_EQ(s.min, 1);
    EXPECT_EQ(s.max, 3);
    EXPECT_DOUBLE_EQ(s.std, 1);
    EXPECT_DOUBLE_EQ(s.sum, 4);
    EXPECT_DOUBLE_EQ(s.p10, 1.2);
    EXPECT_DOUBLE_EQ(s.p50, 2);
    EXPECT_DOUBLE_EQ(s.p90, 2.8);
    EXPECT_DOUBLE_EQ(s.percentile(0.5), s.p50);
    EXPECT_EQ(s.percentile(-1), 1);
    EXPECT_EQ(s.percentile(2), 3);
    EXPECT_TRUE(std::isnan(s.percentile(kNaN)));
}

// A list with nothing but NaN behaves like an empty one: count and sum are 0 and the other figures
// are NaN, so callers can tell "no data" from a real zero. One value is a valid sample with
// deviation 0.
TEST(Stats, EmptyAndSingle) {
    for (std::vector<double> v : {std::vector<double>{}, std::vector<double>{kNaN, kNaN}}) {
        Stats s = Stats::from_values(v);
        EXPECT_EQ(s.count, 0u);
        EXPECT_EQ(s.sum, 0);
        for (double f : {s.mean, s.min, s.max, s.std, s.p10, s.p50, s.p90, s.percentile(0.5)})
            EXPECT_TRUE(std::isnan(f));
    }
    const double one[] = {7.5};
    Stats s = Stats::from_values(one);
    EXPECT_EQ(s.std, 0);
    for (double f : {s.mean, s.min, s.max, s.p10, s.p50, s.p90}) EXPECT_EQ(f, 7.5);
}

// A pair counts when its value is not NaN and its weight is above zero, which leaves 1, 2 and 3
// with weights 1, 1 and 2. The sum is weighted, 1 + 2 + 6 = 9, and the mean divides it by the
// total weight 4.
TEST(Stats, Weighted) {
    const double v[] = {1, 2, 3, 4, kNaN, 6, 7};
    const double w[] = {1, 1, 2, 0, 5, -1, kNaN};
    Stats s = Stats::from_weighted(v, w);
    EXPECT_EQ(s.count, 3u);
    EXPECT_DOUBLE_EQ(s.sum, 9);
    EXPECT_DOUBLE_EQ(s.mean, 9.0 / 4);
    // Weighted percentiles do not interpolate. They take the first value whose running weight
    // reaches the fraction of the total: the running weights are 1, 2 and 4, and the targets 0.4,
    // 2 and 3.6 land on 1, 2 and 3.
    EXPECT_EQ(s.p10, 1);
    EXPECT_EQ(s.p50, 2);
    EXPECT_EQ(s.p90, 3);
    // The squared distances from the mean 2.25 are 1.5625, 0.0625 and 0.5625; each is multiplied
    // by its weight and the total is divided by 4.
    EXPECT_DOUBLE_EQ(s.std, std::sqrt((1 * 1.5625 + 1 * 0.0625 + 2 * 0.5625) / 4));
    EXPECT_EQ(s.percentile(kNaN), 3);  // a NaN fraction walks to the last value
    const double one_v[] = {5}, one_w[] = {0.1};
    EXPECT_EQ(Stats::from_weighted(one_v, one_w).p90, 5);
}

TEST(Stats, MismatchedWeightListsAreNeverReadPastTheirEnd) {
    // Built directly: only the values that have a weight take part.
    const Stats cut = Stats::from_sorted({1, 2, 3, 4}, {1, 3});
    EXPECT_EQ(cut.count, 2u);
    EXPECT_EQ(cut.values, (std::vector<double>{1, 2}));
    // The pairs left are 1 with weight 1 and 2 with weight 3, so the mean is (1 + 6) / 4.
    EXPECT_DOUBLE_EQ(cut.mean, 7.0 / 4);
    EXPECT_EQ(cut.p90, 2);
    const Stats short_values = Stats::from_sorted({5}, {1, 1, 1});
    EXPECT_EQ(short_values.count, 1u);
    EXPECT_EQ(short_values.weights, std::vector<double>{1});
    // A value list changed after building keeps percentile inside the weights.
    Stats edited = Stats::from_weighted(std::vector<double>{1, 2}, std::vector<double>{1, 1});
    // The lists are public and can drift apart after building. The added 9 has no weight, so the
    // top percentile stays at 2; with a single weight left, the walk ends at the first value.
    edited.values.push_back(9);
    EXPECT_EQ(edited.percentile(1.0), 2);
    edited.weights.clear();
    edited.weights.push_back(1);
    EXPECT_EQ(edited.percentile(0.5), 1);
}

// Infinities are kept as data, unlike NaN, and so show up as minimum and maximum. The mean is NaN
// because the sum adds infinity to minus infinity.
TEST(Stats, InfinitiesSortToTheEnds) {
    const double v[] = {2, kInf, -kInf, 1};
    Stats s = Stats::from_values(v);
    EXPECT_EQ(s.min, -kInf);
    EXPECT_EQ(s.max, kInf);
    EXPECT_TRUE(std::isnan(s.mean));
}

TEST(Stats, GeomeanAndToolkitPercentile) {
    // Only the positive finite values take part, here 4 and 9, whose geometric mean is sqrt(36) =
    // 6. With none left the result is NaN.
    const double g[] = {4, 9, 0, -5, kNaN, kInf};
    EXPECT_DOUBLE_EQ(Stats::geomean(g), 6);
    const double none[] = {0, -1};
    EXPECT_TRUE(std::isnan(Stats::geomean(none)));
    // The toolkit's percentile takes unsorted data and a percentage from 0 to 100, not a fraction.
    // For 50 the rank is 0.5 * 3 = 1.5 in the sorted list, halfway between 2 and 3. A percentage
    // out of range, or NaN, is an error here, whereas Stats::percentile clamps the one and returns
    // NaN for the other.
    const double d[] = {4, 2, 3, 1};
    EXPECT_DOUBLE_EQ(*stats::descriptive::percentile(d, 50), 2.5);
    EXPECT_EQ(*stats::descriptive::percentile(d, 100), 4);
    EXPECT_EQ(*stats::descriptive::percentile(d, 0), 1);
    for (double p : {100.5, -0.1, kNaN})
        EXPECT_EQ(stats::descriptive::percentile(d, p).error().display(),
                  "invalid argument: percentile: p must be in [0, 100]");
    EXPECT_EQ(stats::descriptive::percentile({}, 5).error().display(), "empty input: stats: no data");
}

// The name is trimmed, loses a trailing underscore with exactly four digits, and is then looked up
// without regard to case. "GR_19" and "GR_20190" keep their suffix because the digit count is
// wrong, "GR_2019_B" because the year is not at the end. An unknown name keeps its own case but
// still loses the year, so "Foo_2019" becomes "Foo" and "_2019" becomes empty.
TEST(Mnemonics, Canonical) {
    const struct {
        const char* raw;
        const char* canonical;
    } cases[] = {{" phie_2019 ", "PHIE"}, {"k", "PERM"},       {"Net_Gross", "NTG"}, {"gamma", "GR"},
                 {"GR_2019_B", "GR_2019_B"}, {"GR_19", "GR_19"}, {"GR_20190", "GR_20190"}, {"Foo_2019", "Foo"},
                 {"_2019", ""}, {"PHI E", "PHI E"}, {"PHIE1", "PHIE1"}, {"phi\xc3\xa9", "phi\xc3\xa9"},
                 {"vclay", "VSH"}, {"n_g", "NTG"}, {"zden", "RHOB"}, {"CNL", "NPHI"}, {"totphi", "PHIT"},
                 {"SW_T", "SWT"}, {"suwi", "SW"}, {"rdep", "RT"}, {"dtco", "DT"}};
    for (const auto& c : cases) EXPECT_EQ(canonical_mnemonic(c.raw), c.canonical) << c.raw;
}

TEST(Mnemonics, EveryAliasOfTheTableInAnySpelling) {
    const struct {
        const char* canonical;
        std::vector<const char*> aliases;
    } table[] = {
        {"PERM", {"K", "KH", "PERM", "PERMH", "KLOGH"}},
        {"SW", {"SW", "SWE", "SW_E", "SUWI"}},
        {"SWT", {"SWT", "SW_T", "SWTOT"}},
        {"GR", {"GR", "GRC", "SGR", "CGR", "GAMMA"}},
        {"DT", {"DT", "AC", "DTCO", "SONIC"}},
        {"RT", {"RT", "RES", "ILD", "LLD", "RDEP"}},
        {"PHIE", {"PHI", "PHIE", "PHI_E", "PHIEF", "EFFPHI"}},
        {"PHIT", {"PHIT", "PHI_T", "TOTPHI"}},
        {"NPHI", {"NPHI", "TNPH", "NEU", "CNL"}},
        {"VSH", {"VSH", "VCL", "VCLAY", "VSHGR", "VSHALE"}},
        {"RHOB", {"RHOB", "DEN", "DENS", "ZDEN"}},
        {"NTG", {"NTG", "N_G", "NET_GROSS"}},
    };
    // Counts the aliases checked, so that one dropped from this table by mistake fails the test
    // instead of going unnoticed.
    std::size_t count = 0;
    for (const auto& row : table) {
        for (const char* alias : row.aliases) {
            ++count;
            const std::string upper = alias;
            const std::string lower = ascii_lower(upper);
            EXPECT_EQ(canonical_mnemonic(upper), row.canonical) << upper;
            EXPECT_EQ(canonical_mnemonic("\t" + lower + "_1987 "), row.canonical) << lower;
            // Whole-text matching only: a prefix or suffix never matches.
            EXPECT_EQ(canonical_mnemonic(upper + "X"), upper + "X");
            EXPECT_EQ(canonical_mnemonic("X" + lower), "X" + lower);
        }
    }
    EXPECT_EQ(count, 50u);
}

// Keys match without regard to case, after trimming. The map is asked for the name with its year
// still on, so "GR_2019" misses the "gr" entry and falls back to the built-in table, giving "GR".
// A null map turns aliasing off and "GRC" stays as it is; an empty map still leads to the built-in
// table.
TEST(Mnemonics, AliasMap) {
    AliasMap map{{"gr", "GAMMA_RAY"}};
    EXPECT_EQ(mnemonics::resolve_mnemonic(" GR ", &map), "GAMMA_RAY");
    EXPECT_EQ(mnemonics::resolve_mnemonic("GR_2019", &map), "GR");
    EXPECT_EQ(mnemonics::resolve_mnemonic("GRC", nullptr), "GRC");
    AliasMap empty;
    EXPECT_EQ(mnemonics::resolve_mnemonic("GRC", &empty), "GR");
}

TEST(GridGeometry, Transforms) {
    // Origin (100, 200), steps 10 and 20, 3 by 4 nodes, no rotation, no flip. Node (2, 3) lies at
    // 100 + 2 * 10 and 200 + 3 * 20. The box ends at that node because it spans the counts less
    // one. The inverse returns fractional indices, and node_xy accepts an index past the last
    // column.
    GridGeometry g{100, 200, 10, 20, 3, 4, 0, false};
    EXPECT_EQ(g.node_xy(2, 3), (std::pair<double, double>{120, 260}));
    EXPECT_EQ(*g.xy_to_ij(115, 230), (std::pair<double, double>{1.5, 1.5}));
    EXPECT_EQ(g.bbox(), (BBox{100, 200, 120, 260}));
    EXPECT_EQ(g.node_xy(3, 0), (std::pair<double, double>{130, 200}));

    // A flip makes y fall with j while node (0, 0) stays at the origin: 200 - 60 = 140. The box
    // still lists its lower corner first.
    GridGeometry f = g;
    f.yflip = true;
    EXPECT_EQ(f.node_xy(2, 3), (std::pair<double, double>{120, 140}));
    EXPECT_EQ(f.bbox(), (BBox{100, 140, 120, 200}));
    EXPECT_EQ(*f.xy_to_ij(120, 140), (std::pair<double, double>{2, 3}));

    // Rotation runs counter-clockwise about the origin: at 90 degrees a step of 10 along i goes up
    // in y, and a step of 20 along j goes toward smaller x. The tolerance is there because the
    // cosine of 90 degrees is not exactly zero in floating point.
    GridGeometry r = g;
    r.rotation_deg = 90;
    auto [x1, y1] = r.node_xy(1, 0);
    EXPECT_NEAR(x1, 100, 1e-12);
    EXPECT_NEAR(y1, 210, 1e-12);
    auto [x2, y2] = r.node_xy(0, 1);
    EXPECT_NEAR(x2, 80, 1e-12);
    EXPECT_NEAR(y2, 200, 1e-12);

    // With no nodes the box shrinks to the origin instead of stretching back by a step.
    GridGeometry empty{5, 6, 1, 1, 0, 0, 0, false};
    EXPECT_EQ(empty.bbox(), (BBox{5, 6, 5, 6}));
}

TEST(GridGeometry, InverseRoundTripAndDegenerate) {
    for (bool flip : {false, true})
        for (double rot : {0.0, 33.0, -120.0}) {
            GridGeometry g{1000, -500, 12.5, -7.5, 10, 10, rot, flip};
            for (unsigned i : {0u, 3u, 9u}) {
                auto [x, y] = g.node_xy(i, 7);
                auto ij = g.xy_to_ij(x, y);
                // An ASSERT, since the next lines dereference the result.
                ASSERT_TRUE(ij);
                EXPECT_NEAR(ij->first, i, 1e-9);
                EXPECT_NEAR(ij->second, 7, 1e-9);
            }
        }
    GridGeometry g{0, 0, 1, 1, 2, 2, 0, false};
    // Returns a copy of the base grid with one field changed, so each check below fails for that
    // field alone. A zero step cannot be inverted, and a non-finite field or coordinate has no
    // index; all of these come back empty.
    auto with = [&](auto mutate) {
        GridGeometry h = g;
        mutate(h);
        return h;
    };
    EXPECT_FALSE(with([](GridGeometry& h) { h.xinc = 0; }).xy_to_ij(1, 1));
    EXPECT_FALSE(with([](GridGeometry& h) { h.yinc = 0; }).xy_to_ij(1, 1));
    EXPECT_FALSE(with([](GridGeometry& h) { h.xori = kNaN; }).xy_to_ij(1, 1));
    EXPECT_FALSE(with([](GridGeometry& h) { h.rotation_deg = kInf; }).xy_to_ij(1, 1));
    EXPECT_FALSE(g.xy_to_ij(kNaN, 1));
    EXPECT_FALSE(g.xy_to_ij(1, -kInf));
}

// Equality compares doubles as they are, with no tolerance: the next double after 1.0 already
// differs. It follows the == of double, not the bits, so a grid with a NaN field is unequal to
// itself while -0.0 equals 0.0.
TEST(GridGeometry, ExactEquality) {
    GridGeometry a{0, 0, 1, 1, 2, 2, 0, false};
    GridGeometry b = a;
    b.xinc = std::nextafter(1.0, 2.0);
    EXPECT_NE(a, b);
    GridGeometry n = a;
    n.rotation_deg = kNaN;
    EXPECT_NE(n, n);
    GridGeometry z = a;
    z.xori = -0.0;
    EXPECT_EQ(a, z);
}

// `num` against a plain reference: the shortest digits as the standard
// library's scientific form gives them, laid out positionally here.
std::string positional_reference(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    char buf[64];
    // Without a precision argument to_chars gives the fewest digits that read back to the same
    // value.
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string sci(buf, r.ptr);
    std::string sign;
    if (sci.front() == '-') {
        sign = "-";
        sci.erase(0, 1);
    }
    const std::size_t e = sci.find('e');
    std::string digits = sci.substr(0, e);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    // exp10 becomes the power of ten of the last digit. For 1.5e-7 the digits are "15" and exp10
    // is -7 - 2 + 1 = -8.
    int exp10 = std::stoi(sci.substr(e + 1)) - static_cast<int>(digits.size()) + 1;
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back(), ++exp10;
    if (digits == "0") return sign + "0";
    // How many digits stand before the decimal point. 1234.5 has digits 12345 and exp10 -1, so
    // point is 4. For 1.5e-7 it is -6, which puts six zeros between the point and "15".
    const int point = static_cast<int>(digits.size()) + exp10;
    if (exp10 >= 0) return sign + digits + std::string(static_cast<std::size_t>(exp10), '0');
    if (point > 0) return sign + digits.substr(0, point) + "." + digits.substr(point);
    return sign + "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
}

TEST(Format, NumIsTheShortestDigitsLaidOutPositionally) {
    // Values chosen at the edges: signed zeros, neighbours of round numbers, 2^53 + 1, which is
    // not a double and rounds to 2^53, 2^64, the smallest subnormal, both sides of the smallest
    // normal number, and the largest finite values.
    const double awkward[] = {0.0, -0.0, 25.0, -65.0, 0.1, 0.2, 0.3, 1.0 / 3.0, 2.0 / 3.0, 1e-7, 1e-5, 0.0001,
                              2596.739, -2596.739, 9876543.21, 9999900.0, 9999899.999999998, 1e15, 1e16,
                              1e21, -1e21, 1e22, 1e23, 1.2345678901234567e22, 9007199254740993.0,
                              18446744073709551616.0, 123456789012345680000.0, 4.35e30, 5e-324, -5e-324,
                              2.2250738585072014e-308, 2.225073858507201e-308, 1.7976931348623157e308,
                              -1.7976931348623157e308, 0.1 + 0.2, 1500.0000000000002, 456789.12345678904,
                              6543210.000000001, kNaN, kInf, -kInf};
    for (const double v : awkward) EXPECT_EQ(num(v), positional_reference(v)) << v;
    // The forms that differ from an exact expansion.
    EXPECT_EQ(num(1e21), "1" + std::string(21, '0'));
    EXPECT_EQ(num(1e23), "1" + std::string(23, '0'));
    // The literal ends in 67 and the text in 68. Doubles of this size lie 2^21 apart, about two
    // million, while the 17th digit is worth one million, so both spellings read back as the same
    // double.
    EXPECT_EQ(num(1.2345678901234567e22), "12345678901234568000000");
    EXPECT_EQ(num(-0.0), "-0");
    EXPECT_EQ(num(1e-7), "0.0000001");

    // Random bit patterns of every magnitude; below 2^53 the digits also equal
    // the standard library's own positional form.
    std::mt19937_64 rng(21);
    for (int k = 0; k < 200000; ++k) {
        const double v = std::bit_cast<double>(rng());
        const std::string got = num(v);
        ASSERT_EQ(got, positional_reference(v)) << std::hexfloat << v;
        if (std::isfinite(v) && std::fabs(v) < 0x1p53) {
            // The longest texts come from tiny values: a sign, "0.", 307 zeros and 17 digits make
            // 327 characters for a number near 1e-308.
            char buf[400];
            const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
            ASSERT_EQ(got, std::string(buf, r.ptr)) << std::hexfloat << v;
        }
    }
}

TEST(Format, CompactNumTakesTheExponentFormOutsideTheDebugRange) {
    // The writer returns the end of the text, so the string is built from the two pointers and
    // needs no terminating NUL.
    const auto compact = [](double x) {
        char buf[kMaxCompactNumText];
        return std::string(buf, put_num_compact(buf, x));
    };
    const struct {
        double x;
        const char* text;
    } cases[] = {{1e300, "1e300"},
                 {-1e-300, "-1e-300"},
                 {1.5e-7, "1.5e-7"},
                 {0.0001, "0.0001"},
                 {0.00009, "9e-5"},
                 {1e16, "1e16"},
                 {-2.5e16, "-2.5e16"},
                 {9999999999999998.0, "9999999999999998"},
                 {5e-324, "5e-324"},
                 {12.0, "12"},
                 {-0.0, "-0"},
                 {kNaN, "NaN"},
                 {-kInf, "-inf"},
                 {1.7976931348623157e308, "1.7976931348623157e308"},
                 {-2.2250738585072014e-308, "-2.2250738585072014e-308"},
                 {-0.00012345678901234567, "-0.00012345678901234567"}};
    // The rows pin both limits of the positional range: 0.0001 is written out and 0.00009 is
    // "9e-5"; 9999999999999998, the last double below 1e16, is written out and 1e16 is not. Whole
    // numbers carry no ".0", unlike the debug form.
    for (const auto& c : cases) EXPECT_EQ(compact(c.x), c.text) << c.text;
    // Inside the range it is `num`; everywhere it reads back to the same bits.
    std::mt19937_64 rng(22);
    for (int k = 0; k < 200000; ++k) {
        const double v = std::bit_cast<double>(rng());
        const std::string got = compact(v);
        const double a = std::fabs(v);
        // NaN has many bit patterns but one text, so it cannot pass the comparison of bits below.
        if (std::isnan(v)) continue;
        if (a == 0.0 || (a >= 1e-4 && a < 1e16) || std::isinf(v)) {
            ASSERT_EQ(got, num(v)) << std::hexfloat << v;
        }
        double back = 0.0;
        const auto r = std::from_chars(got.data(), got.data() + got.size(), back);
        // The whole text must be consumed; a number followed by stray characters would otherwise
        // pass. Comparing bits rather than values also catches a lost sign on zero.
        ASSERT_EQ(r.ptr, got.data() + got.size()) << got;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(v)) << got;
    }
}

TEST(Format, ScientificIsCorrectlyRoundedAsToChars) {
    // Powers of ten indexed by the number of decimals, 0 to 15. The lookup below happens before
    // the loop tests its limit, so a larger count of decimals would need more entries.
    constexpr std::uint64_t kTens[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000,
                                       1000000000, 10000000000, 100000000000, 1000000000000, 10000000000000,
                                       100000000000000, 1000000000000000};
    // The standard library's rounded text in the tested layout: a capital E, and spaces on the
    // left up to the width. It needs a finite x, since "inf" has no exponent letter to replace.
    // The size test before the subtraction keeps the unsigned difference from wrapping when the
    // text is already wider.
    const auto reference = [](double x, int decimals, std::size_t width) {
        char buf[64];
        const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, decimals);
        std::string s(buf, r.ptr);
        s[s.find('e')] = 'E';
        return std::string(s.size() < width ? width - s.size() : 0, ' ') + s;
    };
    const auto got = [](double x, int decimals, std::size_t width) {
        char buf[64];
        return std::string(buf, put_scientific(buf, x, decimals, width));
    };
    EXPECT_EQ(got(-1234.5678901, 9, 18), "  -1.234567890E+03");
    EXPECT_EQ(got(0.0, 1, 0), "0.0E+00");
    // The width is a minimum: six characters are written in full although 4 were asked for.
    EXPECT_EQ(got(-0.0, 0, 4), "-0E+00");
    // Rounding to nine decimals carries through all the nines, so the mantissa becomes 1 and the
    // exponent goes up by one.
    EXPECT_EQ(got(9.99999999996, 9, 0), "1.000000000E+01");
    // Draws that reach every way through: bit patterns of any magnitude
    // (subnormals too), values of few digits as grids hold them, neighbours
    // of powers of ten, and for each count of decimals the numbers half-way
    // between two texts (exact in binary: they go to the even digit) and
    // their neighbours.
    std::mt19937_64 rng(23);
    std::vector<double> xs = {std::numeric_limits<double>::max(), std::numeric_limits<double>::min(),
                              std::numeric_limits<double>::denorm_min(), 2.5, 0.125, 1e22, 1e23, 9.5,
                              99999999995.0, 0.30000000000000004};
    for (int k = 0; k < 40000; ++k) {
        const double bits = std::bit_cast<double>(rng());
        if (std::isfinite(bits)) xs.push_back(bits);
        // The top 53 bits make a fraction from 0 up to 1, which gives multiples of 0.0001 down to
        // -3000.
        xs.push_back(-std::round(std::ldexp(static_cast<double>(rng() >> 11), -53) * 3e7) / 1e4);
        // The draw is cast to int before 300 is taken off; in unsigned arithmetic a negative
        // exponent would wrap. The exponents run from -300 to 299, and the double just below such
        // a power is where rounding tends to carry into a new digit.
        xs.push_back(std::nextafter(std::pow(10.0, static_cast<int>(rng() % 600) - 300), 0.0));
    }
    for (const int decimals : {0, 1, 4, 7, 9, 12, kMaxScientificDecimals}) {
        std::vector<double> ties = xs;
        // An integer of decimals + 2 digits ending in 5 (exact while below
        // 2^53), halved a few times: each halving moves the tie a digit on.
        const std::uint64_t low = kTens[decimals];
        for (int k = 0; k < 20000 && decimals + 2 <= 15; ++k) {
            // With one decimal low is 10, and a draw of 15 gives (10 + 15) * 10 + 5 = 255, halfway
            // between 2.5E+02 and 2.6E+02; the even digit makes it 2.6E+02.
            const double tie = static_cast<double>((low + rng() % (9 * low)) * 10 + 5);
            for (int halvings = 0; halvings < 3; ++halvings) {
                const double t = std::ldexp(tie, -halvings);
                ties.insert(ties.end(), {t, std::nextafter(t, 0.0), std::nextafter(t, 1e300)});
            }
        }
        for (const double x : ties)
            for (const double v : {x, -x})
                ASSERT_EQ(got(v, decimals, 18), reference(v, decimals, 18))
                    << std::hexfloat << v << " with " << decimals << " decimals";
    }
}

// The pages of a large array are faulted in on every core in stretches
// before the zeros are written: every element is a zero whatever the
// stretches and the threads, for sizes about a stretch's edges too.
TEST(Memory, LargeZerosAreZerosOnAnyThreads) {
    // 2 MiB of doubles, 262144 elements. The sizes below include one element short of two
    // stretches, one past two, and five stretches with a partial sixth.
    constexpr std::size_t kStretch = (std::size_t{2} << 20) / sizeof(double);
    for (const std::size_t threads : {1, 3, 8})
        for (const std::size_t n : {std::size_t{0}, std::size_t{1}, 2 * kStretch - 1, 2 * kStretch + 1,
                                    5 * kStretch + 333}) {
            // Must be a named object, so that it lives until the end of the loop body and covers
            // the call below.
            testing::ScopedThreadCount scoped(threads);
            const std::vector<double> z = large_zeros(n);
            // Checked first because all_of is true for an empty range, so a result that came back
            // too short could pass the next check.
            ASSERT_EQ(z.size(), n);
            // Compares bits, so a negative zero fails as well, which == 0.0 would let through.
            EXPECT_TRUE(std::all_of(z.begin(), z.end(), [](double v) { return std::bit_cast<std::uint64_t>(v) == 0; }))
                << n << " values, " << threads << " threads";
        }
}

}  // namespace
}  // namespace vz
