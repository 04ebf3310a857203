// The LAS header a reader keeps, the table of a bore's logs on the union of
// their depths, and the LAS 2.0 writer, whose files the reader takes back to
// the same logs and header.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "core/las_header.hpp"
#include "core/log_table.hpp"
#include "core/well.hpp"
#include "foundation/format.hpp"
#include "io/las.hpp"
#include "io/las_write.hpp"
#include "bits_util.hpp"
#include "io_test_util.hpp"

namespace vz {
namespace {

using testing::ScratchDir;
using testing::same_bits;

// Checks the LAS reader's header, the merging of two headers, the depth table and the LAS writer
// against literal expected values. Most writer tests build a bore with bore_of and pass it to
// round_trip, which writes it to a scratch folder, keeps the raw text and reads the file back. A
// test can then compare the parsed logs and header as well as the exact characters on disk. The
// last test does the same with a folder of real files and takes its expected columns from
// make_log_table, so it relies on the table tests above it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Unwraps a result whose failure is not the point of the test. ADD_FAILURE is used because the
// ASSERT macros expand to a plain return, which does not compile in a function that returns a T.
// The failure is recorded and does not end the test.
template <class T>
T ok(Result<T> r) {
    if (!r) ADD_FAILURE() << r.error().display();
    return std::move(r).value();
}

::testing::AssertionResult same_values(std::span<const double> a, const std::vector<double>& b) {
    // The sizes are compared first because the loop below indexes b up to the length of a.
    if (a.size() != b.size()) return ::testing::AssertionFailure() << a.size() << " values against " << b.size();
    // The comparison goes through same_bits because NaN never equals itself under ==, and the
    // expected lists use kNaN for rows where a curve has no sample.
    for (std::size_t k = 0; k < a.size(); ++k)
        if (!same_bits(a[k], b[k])) return ::testing::AssertionFailure() << "[" << k << "] " << a[k] << " != " << b[k];
    return ::testing::AssertionSuccess();
}

// The argument order differs from Log::make: depths and values come before the unit here, so that
// most calls can leave out the unit and description. The description is set afterwards, as it is
// not passed to make.
Log log(std::string mnemonic, std::vector<double> md, std::vector<double> values, std::string unit = "",
        std::string description = "") {
    Log l = ok(Log::make(std::move(mnemonic), std::move(unit), std::move(md), std::move(values)));
    l.description = std::move(description);
    return l;
}

// Binary mode keeps line ends as they are on disk, which the tests that search for "\n" need. A
// file that cannot be opened gives an empty string rather than an error.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// ---- the header a read keeps ---------------------------------------------------

TEST(LasHeaderRead, FieldsOfEachVersion) {
    // The well fields expected from both the 2.0 and the 3.0 text. STRT, STOP, STEP and NULL stand
    // in the ~Well sections below but not here: the reader does not keep them among the header's
    // fields. In "COMP.  ACME : Oil : Company" the last colon splits, so the value keeps its own
    // colon.
    const std::vector<LasField> well{{"COMP", "", "ACME : Oil", "Company"},
                                     {"WELL", "", "A-1", "WELL"},
                                     {"HOLE NUMBER", "", "", "hole"},
                                     {"ELEV", "M", "25.5", ""}};
    // One list serves all three versions. The 1.2 text also writes "35.5 : Bottom hole
    // temperature", value first, so the swapped order of LAS 1.2 applies to its ~Well section and
    // not to ~Parameter.
    const std::vector<LasField> parameter{{"BHT", "DEGC", "35.5", "Bottom hole temperature"}};
    const struct {
        const char* name;
        std::string text;
        // Each case has its own list because 1.2 reads the same line differently: "HOLE NUMBER
        // :hole" gives the value "hole" there and the description "hole" in the others. The TIME
        // line splits at its first colon, which leaves "12:30" whole as the value.
        std::vector<LasField> well;
    } cases[] = {
        {"2.0",
         "~Version\n VERS. 2.0 : v\n~Well\n STRT.M 1 : s\n STOP.M 2 : s\n STEP.M 1 : s\n NULL. -999.25 : n\n"
         " COMP.  ACME : Oil : Company\n WELL. A-1 : WELL\n HOLE NUMBER :hole\n ELEV.M 25.5 :\n"
         "~Curve\n DEPT.M : d\n GR.API 12 345 : Gamma ray\n~Parameter\n BHT.DEGC 35.5 : Bottom hole temperature\n"
         "~Other\nLogged in one run.\n  No repeat.\n~A\n1 10\n2 11\n",
         well},
        // LAS 1.2 writes the value after the colon: the first colon splits.
        {"1.2",
         "~Version\n VERS. 1.2 : v\n~Well\n STRT.M 1 :\n NULL. -999.25 :\n COMP. Company : ACME : Oil\n"
         " WELL. WELL : A-1\n HOLE NUMBER :hole\n ELEV.M : 25.5\n TIME. Logged at : 12:30\n"
         "~Curve\n DEPT.M : d\n GR.API : Gamma ray\n~Parameter\n BHT.DEGC 35.5 : Bottom hole temperature\n"
         "~Other\nLogged in one run.\n  No repeat.\n~A\n1 10\n2 11\n",
         {{"COMP", "", "ACME : Oil", "Company"},
          {"WELL", "", "A-1", "WELL"},
          {"HOLE NUMBER", "", "hole", ""},
          {"ELEV", "M", "25.5", ""},
          {"TIME", "", "12:30", "Logged at"}}},
        {"3.0",
         "~Version\n VERS. 3.0 : v\n~Well\n STRT.M 1 : s\n NULL. -999.25 : n\n COMP.  ACME : Oil : Company\n"
         " WELL. A-1 : WELL\n HOLE NUMBER :hole\n ELEV.M 25.5 :\n~Parameter\n BHT.DEGC 35.5 : Bottom hole temperature\n"
         "~Other\nLogged in one run.\n  No repeat.\n~Log_Definition\n DEPT.M : d\n GR.API : Gamma ray\n"
         "~Log_Data | Log_Definition\n1 10\n2 11\n",
         well},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        las::LasReadInfo info;
        const auto logs = las::read_logs(dir.write("a.las", c.text), &info);
        ASSERT_TRUE(logs) << c.name << ": " << logs.error().display();
        EXPECT_EQ(info.header.well, c.well) << c.name;
        EXPECT_EQ(info.header.parameter, parameter) << c.name;
        // Lines of ~Other are trimmed and joined by a newline, with none at the end: the two
        // leading spaces of "  No repeat." are gone.
        EXPECT_EQ(info.header.other, "Logged in one run.\nNo repeat.") << c.name;
        // The depth curve is not a log of its own, so DEPT and GR give one log.
        ASSERT_EQ(logs->size(), 1u) << c.name;
        EXPECT_EQ((*logs)[0].description, "Gamma ray") << c.name;
    }
}

TEST(LasHeaderMerge, FirstFileKeptLaterFieldsAddedConflictsReturned) {
    // Each field of the later header tries one rule: "comp" matches COMP in spite of letter case,
    // UWI differs in value, FLD and BS are new, and BHT has the same value under another unit.
    LasHeader kept{{{"COMP", "", "ACME", "Company"}, {"UWI", "", "1", ""}}, {{"BHT", "DEGC", "35", ""}}, "run 1"};
    const LasHeader later{{{"comp", "", "ACME", "Operator"}, {"UWI", "", "2", ""}, {"FLD", "", "North", ""}},
                          {{"BHT", "DEGF", "35", ""}, {"BS", "MM", "200", ""}},
                          "run 2"};
    const auto conflicts = kept.merge(later);
    ASSERT_EQ(conflicts.size(), 2u);
    EXPECT_EQ(conflicts[0].section, "Well");
    EXPECT_EQ(conflicts[0].kept.value, "1");
    EXPECT_EQ(conflicts[0].other.value, "2");
    // Conflicts come with those of the well section before those of the parameter section.
    EXPECT_EQ(conflicts[1].section, "Parameter");
    // The values are both "35", so the unit alone makes this a conflict.
    EXPECT_EQ(conflicts[1].other.unit, "DEGF");
    // A description alone is no disagreement; the first file's stays.
    EXPECT_EQ(kept.well, (std::vector<LasField>{{"COMP", "", "ACME", "Company"},
                                                {"UWI", "", "1", ""},
                                                {"FLD", "", "North", ""}}));
    EXPECT_EQ(kept.parameter, (std::vector<LasField>{{"BHT", "DEGC", "35", ""}, {"BS", "MM", "200", ""}}));
    EXPECT_EQ(kept.other, "run 1\nrun 2");
    // The && runs the merge before kept.other is looked at. The two conflicts are reported again
    // because the first merge left the kept values as they were, while FLD and BS now match and
    // "run 2" is not appended twice.
    EXPECT_TRUE(kept.merge(later).size() == 2u && kept.other == "run 1\nrun 2");  // the same file again adds nothing
}

// ---- the table on the union of depths --------------------------------------------

TEST(LogTable, RowsAreTheUnionOfDepthsEachSampleInItsRow) {
    // Depth 2 stands twice here and once in B. The table holds a depth as often as the log that
    // repeats it most, so it has two rows at 2; B's single 200 takes the first of them and the
    // second is NaN for B.
    const Log a = log("A", {1, 2, 2, 3}, {10, 20, 21, 30});
    const Log b = log("B", {2, 2.5, 4}, {200, 250, 400});
    const Log c = log("C", {3, 1, 2}, {3000, 1000, 2000});  // not ascending
    const Log* logs[] = {&a, &b, &c};
    const LogTable t = ok(make_log_table(logs, "op"));
    EXPECT_EQ(t.md, (std::vector<double>{1, 2, 2, 2.5, 3, 4}));
    EXPECT_TRUE(same_values(t.columns[0], {10, 20, 21, kNaN, 30, kNaN}));
    EXPECT_TRUE(same_values(t.columns[1], {kNaN, 200, kNaN, 250, kNaN, 400}));
    EXPECT_TRUE(same_values(t.columns[2], {1000, 2000, kNaN, kNaN, 3000, kNaN}));
    // The entries are positions in the list handed in: C is at index 2, and it is the one log
    // whose depths do not ascend.
    EXPECT_EQ(t.reordered, std::vector<std::size_t>{2});

    // Log::make accepts a NaN depth, so it is the table that has to refuse it. The message starts
    // with the operation name given by the caller and counts samples from 0, which makes the
    // second depth "sample 1".
    const Log bad = log("BAD", {1, kNaN}, {1, 2});
    const Log* with_bad[] = {&a, &bad};
    const auto r = make_log_table(with_bad, "save_las");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              Error::out_of_range("save_las: log 'BAD' has a measured depth that is not finite (NaN, sample 1)"));
}

// ---- the writer --------------------------------------------------------------------

/// A bore with logs, header fields and curve descriptions.
Sidetrack bore_of(std::vector<Log> logs) {
    Sidetrack b;
    b.logs = std::move(logs);
    // The COMP value holds " : ", the separator of a LAS header line, so each round trip also
    // tests that the split falls in the right place. The WELL value differs from the "A-1" that
    // round_trip passes, which shows which of the two is written.
    b.las_header.well = {{"COMP", "", "ACME : Oil", "Company"}, {"WELL", "", "A-1 file name", "Well name"},
                         {"UWI", "", "100/01-02", ""}};
    b.las_header.parameter = {{"BHT", "DEGC", "35.5", "Bottom hole temperature"}};
    b.las_header.other = "Logged in one run.";
    return b;
}

/// Writes `bore` and reads the file back: the logs and the header.
struct ReadBack {
    std::vector<Log> logs;
    LasHeader header;
    std::string text;
    std::vector<std::string> warnings;
    std::string depth_unit;
};
// With names left at nullopt the whole bore is written; otherwise the named logs are, in the order
// given. The well identifier is fixed as "A-1", which the expected headers and warnings rely on.
ReadBack round_trip(const Sidetrack& bore, LengthUnit unit = LengthUnit::Metres,
                    const std::optional<std::vector<std::string>>& names = std::nullopt) {
    ScratchDir dir;
    const auto path = dir.path("out.las");
    ReadBack out;
    out.warnings = ok(las::write_bore(path, bore, "A-1", unit, names));
    out.text = slurp(path);
    las::LasReadInfo info;
    out.logs = ok(las::read_logs(path, &info));
    // These are the reader's warnings, while out.warnings holds the writer's. The streamed front()
    // is evaluated only when the check fails, so it is not reached on an empty list.
    EXPECT_TRUE(info.warnings.empty()) << info.warnings.front();
    out.header = std::move(info.header);
    out.depth_unit = info.depth_unit;
    return out;
}

TEST(LasWrite, LogsOfOneDepthColumnComeBackBitForBit) {
    const double tiny = std::nextafter(0.0, 1.0);
    // Steps of 0.1524 have no exact binary form, so the differences between neighbouring depths
    // are not all the same double.
    const std::vector<double> md{1000, 1000.1524, 1000.3048, 1000.4572, 1000.6096};
    // The values cover what a text form can lose: 0.1 + 0.2 needs 17 significant digits, -0.0 its
    // sign, and tiny is the smallest positive double. The third value of each log ends up in one
    // row, whose exact text is checked below.
    const Sidetrack bore = bore_of({
        log("GR", md, {45.5, kNaN, 1e300, -1e-300, 0.1 + 0.2}, "API", "Gamma ray"),
        log("RHOB", md, {2.31, -0.0, kInf, -kInf, tiny}, "G/C3", "Bulk density"),
        log("X", md, {-999.25 + 5e-11, 1e16, 123456789012345678.0, 1.7976931348623157e308, 5e-5}),
    });
    const ReadBack back = round_trip(bore);
    ASSERT_EQ(back.logs.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        const Log& a = bore.logs[k];
        const Log& b = back.logs[k];
        EXPECT_EQ(b.mnemonic, a.mnemonic);
        EXPECT_EQ(b.unit, a.unit);
        EXPECT_EQ(b.description, a.description);
        EXPECT_TRUE(same_values(b.md, a.md)) << a.mnemonic;
        // NaN comes back as the reader's NaN, every other value to the bit.
        for (std::size_t i = 0; i < a.values.size(); ++i)
            EXPECT_TRUE(std::isnan(a.values[i]) ? std::isnan(b.values[i]) : same_bits(a.values[i], b.values[i]))
                << a.mnemonic << "[" << i << "] " << b.values[i];
    }
    // The header: WELL holds the well's identifier, the rest as kept.
    LasHeader expected = bore.las_header;
    // Index 1 is the WELL entry in the list that bore_of sets up; a change to the order there has
    // to be followed here.
    expected.well[1].value = "A-1";
    EXPECT_EQ(back.header, expected);
    EXPECT_EQ(back.depth_unit, "M");
    // The value within 1e-10 of -999.25 moves NULL to -9999.25; the regular
    // step is found in spite of the depths' rounding; big and tiny values are
    // written in exponent form.
    EXPECT_NE(back.text.find(" NULL.  -9999.25 : NULL VALUE\n"), std::string::npos) << back.text;

    EXPECT_NE(back.text.find(" STEP.M  0.1524 : STEP\n"), std::string::npos) << back.text;
    EXPECT_NE(back.text.find("1000.3048 1e300 inf 1.2345678901234568e17\n"), std::string::npos) << back.text;
    EXPECT_TRUE(back.warnings.empty());
}

TEST(LasWrite, CurvesOnOtherDepthsKeepTheirSamplesAndNullElsewhere) {
    // The three curves together give eight rows: 0.5 and 3.5 from C, 1, 2.5 and 4 from A, 2 twice
    // and 3 from B. C is given in descending order, so its value 5 belongs to the first row and 35
    // to the seventh.
    const Sidetrack bore = bore_of({log("A", {1, 2.5, 4}, {10, 25, 40}), log("B", {2, 2, 3}, {200, 201, 300}),
                                    log("C", {3.5, 0.5}, {35, 5})});
    const ReadBack back = round_trip(bore, LengthUnit::Feet);
    const std::vector<double> rows{0.5, 1, 2, 2, 2.5, 3, 3.5, 4};
    ASSERT_EQ(back.logs.size(), 3u);
    for (const Log& l : back.logs) EXPECT_EQ(l.md, rows) << l.mnemonic;
    EXPECT_TRUE(same_values(back.logs[0].values, {kNaN, 10, kNaN, kNaN, 25, kNaN, kNaN, 40}));
    EXPECT_TRUE(same_values(back.logs[1].values, {kNaN, kNaN, 200, 201, kNaN, 300, kNaN, kNaN}));
    EXPECT_TRUE(same_values(back.logs[2].values, {5, kNaN, kNaN, kNaN, kNaN, kNaN, 35, kNaN}));
    EXPECT_EQ(back.depth_unit, "F");
    // The rows are spaced unevenly (0.5, then 1, then 0), and such a file gets a STEP of 0.
    EXPECT_NE(back.text.find(" STEP.F  0 : STEP\n"), std::string::npos) << back.text;
    EXPECT_EQ(back.warnings, std::vector<std::string>{"save_las: well 'A-1': the MDs of log 'C' do not ascend; its "
                                                      "samples are written in depth order"});
    // Written again, the file is the same: the table is the file's own.
    Sidetrack again = bore_of(back.logs);
    // After the first trip each log already has all eight depths in ascending order, with NaN
    // where it had no sample, so a second write has nothing to merge or sort.
    EXPECT_EQ(round_trip(again, LengthUnit::Feet).text, back.text);
}

// Values on every NULL from -999.25 to -(1e69 - 0.75) push NULL to -1e70,
// written as 72 characters: rows where two of three curves are NULL run
// longer than numbers would, and every byte of them must have its room.
TEST(LasWrite, LongNullTextHasRoomInEveryRow) {
    std::vector<double> taken_md, taken;
    for (double power = 1e3; power < 1e70; power *= 10) {
        // The size before the push serves as the depth, giving 0, 1, 2 and so on. The values start
        // at -999.25 and -9999.25; for large powers the 0.75 is lost in rounding and the value is
        // the negative power itself.
        taken_md.push_back(static_cast<double>(taken.size()));
        taken.push_back(-(power - 0.75));
    }
    std::vector<double> b_md, b, c_md, c;
    for (int k = 0; k < 500; ++k) {
        // B takes the even depths from 100 to 1098 and C the odd ones from 101 to 1099. A's depths
        // all lie below 100, so no two curves share a row.
        b_md.push_back(100 + 2 * k), b.push_back(k);
        c_md.push_back(101 + 2 * k), c.push_back(-k);
    }
    const Sidetrack bore = bore_of({log("A", taken_md, taken), log("B", b_md, b), log("C", c_md, c)});
    const ReadBack back = round_trip(bore);
    const std::string null_text = num(-1e70);
    // A minus sign and 71 digits: the NULL text is in plain digits, not exponent form.
    ASSERT_EQ(null_text.size(), 72u);
    EXPECT_NE(back.text.find(" NULL.  " + null_text + " : NULL VALUE\n"), std::string::npos);
    // The first row of B: A and C have no sample at 100, so the long text stands on both sides of
    // B's 0.
    EXPECT_NE(back.text.find("\n100 " + null_text + " 0 " + null_text + "\n"), std::string::npos);
    ASSERT_EQ(back.logs.size(), 3u);
    // The curves share no depth, so the row count is the sum of their lengths: A's samples and 500
    // each from B and C.
    const std::size_t rows = taken.size() + 1000;
    for (std::size_t k = 0; k < 3; ++k) {
        const Log& held = bore.logs[k];
        const Log& read = back.logs[k];
        ASSERT_EQ(read.md.size(), rows) << held.mnemonic;
        // Each held sample in its row, NULL (NaN) in every other.
        std::size_t at = 0;
        for (std::size_t r = 0; r < rows; ++r) {
            // A single pass is enough because the depths of each held log ascend: at points to the
            // next sample not yet found. Its bound is tested first, as A runs out of samples long
            // before the rows end.
            if (at < held.md.size() && same_bits(read.md[r], held.md[at])) {
                EXPECT_TRUE(same_bits(read.values[r], held.values[at])) << held.mnemonic << " row " << r;
                ++at;
            } else {
                EXPECT_TRUE(std::isnan(read.values[r])) << held.mnemonic << " row " << r;
            }
        }
        // Proves that no sample was dropped: a depth missing from the file would have stopped at
        // before the end.
        EXPECT_EQ(at, held.md.size()) << held.mnemonic;
    }
}

TEST(LasWrite, NamesLasCannotHoldAreRenamedAndTold) {
    const std::vector<double> md{1, 2};
    // Each name breaks one rule: a colon or a period inside it, a match with another name apart
    // from letter case, only blanks, a leading '#', or the name of the depth curve. The last has a
    // non-ASCII character in its name and unit, which must come through unchanged.
    Sidetrack bore = bore_of({log("GR", md, {1, 2}), log("GR:2", md, {3, 4}), log("A.B", md, {5, 6}, "g/cm3 wet"),
                              log("gr", md, {7, 8}), log("  ", md, {9, 10}), log("#C", md, {11, 12}),
                              log("dept", md, {13, 14}), log("Temp\xC2\xB5", md, {15, 16}, "\xC2\xB5s")});
    bore.label = "ST1";
    const ReadBack back = round_trip(bore);
    std::vector<std::string> names;
    for (const Log& l : back.logs) names.push_back(l.mnemonic);
    // New names must be free as well: "gr" clashes with "GR", and "GR_2" has gone to the second
    // curve, so it becomes "gr_3".
    EXPECT_EQ(names, (std::vector<std::string>{"GR", "GR_2", "A_B", "gr_3", "UNKNOWN", "_#C", "dept_2",
                                               "Temp\xC2\xB5"}));
    EXPECT_EQ(back.logs[2].unit, "g/cm3_wet");
    EXPECT_EQ(back.logs[7].unit, "\xC2\xB5s");
    // The file opens with the UTF-8 byte order mark, ahead of the first section.
    EXPECT_TRUE(back.text.starts_with("\xEF\xBB\xBF~Version\n"));
    EXPECT_EQ(back.warnings,
              (std::vector<std::string>{
                  "save_las: well 'A-1' bore 'ST1': curves renamed so that LAS readers take each whole and apart from "
                  "the others: 'GR:2' as 'GR_2', 'A.B' as 'A_B', 'gr' as 'gr_3', '  ' as 'UNKNOWN', '#C' as '_#C', "
                  "'dept' as 'dept_2'",
                  "save_las: well 'A-1' bore 'ST1': units written without white space, which ends a LAS unit: "
                  "'g/cm3 wet' as 'g/cm3_wet'"}));
    // Selected curves in the order named.
    const ReadBack two = round_trip(bore, LengthUnit::Metres, std::vector<std::string>{"a.b", "GR"});
    // Selection goes by the name the bore holds, ignoring letter case: "a.b" finds "A.B", which is
    // still written as "A_B". The order is that of the request, not of the bore.
    ASSERT_EQ(two.logs.size(), 2u);
    EXPECT_EQ(two.logs[0].mnemonic, "A_B");
    EXPECT_EQ(two.logs[1].mnemonic, "GR");
}

TEST(LasWrite, RefusalsLeaveTheFileAsItWas) {
    // BAD is met only by the case that writes every log. The other requests on this bore name GR,
    // a missing log or nothing, so their errors do not depend on its infinite depth.
    const Sidetrack bore = bore_of({log("GR", {1, 2}, {1, 2}), log("BAD", {1, kInf}, {1, 2})});
    const Sidetrack empty;
    const Sidetrack no_sample = bore_of({log("GR", {}, {}), log("RT", {}, {})});
    const struct {
        const char* name;
        const Sidetrack* bore;
        // nullopt asks for every log, an empty list for none; the second is refused just as a bore
        // without logs is.
        std::optional<std::vector<std::string>> names;
        Error error;
    } cases[] = {
        {"empty bore", &empty, std::nullopt, Error::unsupported("save_las: well 'A-1' has no log to write")},
        {"empty list", &bore, std::vector<std::string>{},
         Error::unsupported("save_las: well 'A-1' has no log to write")},
        {"logs without samples", &no_sample, std::nullopt,
         Error::unsupported("save_las: well 'A-1': the logs to write hold no sample")},
        {"unknown", &bore, std::vector<std::string>{"GR", "RT"},
         Error::not_found("save_las: well 'A-1' has no log 'RT'")},
        {"twice", &bore, std::vector<std::string>{"GR", "gr"}, Error::parse("save_las: log 'gr' is named twice")},
        {"infinite depth", &bore, std::nullopt,
         Error::out_of_range("save_las: log 'BAD' has a measured depth that is not finite (inf, sample 1)")},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        // The path already holds a file, so the check after the call can tell whether a refused
        // write has truncated or replaced it.
        const auto path = dir.write("out.las", "earlier");
        const auto r = las::write_bore(path, *c.bore, "A-1", LengthUnit::Metres, c.names);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name << ": " << r.error().display();
        EXPECT_EQ(slurp(path), "earlier") << c.name;
    }
    // A folder that does not exist: an I/O error naming the file.
    ScratchDir dir;
    // The writer does not create missing folders. Only GR is selected, since BAD would fail on its
    // depth with an error of another kind.
    const auto r = las::write_bore(dir.path("no/such/out.las"), bore, "A-1", LengthUnit::Metres,
                                   std::vector<std::string>{"GR"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Io);
}

// Every real LAS file that loads: written and read again, the same logs bit
// for bit and the same header.
TEST(LasWrite, RealFilesComeBackWhole) {
    VZ_SHARED_OR_SKIP(folder, "las");
    std::size_t written = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        las::LasReadInfo info;
        auto logs = las::read_logs(entry.path(), &info);
        // Files that cannot be read or hold no log are passed over here; the count at the end
        // keeps the test from passing on too few files.
        if (!logs || logs->empty()) continue;
        Sidetrack bore;
        bore.logs = std::move(*logs);
        // The header is copied, not moved, because the expected header is built from info.header
        // further down.
        bore.las_header = info.header;
        ScratchDir dir;
        const auto path = dir.path("out.las");
        const auto warnings = las::write_bore(path, bore, "W", LengthUnit::Metres, std::nullopt);
        ASSERT_TRUE(warnings) << entry.path() << ": " << warnings.error().display();
        las::LasReadInfo again;
        const auto back = las::read_logs(path, &again);
        ASSERT_TRUE(back) << entry.path() << ": " << back.error().display();
        ASSERT_EQ(back->size(), bore.logs.size()) << entry.path();
        // The file comes back on the union of all depths, so it is compared with the table and not
        // with the logs as first read. The lambda collects pointers into bore.logs, which must not
        // change while the table is built.
        const LogTable table = ok(make_log_table(
            [&] {
                std::vector<const Log*> p;
                for (const Log& l : bore.logs) p.push_back(&l);
                return p;
            }(),
            "test"));
        for (std::size_t k = 0; k < bore.logs.size(); ++k) {
            // Curves are matched by position. The mnemonic is not compared, as the writer renames
            // those that LAS cannot hold.
            const Log& b = (*back)[k];
            EXPECT_TRUE(same_values(b.md, table.md)) << entry.path() << " " << b.mnemonic;
            for (std::size_t i = 0; i < b.values.size(); ++i) {
                const double a = table.columns[k][i];
                // An ASSERT stops at the first wrong value, so one bad file does not report each
                // of its samples.
                ASSERT_TRUE(std::isnan(a) ? std::isnan(b.values[i]) : same_bits(a, b.values[i]))
                    << entry.path() << " " << b.mnemonic << "[" << i << "]";
            }
            // A unit read ends at white space, so it holds none to change.
            EXPECT_EQ(b.unit, bore.logs[k].unit) << entry.path();
            EXPECT_EQ(b.description, bore.logs[k].description) << entry.path();
        }
        // The writer changes one thing in the header, the well's name, so the expected header is
        // the one first read with that change made. Only the first WELL field gets the new value,
        // hence the break.
        LasHeader expected = info.header;
        for (LasField& f : expected.well)
            if (iequals_ascii(f.mnemonic, "WELL")) {
                f.value = "W";
                break;
            }
        // A header without a WELL field gains one at the front of the section, with "WELL" as its
        // description.
        if (!expected.well_field("WELL"))
            expected.well.insert(expected.well.begin(), LasField{"WELL", "", "W", "WELL"});
        EXPECT_EQ(again.header, expected) << entry.path();
        ++written;
    }
    EXPECT_GE(written, 20u);
}

}  // namespace
}  // namespace vz
