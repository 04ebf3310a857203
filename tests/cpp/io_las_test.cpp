#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <limits>
#include <string>
#include <vector>

#include "io/las.hpp"
#include "foundation/format.hpp"
#include "io/las_rows.hpp"
#include "io/text.hpp"
#include "io_test_util.hpp"
#include "child_process.hpp"
#include "thread_count_util.hpp"

namespace vz {
namespace {

using las::LasData;
using testing::ScratchDir;

constexpr const char* kWell = "~Well\n NULL. -999.25 : null\n";

std::string v3_file(const std::string& version_lines, const std::string& rest) {
    return "~Version\n" + version_lines + "\n" + rest;
}

// Which reader path a file takes shows in a value just off the null value:
// the 3.0 parser takes only the null value itself as null, the LAS 2.0
// reader anything within 1e-10 of it.
TEST(LasRead, VersionSelectsThePath) {
    struct Case {
        const char* name;
        std::string file;
        bool v3;
    };
    const std::string body = std::string(kWell) + "~Curve\nDEPT.M : d\nGR.API : g\n~A\n4 -999.25000000001\n5 2\n";
    const Case cases[] = {
        {"vers 3.0", "~Version\n VERS. 3.0 : v\n" + body, true},
        {"vers 3", "~Version\n VERS. 3 : v\n" + body, true},
        {"vers 4.1", "~V\n VERS. 4.1\n" + body, true},
        {"vers 2.0", "~Version\n VERS. 2.0 : v\n" + body, false},
        {"vers word", "~Version\n VERS. three : v\n" + body, false},
        {"vers nan", "~Version\n VERS. nan : v\n" + body, false},
        {"no vers", "~Version\n WRAP. NO : w\n" + body, false},
        {"no version section", body, false},
        {"second version ignored", "~Version\n VERS. 2.0\n~Version\n VERS. 3.0\n" + body, false},
        // The byte-order mark is no part of the text: the version line is read.
        {"bom before version", "\xEF\xBB\xBF~Version\n VERS. 3.0 : v\n" + body, true},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        auto r = las::read_file(dir.write("a.las", c.file));
        ASSERT_TRUE(r) << c.name << ": " << r.error().display();
        ASSERT_EQ(r->depth.size(), 2u) << c.name;
        EXPECT_EQ(r->depth, (std::vector<double>{4, 5})) << c.name;
        ASSERT_EQ(r->curves.size(), 1u) << c.name;
        EXPECT_EQ(r->curves[0].mnemonic, "GR") << c.name;
        EXPECT_EQ(std::isnan(r->curves[0].values[0]), !c.v3) << c.name;
        EXPECT_EQ(r->curves[0].values[1], 2.0) << c.name;
    }
}

TEST(LasRead, V3DataRows) {
    struct Case {
        const char* name;
        std::string dlm;
        std::string rows;
        std::vector<std::vector<double>> cols;  // depth, A, B, then surplus; NaN written as -1e300
    };
    const double N = -1e300;
    const Case cases[] = {
        {"comma empty middle", " DLM. COMMA", "1,,3\n,,\n 2 , 5 , 6\n", {{1, 2}, {N, 5}, {3, 6}}},
        {"whitespace short row", "", "1 2 3\n4 5\n", {{1, 4}, {2, 5}, {3, N}}},
        {"tab", " DLM. TAB", "1\t\t3\n", {{1}, {N}, {3}}},
        {"null values", "", "1 -999.25 -999.2500001\n2 3 4\n", {{1, 2}, {N, 3}, {-999.2500001, 4}}},
        {"unreadable, and surplus in every row", "", "1 abc 3 4 5\n# 9 9 9\n2 x 5 6 7\n",
         {{1, 2}, {N, N}, {3, 5}, {4, 6}, {5, 7}}},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        std::string file = v3_file(" VERS. 3.0\n" + c.dlm, std::string(kWell) +
                                                           "~Log_Definition\nDEPT.M : d\nA.u1 : a\nB. : b\n"
                                                           "~Log_Data | Log_Definition\n" + c.rows);
        auto r = las::read_file(dir.write("a.las", file));
        ASSERT_TRUE(r) << c.name << ": " << r.error().display();
        std::vector<std::vector<double>> got{r->depth};
        for (auto& cv : r->curves) got.push_back(cv.values);
        for (auto& col : got)
            for (double& v : col)
                if (std::isnan(v)) v = N;
        EXPECT_EQ(got, c.cols) << c.name;
        ASSERT_EQ(r->curves.size(), c.cols.size() - 1);
        EXPECT_EQ(r->curves[0].unit, "u1");
        EXPECT_EQ(r->curves[1].unit, "");
        for (std::size_t k = 2; k < r->curves.size(); ++k)
            EXPECT_EQ((std::pair{r->curves[k].mnemonic, r->curves[k].unit}), (std::pair<std::string, std::string>{
                                                                                 "UNKNOWN", ""}))
                << c.name;
    }
}

// The data rows of a 3.0 file against a plain reference reader of the row
// rules: lines trimmed, "#" and empty lines skipped, tokens split at runs of
// white space (or at every "," / tab), rows of empty tokens skipped, rows of
// one token (a depth alone) and rows whose depth does not parse skipped,
// rows whose depth is no finite number skipped, each token trimmed and
// parsed by the readers' syntax (or, where commas do not separate values,
// with one comma between digits as the decimal mark), NaN for what is
// missing, unreadable, beyond the range of doubles or equal to the null
// value. (No row is longer than
// the curve list here, no depth is the null value, and no token holds
// numbers run together.)
std::vector<std::vector<double>> reference_rows(const std::string& rows, char sep, std::size_t n, double null_value) {
    const auto number = [sep](std::string_view t) -> std::optional<double> {
        if (auto v = text::parse_number(t)) {
            // A number beyond the range of doubles is no infinity but NaN.
            const bool spelt = t.find_first_of("iI") != std::string_view::npos;
            return std::isinf(*v) && !spelt ? std::numeric_limits<double>::quiet_NaN() : *v;
        }
        const std::size_t comma = t.find(',');
        if (sep == ',' || comma == std::string_view::npos || comma == 0 || comma + 1 == t.size() ||
            !std::isdigit(static_cast<unsigned char>(t[comma - 1])) ||
            !std::isdigit(static_cast<unsigned char>(t[comma + 1])) || t.find(',', comma + 1) != std::string_view::npos)
            return std::nullopt;
        std::string dotted(t);
        dotted[comma] = '.';
        if (auto v = text::parse_number(dotted)) return *v;
        return std::nullopt;
    };
    std::vector<std::vector<double>> cols(n);
    for (std::string_view raw : text::split_lines(rows)) {
        const std::string_view line = text::trim(raw);
        if (line.empty() || line.front() == '#') continue;
        std::vector<std::string_view> toks;
        if (sep == ' ') {
            toks = text::split_ws(line);
        } else {
            std::size_t start = 0;
            for (std::size_t p; (p = line.find(sep, start)) != std::string_view::npos; start = p + 1)
                toks.push_back(line.substr(start, p - start));
            toks.push_back(line.substr(start));
        }
        bool all_empty = true;
        for (auto t : toks) all_empty = all_empty && text::trim(t).empty();
        const auto depth = number(text::trim(toks[0]));
        if (all_empty || toks.size() == 1 || !depth || !std::isfinite(*depth)) continue;
        for (std::size_t i = 0; i < n; ++i) {
            double v = std::numeric_limits<double>::quiet_NaN();
            if (i < toks.size())
                if (auto p = number(text::trim(toks[i]))) v = *p;
            cols[i].push_back(v == null_value ? std::numeric_limits<double>::quiet_NaN() : v);
        }
    }
    return cols;
}

TEST(LasRead, V3DataRowsMatchTheRowRules) {
    const std::vector<std::string> tokens = {"1",     "-2.5",     "+5",      ".5",      "5.",   "1e5",  "1E-5",
                                             "inf",   "-Infinity", "nan",    "-NaN",    "nan(1)", "1.5x", "1,5",
                                             "0x10",  ".",        "e5",      "-999.25", "-999.2500001", "1e400",
                                             "-0",    "00012",    "4.9e-324", "abc",    "\"q\""};
    const struct {
        const char* name;
        std::string dlm;
        char sep;
    } delimiters[] = {{"whitespace", "", ' '}, {"comma", " DLM. COMMA", ','}, {"tab", " DLM. TAB", '\t'}};
    const char* separators[] = {" ", "  ", "\t", "\xA0", "\x85", " \xA0 "};
    std::mt19937 rng(7);
    for (const auto& d : delimiters) {
        std::string rows;
        for (int r = 0; r < 300; ++r) {
            const int count = static_cast<int>(rng() % 5);  // rows as long as the 4 curves or shorter
            std::string row = (r % 7 == 0) ? " \t" : "";
            for (int k = 0; k < count; ++k) {
                if (k > 0) row += d.sep == ' ' ? separators[rng() % std::size(separators)] : std::string(1, d.sep);
                if (d.sep != ' ' && rng() % 5 == 0) row += " ";  // padding inside fields
                std::string token;
                do token = tokens[rng() % tokens.size()];
                while ((d.sep != ' ' && token.find(d.sep) != std::string::npos) ||  // no row longer than the curves
                       (k == 0 && token == "-999.25"));
                row += token;
            }
            if (r % 11 == 0) row = "# " + row;
            if (r % 13 == 0) row = d.sep == ' ' ? "" : std::string(3, d.sep);
            rows += row + (r % 3 == 0 ? "\r\n" : "\n");
        }
        const std::string file = v3_file(" VERS. 3.0\n" + d.dlm, std::string(kWell) +
                                                                "~Log_Definition\nDEPT.M : d\nA.u : a\nB.u : b\nC.u : c\n"
                                                                "~Log_Data | Log_Definition\n" + rows + "~Other\nx\n");
        ScratchDir dir;
        auto r = las::read_file(dir.write("a.las", file));
        ASSERT_TRUE(r) << d.name << ": " << r.error().display();
        const auto want = reference_rows(rows, d.sep, 4, -999.25);
        std::vector<std::vector<double>> got{r->depth};
        for (const auto& c : r->curves) got.push_back(c.values);
        ASSERT_EQ(got.size(), want.size()) << d.name;
        for (std::size_t c = 0; c < want.size(); ++c) {
            ASSERT_EQ(got[c].size(), want[c].size()) << d.name << " column " << c;
            for (std::size_t k = 0; k < want[c].size(); ++k)
                ASSERT_TRUE(std::bit_cast<std::uint64_t>(got[c][k]) == std::bit_cast<std::uint64_t>(want[c][k]) ||
                            (std::isnan(got[c][k]) && std::isnan(want[c][k])))
                    << d.name << " column " << c << " row " << k << ": " << got[c][k] << " vs " << want[c][k];
        }
    }
}

TEST(LasRead, V3SectionPairing) {
    struct Case {
        const char* name;
        std::string sections;
        std::string error;           // empty: success
        std::vector<double> depth;   // on success
        std::size_t curves = 0;
    };
    const Case cases[] = {
        {"parameter data skipped",
         "~Parameter_Definition\nP.u : p\n~Parameter_Data\n7\n~Log_Definition\nD.m\nX.m\n~Log_Data\n1 2\n", "", {1}, 1},
        {"data before definitions skipped", "~Log_Data\n5 5\n~Curve\nD.m\nX.m\n~A\n1 2\n", "", {1}, 1},
        {"parameter definitions pair a later data section",
         "~Parameter_Definition\nP.u : p\n~Parameter_Data\n7\n~Other\nx\n~A\n8\n", "", {8}, 0},
        {"single curve", "~C\nDEPT.M\n~A\n1\n2\n", "", {1, 2}, 0},
        {"definitions without dots", "~Curve\nDEPT M\nGR\n~A\n1 2\n", "LAS 3.0: curve section defined no curves", {}},
        {"no pair", "~Curve\nDEPT.M\n", "LAS 3.0: no curve-definition + data section pair found", {}},
        {"only data", "~A\n1 2\n", "LAS 3.0: no curve-definition + data section pair found", {}},
        // A data section ends only at a line whose trimmed text starts with
        // "~": a "~" inside a row or after "#" does not end it, white space
        // (0xA0 and 0x85 among it) before the "~" does.
        {"tilde inside rows", "~Curve\nD.m\nX.m\n~A\n1 ~2\n#~Other\n2 3\n \t\xA0~Other\n3 4\n", "", {1, 2}, 1},
        {"tilde line after crlf", "~Curve\nD.m\n~A\r\n1\r\n\x85~Other\r\n3\r\n", "", {1}, 0},
        {"empty data then data", "~Curve\nD.m\n~A\n~B_Data\n4\n", "", {}, 0},
        {"data at the end without a line end", "~Curve\nD.m\n~Log_Data\n5", "", {5}, 0},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        auto r = las::read_file(dir.write("a.las", v3_file(" VERS. 3.0", c.sections)));
        if (c.error.empty()) {
            ASSERT_TRUE(r) << c.name << ": " << r.error().display();
            EXPECT_EQ(r->depth, c.depth) << c.name;
            EXPECT_EQ(r->curves.size(), c.curves) << c.name;
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error(), Error::format(c.error)) << c.name;
        }
    }
}

// A 3.0 file may hold several data groups (logs, drilling, perforations...),
// each with its definition section. The data are read under their own
// definitions: the one named after "|", else X_Definition for X_Data, else
// for ~A / ~ASCII the log group's; and the log group is read before any
// other group, wherever it stands in the file.
TEST(LasRead, V3DataUnderItsOwnDefinitions) {
    const std::string log_def = "~Log_Definition\nDEPT.M\nGR.API\n";
    const std::string log_data = "~Log_Data | Log_Definition\n100 10\n101 11\n";
    const std::string drl_def = "~Drilling_Definition\nDDEP.ft\nROP.ft/hr\nWOB.klb\n";
    const std::string drl_data = "~Drilling_Data | Drilling_Definition\n5 6 7\n";
    const std::string prf_def = "~Perforations_Definition\nPERFT.M\nPERFB.M\n";
    const std::string prf_data = "~Perforations_Data | Perforations_Definition\n545 550\n";
    struct Case {
        const char* name;
        std::string sections;
        std::vector<std::string> mnemonics;
        std::vector<double> depth;
        std::vector<double> last;  // the last curve's values
    };
    const Case cases[] = {
        {"definitions first, in an order of their own", log_def + drl_def + prf_def + drl_data + prf_data + log_data,
         {"GR"}, {100, 101}, {10, 11}},
        {"log group read first, although last", drl_def + drl_data + log_def + log_data, {"GR"}, {100, 101}, {10, 11}},
        {"no log group: the first group, by its named definition", drl_def + prf_def + drl_data + prf_data,
         {"ROP", "WOB"}, {5}, {7}},
        {"X_Data without a name: X_Definition", drl_def + prf_def + "~Drilling_Data\n5 6 7\n", {"ROP", "WOB"}, {5},
         {7}},
        {"the named definition before the title's", "~Sample_Definition\nA.m\nB.m\n" + drl_def +
         "~Drilling_Data | Sample_Definition\n5 6 7\n", {"B", "UNKNOWN"}, {5}, {7}},
        {"a name that is absent: X_Definition", log_def + drl_def + "~Log_Data | Log_Defs\n100 10\n", {"GR"}, {100},
         {10}},
        {"~A with ~Curve", "~Curve Information\nDEPT.M\nGR.API\n" + drl_def + "~A DEPT GR\n100 10\n", {"GR"}, {100},
         {10}},
        {"~ASCII with ~C", "~C\nDEPT.M\nGR.API\n" + prf_def + "~ASCII\n100 10\n", {"GR"}, {100}, {10}},
        {"names compare without letter case", "~log_definition\nDEPT.M\nGR.API\n" + drl_def +
         "~LOG_DATA | LOG_DEFINITION\n100 10\n", {"GR"}, {100}, {10}},
        {"repeated groups: the first data with the definition just before it",
         "~Curve\nD.M\nA.u\n~Ascii\n1 2\n~Curve\nD.M\nB.u\nC.u\n~Ascii\n3 4 5\n", {"A"}, {1}, {2}},
        {"parameter data never read",
         "~Parameter_Definition\nP.u\nQ.u\n~Parameter_Data | Parameter_Definition\n7 8\n" + drl_def + drl_data,
         {"ROP", "WOB"}, {5}, {7}},
        // Section arrays: several runs of a group, each title indexed.
        {"runs of the log group: the first is the log",
         "~Log_Definition[1]\nDEPT.M\nGR.API\n~Log_Data[1] | Log_Definition[1]\n100 10\n"
         "~Log_Definition[2]\nDEPT.M\nRT.OHMM\nSP.MV\n~Log_Data[2] | Log_Definition[2]\n200 1 2\n",
         {"GR"}, {100}, {10}},
        {"a run without a name after |: the definition of its index",
         "~Log_Definition[1]\nDEPT.M\nGR.API\n~Log_Definition[2]\nDEPT.M\nRT.OHMM\nSP.MV\n"
         "~Log_Data[1]\n100 10\n~Log_Data[2]\n200 1 2\n",
         {"GR"}, {100}, {10}},
        {"runs of another group", "~Drilling_Definition[1]\nDDEP.ft\nROP.ft/hr\nWOB.klb\n~Drilling_Data[1]\n5 6 7\n",
         {"ROP", "WOB"}, {5}, {7}},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        auto r = las::read_file(dir.write("a.las", v3_file(" VERS. 3.0", c.sections)));
        ASSERT_TRUE(r) << c.name << ": " << r.error().display();
        std::vector<std::string> mnemonics;
        for (const auto& cv : r->curves) mnemonics.push_back(cv.mnemonic);
        EXPECT_EQ(mnemonics, c.mnemonics) << c.name;
        EXPECT_EQ(r->depth, c.depth) << c.name;
        ASSERT_FALSE(r->curves.empty()) << c.name;
        EXPECT_EQ(r->curves.back().values, c.last) << c.name;
    }
}

TEST(LasRead, V3Wrap) {
    ScratchDir dir;
    const std::string body = "~C\nD.m\nX.m\n~A\n1 2\n";
    auto yes = las::read_file(dir.write("y.las", v3_file(" VERS. 3.0\n WRAP. yes : w", body)));
    ASSERT_FALSE(yes);
    EXPECT_EQ(yes.error(), Error::format("LAS 3.0: wrapped data (WRAP YES) is not supported"));
    EXPECT_TRUE(las::read_file(dir.write("n.las", v3_file(" VERS. 3.0\n WRAP. NO : w", body))));
}

TEST(LasRead, FailuresBelowV3) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string message;
    };
    const Case cases[] = {
        {"binary", "LASF\x01\x02rest", "LAS: LAS data error: {}: is a binary LiDAR LAS file, not a Log ASCII Standard file"},
        {"three bytes", "LAS", "LAS: LAS header error: no section line (a LAS file starts with ~Version)"},
        {"not a las file", "1,2,3\n4,5,6\n", "LAS: LAS header error: no section line (a LAS file starts with ~Version)"},
        {"header only", "~V\n VERS. 2.0\n~C\nDEPT.M\nGR.API\n", "LAS: no md/depth curve"},
        {"no curves", "~V\n VERS. 2.0\n~A\n", "LAS: no md/depth curve"},
        {"data without curves", "~V\n VERS. 2.0\n~A\n1 2\n",
         "LAS: LAS header error: data section without curve definitions (~Curve)"},
        // Steps that do not start their lines: the values do not follow the
        // curve list, and a last step short of its values is no cut.
        {"wrapped data off the curve list", "~V\n VERS. 2.0\n WRAP. YES\n~C\nD.M\nA.x\nB.x\n~A\n1 2\n3 4\n5\n",
         "LAS: LAS data error: wrapped data ends inside a depth step (2 of 3 values)"},
        {"bad null", "~V\n VERS. 2.0\n~W\n NULL. none : n\n~C\nD.M\n~A\n1\n",
         "LAS: LAS header error: NULL value 'none' is not a number"},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        auto p = dir.write("a.las", c.bytes);
        auto r = las::read_file(p);
        ASSERT_FALSE(r) << c.name;
        std::string msg = c.message;
        if (auto at = msg.find("{}"); at != std::string::npos) msg.replace(at, 2, p.string());
        EXPECT_EQ(r.error(), Error::parse(msg)) << c.name;
    }
}

TEST(LasRead, ANulInTheTextIsRefusedAsBinaryAndNulPaddingIsDropped) {
    // A NUL inside a value would read as a null; inside the text the file is
    // binary or damaged. NULs only padding the end are no part of the text.
    const std::string body = "~V\n VERS. 2.0\n~C\nDEPT.M\nGR.API\n~A\n100 50\n100.5 51\n";
    ScratchDir dir;
    const auto padded = las::read_file(dir.write("padded.las", body + std::string(64, '\0')));
    ASSERT_TRUE(padded);
    EXPECT_EQ(padded->curves.at(0).values, (std::vector<double>{50, 51}));
    std::string damaged = body;
    damaged.insert(damaged.find("51"), 1, '\0');
    for (const bool in_memory : {false, true}) {
        const auto p = dir.write("damaged.las", damaged);
        const std::string expected = fmt::format(
            "LAS: the file holds binary data (a NUL byte at offset {} of its text), not LAS text", damaged.find('\0'));
        if (in_memory) {
            const auto r = las::parse_v2(damaged, p);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), Error::format(expected));
        } else {
            const auto r = las::read_file(p);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), Error::format(expected));
        }
    }
}

// A definition line without a mnemonic (" .OHMM : r", ".ILM .OHMM") keeps its
// column under the name UNKNOWN, in both readers: the curves after it keep
// their own values and the last column is not lost. Repeats stay separate
// curves by position; a nameless first curve is still the depth.
TEST(LasRead, NamelessCurvesKeepTheirColumns) {
    struct Case {
        const char* name;
        std::string definitions;  // after the depth definition, unless `depth` says otherwise
        std::vector<std::string> mnemonics;
        std::vector<std::string> units;
        std::vector<std::string> descriptions;
    };
    const Case cases[] = {
        {"empty mnemonic", "GR.API : g\n .OHMM  : resistivity\nRT.OHMM : r\n", {"GR", "UNKNOWN", "RT"},
         {"API", "OHMM", "OHMM"}, {"g", "resistivity", "r"}},
        {"only a dot", "GR.API : g\n.ILM .OHMM\nRT.OHMM : r\n", {"GR", "UNKNOWN", "RT"}, {"API", "ILM", "OHMM"},
         {"g", "", "r"}},
        {"several", " . : a\nGR.API\n  .  : b\n", {"UNKNOWN", "GR", "UNKNOWN"}, {"", "API", ""}, {"a", "", "b"}},
        {"last", "GR.API\nRT.OHMM\n.V/V : n\n", {"GR", "RT", "UNKNOWN"}, {"API", "OHMM", "V/V"}, {"", "", "n"}},
    };
    for (const bool v3 : {false, true}) {
        for (const auto& c : cases) {
            for (const bool nameless_depth : {false, true}) {
                const std::string depth = nameless_depth ? " .M : depth\n" : "DEPT.M : depth\n";
                const std::string file =
                    v3 ? "~Version\n VERS. 3.0\n~Log_Definition\n" + depth + c.definitions +
                             "~Log_Data | Log_Definition\n10 1 2 3\n20 4 5 6\n"
                       : "~Version\n VERS. 2.0\n~Curve\n" + depth + c.definitions + "~A\n10 1 2 3\n20 4 5 6\n";
                const std::string what =
                    std::string(v3 ? "3.0 " : "2.0 ") + c.name + (nameless_depth ? ", nameless depth" : "");
                ScratchDir dir;
                auto r = las::read_file(dir.write("a.las", file));
                ASSERT_TRUE(r) << what << ": " << r.error().display();
                EXPECT_EQ(r->depth, (std::vector<double>{10, 20})) << what;
                ASSERT_EQ(r->curves.size(), 3u) << what;
                for (std::size_t k = 0; k < 3; ++k) {
                    const double v = static_cast<double>(k) + 1;
                    EXPECT_EQ(r->curves[k], (las::LasCurve{c.mnemonics[k], c.units[k], {v, v + 3}, c.descriptions[k]}))
                        << what << ", curve " << k;
                }
            }
        }
    }
}

// A depth column that holds no finite number other than the null value (a
// time index written 00:00:00, whose rows are all skipped, unreadable tokens,
// nulls) gives no depths: the file is refused with the depth failure, naming
// the index curve. One finite depth, or no rows at all, still reads.
TEST(LasRead, DepthColumnWithoutANumberIsRefused) {
    struct Case {
        const char* name;
        std::string file;
        std::string error;  // empty: reads, with `depth`
        std::size_t depth = 0;
    };
    const std::string v2 = "~V\n VERS. 2.0\n~W\n NULL. -999.25\n";
    const std::string v3 = "~V\n VERS. 3.0\n DLM. COMMA\n~W\n NULL. -999.25\n";
    const std::string refused = "LAS: no md/depth curve: the index curve '{}' holds no number";
    const Case cases[] = {
        {"2.0 time index", v2 + "~C\nTIME.HHMMSS\nDEPT.M\nGR.API\n~A\n00:00:00 1500.2 126\n00:00:01 1500.3 127\n",
         "TIME"},
        {"2.0 unreadable and nan", v2 + "~C\nDEPT.M\nGR.API\n~A\nx 1\nnan 2\n-inf 3\n", "DEPT"},
        {"2.0 nameless index of text", v2 + "~C\n .S\nGR.API\n~A\n12:00 1\n", "UNKNOWN"},
        {"3.0 nulls", v3 + "~Log_Definition\nDEPT.M\nGR.API\n~Log_Data\n-999.25,1\n-999.25,2\n", "DEPT"},
        {"3.0 time index", v3 + "~Log_Definition\nTIME.S\nGR.API\n~Log_Data\n00:00:00,1\n", "TIME"},
        {"2.0 every depth the null value", v2 + "~C\nDEPT.M\nGR.API\n~A\n-999.25 1\n-999.25000000001 2\n", "DEPT"},
        {"3.0 every depth unreadable or null", v3 + "~Log_Definition\nDEPT.M\nGR.API\n~Log_Data\nx,1\n-999.25,2\n",
         "DEPT"},
        {"2.0 one finite depth", v2 + "~C\nTIME.S\nGR.API\n~A\n00:00:00 1\n5 2\n", "", 1},
        {"2.0 a null depth before numbers is left out", v2 + "~C\nDEPT.M\nGR.API\n~A\n-999.25 1\n5 2\n", "", 1},
        {"2.0 only depths alone", v2 + "~C\nDEPT.M\nGR.API\n~A\n1\n2\n", "", 0},
        {"2.0 no rows", v2 + "~C\nDEPT.M\nGR.API\n~A\n", "", 0},
        {"3.0 no rows", v3 + "~Log_Definition\nDEPT.M\nGR.API\n~Log_Data\n", "", 0},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        auto r = las::read_file(dir.write("a.las", c.file));
        if (c.error.empty()) {
            ASSERT_TRUE(r) << c.name << ": " << r.error().display();
            EXPECT_EQ(r->depth.size(), c.depth) << c.name;
        } else {
            ASSERT_FALSE(r) << c.name;
            std::string msg = refused;
            msg.replace(msg.find("{}"), 2, c.error);
            EXPECT_EQ(r.error(), Error::parse(msg)) << c.name;
        }
    }

    // The real file indexed by a time of day.
    VZ_SHARED_OR_SKIP(path, "las/lasio_2.0_time_date_columns.las");
    auto real = las::read_logs(path);
    ASSERT_FALSE(real);
    EXPECT_EQ(real.error(), Error::parse("LAS: no md/depth curve: the index curve 'TIME' holds no number"));
}

TEST(LasRead, V2NullReplacementSkipsTheIndex) {
    ScratchDir dir;
    auto r = las::read_file(dir.write("a.las",
                                      "~V\n VERS. 2.0\n~W\n NULL. 999.25 : n\n~C\nDEPT.M\nGR.API\nRT.OHMM\n"
                                      "~A\n999.25 999.25 999.25000000005\n999.5 1 999.2501\n999.75 2 3\n"));
    ASSERT_TRUE(r) << r.error().display();
    // The first depth is the null value but continues the step of the
    // depths after it: a depth of the log, kept as read.
    EXPECT_EQ(r->depth, (std::vector<double>{999.25, 999.5, 999.75}));
    ASSERT_EQ(r->curves.size(), 2u);
    EXPECT_TRUE(std::isnan(r->curves[0].values[0]));
    EXPECT_EQ(r->curves[0].values[1], 1.0);
    EXPECT_TRUE(std::isnan(r->curves[1].values[0]));
    EXPECT_EQ(r->curves[1].values[1], 999.2501);
    EXPECT_EQ(r->curves[1].unit, "OHMM");
}

// The depth is the first curve, whatever its mnemonic: a TVD or TIME curve
// further on is a curve like any other, and a repeated mnemonic keeps its
// own column. In the LAS 2.0 path the first curve is the one the null value
// leaves as read.
TEST(LasRead, TheFirstCurveIsTheDepth) {
    struct Case {
        const char* name;
        std::string curves;  // definition lines
        std::string mnemonic;
        std::vector<double> depth;
        std::vector<std::string> rest;
    };
    const Case cases[] = {
        {"TVD after the depth", "TDEP.FT\nGR.API\nTVD.FT\n", "TDEP", {100, 101}, {"GR", "TVD"}},
        {"a depth named nothing known, TIME after it", "X ..1IN\nTIME.S\nGR.API\n", "X", {100, 101}, {"TIME", "GR"}},
        {"DEPTH second", "GR.API\nDEPTH.FT\nGR.API\n", "GR", {100, 101}, {"DEPTH", "GR"}},
    };
    for (const bool v3 : {false, true}) {
        for (const auto& c : cases) {
            const std::string head = v3 ? "~V\n VERS. 3.0\n~W\n NULL. -9999\n~Log_Definition\n"
                                        : "~V\n VERS. 2.0\n~W\n NULL. -9999\n~C\n";
            const std::string file = head + c.curves + (v3 ? "~Log_Data\n" : "~A\n") + "100 -9999 1\n101 5 -9999\n";
            ScratchDir dir;
            auto r = las::read_file(dir.write("a.las", file));
            const std::string what = std::string(v3 ? "3.0, " : "2.0, ") + c.name;
            ASSERT_TRUE(r) << what << ": " << r.error().display();
            EXPECT_EQ(r->depth_mnemonic, c.mnemonic) << what;
            EXPECT_EQ(r->depth, c.depth) << what;
            ASSERT_EQ(r->curves.size(), 2u) << what;
            EXPECT_EQ(r->curves[0].mnemonic, c.rest[0]) << what;
            EXPECT_EQ(r->curves[1].mnemonic, c.rest[1]) << what;
            EXPECT_TRUE(std::isnan(r->curves[0].values[0]) && r->curves[0].values[1] == 5) << what;
            EXPECT_TRUE(r->curves[1].values[0] == 1 && std::isnan(r->curves[1].values[1])) << what;
        }
    }
}

TEST(LasRead, V2TextForms) {
    const std::string ascii =
        "~VERSION\r\n VERS. 2.0 : v\r\n WRAP. NO\r\n~WELL\r\n NULL. -999.25\r\n~CURVE\r\n DEPT.M : d\r\n"
        " Cond..MS/M : c\r\n T\xC3\xA9mp.DEGC : t\r\n~A DEPT COND TEMP\r\n 1.5 \"a b\" 7\r\n 2.5 x 8\r\n";
    auto utf16 = [&](bool be, bool bom) {
        std::string out = bom ? (be ? std::string("\xFE\xFF") : std::string("\xFF\xFE")) : std::string();
        // The sample is ASCII apart from one two-byte UTF-8 sequence (U+00E9).
        for (std::size_t i = 0; i < ascii.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(ascii[i]);
            char16_t u = c;
            if (c == 0xC3) u = 0xE9, ++i;
            char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
            out += be ? std::string{hi, lo} : std::string{lo, hi};
        }
        return out;
    };
    std::string latin1 = ascii;
    latin1.replace(latin1.find("\xC3\xA9"), 2, "\xE9");
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"utf-8", ascii},
        {"utf-8 bom", "\xEF\xBB\xBF" + ascii},
        {"latin-1", latin1},
        {"utf-16le bom", utf16(false, true)},
        {"utf-16be bom", utf16(true, true)},
        {"utf-16be no bom", utf16(true, false)},
        {"wrapped", "~V\n VERS. 1.2\n WRAP. YES\n~W\n NULL. -999.25\n~C\nDEPT.M\nCond..MS/M\nT\xC3\xA9mp.DEGC\n"
                    "~A\n1.5\n\"a b\" 7\n2.5\nx\n8\n"},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        auto r = las::read_file(dir.write("a.las", c.bytes));
        ASSERT_TRUE(r) << c.name << ": " << r.error().display();
        EXPECT_EQ(r->depth, (std::vector<double>{1.5, 2.5})) << c.name;
        ASSERT_EQ(r->curves.size(), 2u) << c.name;
        EXPECT_EQ(r->curves[0].mnemonic, "Cond.") << c.name;
        EXPECT_EQ(r->curves[0].unit, "MS/M") << c.name;
        EXPECT_TRUE(std::isnan(r->curves[0].values[0]) && std::isnan(r->curves[0].values[1])) << c.name;
        const std::string described = std::string(c.name) == "wrapped" ? "" : "t";
        EXPECT_EQ(r->curves[1], (las::LasCurve{"T\xC3\xA9mp", "DEGC", {7, 8}, described})) << c.name;
    }
}

// Dots inside mnemonics and units: a ".." glued to the name keeps one dot
// in the name; a unit that itself starts with a dot stays the unit's.
TEST(LasRead, V2DotsInNamesAndUnits) {
    ScratchDir dir;
    auto r = las::read_file(dir.write("a.las", "~V\n VERS. 2.0\n~C\n DEPT  ..1IN : d\nCond..MS/M : c\n"
                                               "I. Res..OHM-M : r\n~A\n10 1 2\n"));
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->depth, std::vector<double>{10});
    ASSERT_EQ(r->curves.size(), 2u);
    EXPECT_EQ(r->curves[0], (las::LasCurve{"Cond.", "MS/M", {1}, "c"}));
    EXPECT_EQ(r->curves[1], (las::LasCurve{"I. Res.", "OHM-M", {2}, "r"}));
}

// Data tokens in the LAS 2.0 reader: the number syntax of every reader, or
// one comma between digits as the decimal mark; anything else is NaN.
TEST(LasRead, V2DataTokens) {
    struct Case {
        const char* token;
        double value;  // N: NaN
    };
    const double N = -1e300, inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"1.5", 1.5},   {"+5", 5},        {".5", 0.5},   {"5.", 5},          {"-2e3", -2000}, {"inf", inf},
        {"1.5e", N},    {"-1.#IND0000", N}, {"nan(ind)", N}, {"0x10", N},     {"12,5", 12.5}, {"-NaN", N},
        {"7.020101130.188", N}, {"\"3\"", N}, {"1e999", N}, {"-1e999", N}, {"1,2,3", N},   {",5", N},      {"5,", N},
    };
    std::string file = "~V\n VERS. 2.0\n~C\nDEPT.M\nX.U\n~A\n";
    for (std::size_t k = 0; k < std::size(cases); ++k) file += std::to_string(k) + " " + cases[k].token + "\n";
    ScratchDir dir;
    auto r = las::read_file(dir.write("a.las", file));
    ASSERT_TRUE(r) << r.error().display();
    ASSERT_EQ(r->curves.size(), 1u);
    ASSERT_EQ(r->curves[0].values.size(), std::size(cases));
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        double v = r->curves[0].values[k];
        EXPECT_EQ(std::isnan(v) ? N : v, cases[k].value) << cases[k].token;
    }
}

// The columns of a read file, depth first, with NaN written as -1e300 so that
// they compare with ==.
std::vector<std::vector<double>> columns(const LasData& data) {
    std::vector<std::vector<double>> out{data.depth};
    for (const auto& c : data.curves) out.push_back(c.values);
    for (auto& col : out)
        for (double& v : col)
            if (std::isnan(v)) v = -1e300;
    return out;
}

// The reader's warning of `count` rows skipped, the first on `line`.
std::string skipped_rows(const std::filesystem::path& path, std::size_t count, std::size_t line) {
    return fmt::format("'{}': skipped {} data row{} holding only a depth or a depth that is not a number, the first on "
                       "line {}",
                       path.string(), count, count == 1 ? "" : "s", line);
}

// A LAS 2.0 file without a DLM line whose rows are comma-separated values
// reads as the same file with DLM COMMA: header sections after the data and
// several data sections included.
// Wrapped data whose steps each start a line, cut by the end of the file
// inside the last step (at a line end or inside a line): the steps before it
// are read, the cut one is left out and told.
TEST(LasRead, WrappedStepCutByTheEndIsLeftOut) {
    const std::string head = "~V\n VERS. 2.0\n WRAP. YES\n~W\n NULL. -999.25\n~C\nD.M\nA.x\nB.x\n~A\n";
    for (const std::string tail : {"7\n", "7\n8", "7\n8 ", "7 8"}) {
        ScratchDir dir;
        const auto path = dir.write("a.las", head + "1\n2 3\n4\n5 6\n" + tail);
        auto r = las::read_file(path);
        ASSERT_TRUE(r) << tail << ": " << r.error().display();
        EXPECT_EQ(columns(*r), (std::vector<std::vector<double>>{{1, 4}, {2, 5}, {3, 6}})) << tail;
        const std::size_t held = tail == "7\n" ? 1 : 2;
        EXPECT_EQ(r->warnings, std::vector<std::string>{fmt::format("'{}': the file ends inside the depth step that "
                                                                    "starts on line 15 ({} of 3 values): the step "
                                                                    "is left out",
                                                                    path.string(), held)})
            << tail;
    }
}

TEST(LasRead, V2CommaRowsWithoutDlm) {
    struct Case {
        const char* name;
        std::string rows;  // after "~A"
    };
    const Case cases[] = {
        {"plain", "1000.5,10,-999.25\n1001,11,21\n"},
        {"blanks around commas", "1000.5, 10 ,\t20\n 1001 ,11,  21 \n"},
        {"empty and missing fields", "1000.5,,20\n1001,11\n1002,12,22,\n1003,,\n"},
        {"unreadable fields", "1000.5,ERR,20\n1001,\"x\",21\n"},
        {"comments and blank lines", "# rows\n1000.5,10,20\n\n#\n1001,11,21\n"},
        {"header after the data", "1000.5,10,20\n~W\n NULL. 20\n"},
        {"two data sections", "1000.5,10,20\n~A\n1001,11,21\n"},
    };
    const std::string head = "~V\n VERS. 2.0\n WRAP. NO\n";
    const std::string rest = "~W\n NULL. -999.25\n~C\nDEPT.M\nA.U\nB.U\n~A\n";
    for (const auto& c : cases) {
        ScratchDir dir;
        auto plain = las::read_file(dir.write("a.las", head + rest + c.rows));
        auto comma = las::read_file(dir.write("b.las", head + " DLM. COMMA\n" + rest + c.rows));
        ASSERT_TRUE(plain && comma) << c.name;
        EXPECT_EQ(columns(*plain), columns(*comma)) << c.name;
    }
    ScratchDir dir;
    auto r = las::read_file(dir.write("a.las", head + rest + cases[0].rows));
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(columns(*r), (std::vector<std::vector<double>>{{1000.5, 1001}, {10, 11}, {-1e300, 21}}));
}

// Rows that are not all comma-separated values keep the reading by blanks:
// a decimal comma among blank-separated values, a row without a comma, or a
// DLM line that says otherwise. A value with one comma between digits there
// reads with the comma as its decimal mark, told once for the file.
TEST(LasRead, V2CommasAmongBlanksStayAsRead) {
    const double N = -1e300;
    struct Case {
        const char* name;
        std::string dlm;
        std::string rows;
        std::vector<std::vector<double>> cols;
        std::string told;  // the warning after the path, empty for none
    };
    const Case cases[] = {
        {"a decimal comma in one value", "", "1669.875 123.45 123,420\n1670 1 2\n",
         {{1669.875, 1670}, {123.45, 1}, {123.42, 2}}, "read 1 value written with a decimal comma, the first '123,420' at depth 1669.875"},
        {"a decimal comma in every row", "", "1670 12,5 3\n1671 13,5 4\n", {{1670, 1671}, {12.5, 13.5}, {3, 4}},
         "read 2 values written with a decimal comma, the first '12,5' at depth 1670"},
        {"a decimal comma in the depth", "", "1670,5 1 2\n", {{1670.5}, {1}, {2}},
         "read 1 value written with a decimal comma, the first '1670,5' at depth 1670.5"},
        {"commas that are no decimal mark", "", "1670 1,2,3 4\n1671 ,5 5,\n", {{1670, 1671}, {N, N}, {4, N}},
         "3 cells that are no number read as NULL, the first '1,2,3' at depth 1670"},
        // The comma row reads by blanks as one token, not a number: skipped.
        {"one row without commas", "", "1000.5,10,20\n1001 11 21\n", {{1001}, {11}, {21}},
         "skipped 1 data row holding only a depth or a depth that is not a number, the first on line 10"},
        {"DLM SPACE", " DLM. SPACE\n", "1000.5 ,10 ,20\n", {{1000.5}, {N}, {N}},
         "2 cells that are no number read as NULL, the first ',10' at depth 1000.5"},
        {"DLM TAB", " DLM. TAB\n", "1000.5\t10,25\t20\n", {{1000.5}, {10.25}, {20}},
         "read 1 value written with a decimal comma, the first '10,25' at depth 1000.5"},
        {"wrapped", " WRAP. YES\n", "1000.5\n10,20 30\n", {{1000.5}, {10.2}, {30}},
         "read 1 value written with a decimal comma, the first '10,20' at depth 1000.5"},
        // Where commas separate values, a comma is never a decimal mark.
        {"DLM COMMA", " DLM. COMMA\n", "1000.5,10,20\n", {{1000.5}, {10}, {20}}, ""},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        const auto path = dir.write(
            "a.las", "~V\n VERS. 2.0\n" + c.dlm + "~W\n NULL. -999.25\n~C\nDEPT.M\nA.U\nB.U\n~A\n" + c.rows);
        auto r = las::read_file(path);
        ASSERT_TRUE(r) << c.name << ": " << r.error().display();
        EXPECT_EQ(columns(*r), c.cols) << c.name;
        std::vector<std::string> told;
        if (!c.told.empty()) told.push_back(fmt::format("'{}': {}", path.string(), c.told));
        EXPECT_EQ(r->warnings, told) << c.name;
    }

    // The real file with one decimal comma: that value reads as 123.42.
    // (The file runs upwards; its rows come ascending.)
    VZ_SHARED_OR_SKIP(path, "las/lasio_comma_decimal_mark.las");
    auto real = las::read_file(path);
    ASSERT_TRUE(real) << real.error().display();
    ASSERT_EQ(real->curves.size(), 7u);
    EXPECT_EQ(columns(*real)[0], (std::vector<double>{1669.75, 1669.875, 1670}));
    EXPECT_EQ(real->curves[3].mnemonic, "SFLU");
    EXPECT_EQ(columns(*real)[4], (std::vector<double>{123.45, 123.42, 123.45}));
    EXPECT_EQ(columns(*real)[7], (std::vector<double>{105.6, 105.6, 105.6}));
    // Its header's STOP (1660) lies past the three rows it holds: told too.
    EXPECT_EQ(real->warnings,
              (std::vector<std::string>{
                  fmt::format("'{}': read 1 value written with a decimal comma, the first '123,420' at depth 1669.875",
                              path.string()),
                  fmt::format("'{}': the data end at depth 1669.75 while the header's STOP is 1660: the file may be "
                              "cut short; the 3 samples read are kept",
                              path.string())}));
}

// Header sections after the data section: the data are read with the final
// curve list and NULL value.
TEST(LasRead, V2HeaderAfterData) {
    ScratchDir dir;
    auto r = las::read_file(dir.write("a.las", "~V\n VERS. 2.0\n~A\n1 -5 7\n2 3\n~W\n NULL. -5\n~C\nD.M\nX.M\nY.M\n"));
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->depth, (std::vector<double>{1, 2}));
    ASSERT_EQ(r->curves.size(), 2u);
    EXPECT_TRUE(std::isnan(r->curves[0].values[0]));
    EXPECT_EQ(r->curves[0].values[1], 3);
    EXPECT_EQ(r->curves[1].values[0], 7);
    EXPECT_TRUE(std::isnan(r->curves[1].values[1]));
}

// A short row whose token does not parse. Two numbers run together at a
// sign that follows a digit (a fixed-width column overflowing) are split
// while the row still fits the curves; a cell of numbers run together that
// cannot be split (two points) stands for the curves the row lacks, so the
// values after it keep their curves from the right and it is NaN in those
// between; any other unreadable cell ("ERR") in a short row leaves the
// values after it without a place (NaN in the 2.0 reader, which old
// fixed-width writers fed; each in its own curve in 3.0). Full rows and
// delimited rows keep every value that parses in its own column.
TEST(LasRead, ShortRowWithUnreadableTokenKeepsAlignment) {
    const double N = -1e300;
    struct Case {
        const char* row;
        std::vector<double> v2;  // N: NaN
        std::vector<double> v3;  // empty: as v2
    };
    const Case cases[] = {
        {"1 10 20 30 40", {1, 10, 20, 30, 40}, {}},
        {"2 10 20.5-30 40", {2, 10, 20.5, -30, 40}, {}},
        {"3 10 7.020101130.188 40", {3, 10, N, N, 40}, {}},            // the real files' kind
        {"4 10 7.020101130.188 40 50", {4, 10, N, 40, 50}, {}},        // full row: only the token
        {"5 10 20", {5, 10, 20, N, N}, {}},                            // short row, every token read
        {"6 ERR 20 30", {6, N, N, N, N}, {6, N, 20, 30, N}},
        {"7 -999.25 20.5-30", {7, N, 20.5, -30, N}, {}},              // split, still short
        {"8 1-2-3 40", {8, 1, -2, -3, 40}, {}},                        // three numbers
        {"9 1.5e-3-2 30 40", {9, 0.0015, -2, 30, 40}, {}},             // an exponent's sign stays
        {"10 10 20+30 40", {10, 10, 20, 30, 40}, {}},
        {"11 10-20 30-40 50", {11, N, N, N, 50}, {}},                  // splits that would overflow the row
        {"12 7.02.1 ERR 40", {12, N, N, N, N}, {12, N, N, N, 40}},
        {"13-5 10 20 30", {13, -5, 10, 20, 30}, {}},                   // the depth's cell
        {"14 1.2.3 4.5.6 40", {14, N, N, N, 40}, {}},                  // two cells that cannot be split
    };
    std::string rows;
    for (const auto& c : cases) rows += std::string(c.row) + "\n";
    const std::string curves = "DEPT.M\nA.U\nB.U\nC.U\nD.U\n";
    ScratchDir dir;
    for (const bool v3 : {false, true}) {
        const auto path = v3 ? dir.write("b.las", "~V\n VERS. 3.0\n~W\n NULL. -999.25\n~Log_Definition\n" + curves +
                                                      "~Log_Data\n" + rows)
                             : dir.write("a.las", "~V\n VERS. 2.0\n~W\n NULL. -999.25\n~C\n" + curves + "~A\n" + rows);
        auto r = las::read_file(path);
        ASSERT_TRUE(r) << r.error().display();
        ASSERT_EQ(r->curves.size(), 4u);
        for (std::size_t k = 0; k < std::size(cases); ++k) {
            std::vector<double> got{r->depth[k]};
            for (const auto& c : r->curves) got.push_back(std::isnan(c.values[k]) ? N : c.values[k]);
            EXPECT_EQ(got, v3 && !cases[k].v3.empty() ? cases[k].v3 : cases[k].v2) << cases[k].row << (v3 ? " (3.0)" : "");
        }
        // Rows 2, 3 and 7 to 14 (a full row is no run-on): 6 cells split, 6
        // that cannot be (two in rows 11 and 14). Rows 5, 6 and 7 stay short
        // of the curves, and row 12 too where a cell that is no number loses
        // the values after it (2.0). The cells that are no number: the
        // run-on cell of the full row 4, and ERR in rows 6 and 12.
        EXPECT_EQ(r->warnings,
                  (std::vector<std::string>{
                      fmt::format("'{}': 10 data rows hold two numbers run together without a blank, the first at "
                                  "depth 2: 6 cells split at the sign between the numbers, 6 cells that cannot be "
                                  "split left NULL in the curves they span",
                                  path.string()),
                      fmt::format("'{}': {} data rows hold fewer values than the curves, the first at depth 5 (3 "
                                  "values for 5 curves): the curves past a row's last value are NULL in it",
                                  path.string(), v3 ? 3 : 4),
                      fmt::format("'{}': 3 cells that are no number read as NULL, the first '7.020101130.188' at "
                                  "depth 4",
                                  path.string())}));
    }

    // Delimited fields cannot run together: a short comma row keeps its
    // readable values where they stand.
    auto comma = las::read_file(dir.write("c.las", "~V\n VERS. 2.0\n DLM. COMMA\n~C\nD.M\nA.U\nB.U\nC.U\n~A\n1,ERR,3\n2,4-5,6\n"));
    ASSERT_TRUE(comma) << comma.error().display();
    EXPECT_EQ(columns(*comma), (std::vector<std::vector<double>>{{1, 2}, {N, N}, {3, 6}, {N, N}}));
    EXPECT_EQ(comma->warnings.size(), 2u);
}

// The real file with run-on numbers, read as lasio reads it: at 7685
// "7.330-19508.961" is C04 7.33 and C05 -19508.961; at 7685.5 and 7684.5 a
// cell with two points is NaN in C04 and C05; C06 keeps its value in every
// row. (The file runs upwards; its rows come ascending.)
TEST(LasRead, V2RunOnNumbersRealFile) {
    VZ_SHARED_OR_SKIP(path, "las/lasio_null_runon_numbers.las");
    auto r = las::read_file(path);
    ASSERT_TRUE(r) << r.error().display();
    ASSERT_EQ(r->depth, (std::vector<double>{7684, 7684.5, 7685, 7685.5, 7686}));
    ASSERT_EQ(r->curves.size(), 6u);
    const double N = -1e300;
    const std::vector<std::vector<double>> rows = {
        {68.008, 0.144, 0.386, 7.682, 4182.679, 10.515}, {68.633, 0.149, 0.402, N, N, 10.515},
        {68.809, 0.150, 0.411, 7.33, -19508.961, 10.424}, {69.004, 0.151, 0.412, N, N, 10.56},
        {67.354, 0.140, 0.415, 9.207, 4648.011, 10.609},
    };
    for (std::size_t k = 0; k < rows.size(); ++k) {
        std::vector<double> got;
        for (const auto& c : r->curves) got.push_back(std::isnan(c.values[k]) ? N : c.values[k]);
        EXPECT_EQ(got, rows[k]) << "row at " << r->depth[k];
    }
    EXPECT_EQ(r->warnings, std::vector<std::string>{fmt::format(
                               "'{}': 3 data rows hold two numbers run together without a blank, the first at depth "
                               "7685.5: 1 cell split at the sign between the numbers, 2 cells that cannot be split "
                               "left NULL in the curves they span",
                               path.string())});
}

// In the LAS 2.0 path a lone carriage return ends a line too (old Macintosh
// files, and files that mix such ends with CR LF): every header line stays
// apart, so the NULL value is read and applied.
TEST(LasRead, V2LoneCarriageReturnEndsALine) {
    struct Case {
        const char* name;
        std::string eol_header;  // after the well section's STRT and STOP lines
        std::string eol;         // every other line end
    };
    const Case cases[] = {
        {"line feeds", "\n", "\n"},
        {"carriage returns only", "\r", "\r"},
        {"mixed CR and CR LF", "\r", "\r\n"},
        {"CR LF", "\r\n", "\r\n"},
    };
    for (const auto& c : cases) {
        const std::string& e = c.eol;
        const std::string file = "~VERSION" + e + " VERS. 2.0 : v" + e + " WRAP. NO" + e + "~WELL" + e +
                                 " STRT.M 1 : start" + c.eol_header + " STOP.M 2 : stop" + c.eol_header +
                                 " NULL. -9999 : null" + e + "~CURVE" + e + " DEPT.M : d" + e + " GR.API : g" + e +
                                 "~A" + e + "1 -9999" + e + "2 5" + e;
        ScratchDir dir;
        auto r = las::read_file(dir.write("a.las", file));
        ASSERT_TRUE(r) << c.name << ": " << r.error().display();
        EXPECT_EQ(r->depth, (std::vector<double>{1, 2})) << c.name;
        ASSERT_EQ(r->curves.size(), 1u) << c.name;
        EXPECT_EQ(r->curves[0].mnemonic, "GR") << c.name;
        EXPECT_TRUE(std::isnan(r->curves[0].values[0])) << c.name;
        EXPECT_EQ(r->curves[0].values[1], 5) << c.name;
    }
}

// The real file with mixed CR and CR LF line ends reads every curve and row.
TEST(LasRead, V2MixedLineEndsRealFile) {
    VZ_SHARED_OR_SKIP(path, "las/lasio_2.0_mixed_cr_crlf.las");
    auto v2 = las::read_v2(path);
    ASSERT_TRUE(v2) << v2.error().display();
    ASSERT_EQ(v2->curves.size(), 8u);
    EXPECT_EQ(v2->curves[0].mnemonic, "DEPT");
    EXPECT_EQ(v2->curves[7].mnemonic, "ILD");
    EXPECT_EQ(v2->curves[0].data, (std::vector<double>{1670, 1669.875, 1669.75}));
    EXPECT_EQ(v2->curves[7].data, (std::vector<double>{105.6, 105.6, 105.6}));
}

// A small file can describe a table far beyond memory: 20,000 curve
// definitions over 20,000 rows of two values are 400 million values once the
// missing ones are NaN, from 330 KB. Both paths refuse such a table before
// allocating it, naming the file and the table; a table the data fill reads.
TEST(LasRead, TableOutOfProportionIsRefusedBeforeAllocating) {
    auto file = [](bool v3, std::size_t curves, std::size_t rows, const std::string& row) {
        std::string f = v3 ? "~Version\n VERS. 3.0\n~Curve\n" : "~Version\n VERS. 2.0\n~Curve\n";
        for (std::size_t k = 0; k < curves; ++k) f += "C" + std::to_string(k) + ".U\n";
        f += v3 ? "~Log_Data\n" : "~A\n";
        for (std::size_t k = 0; k < rows; ++k) f += std::to_string(k) + row + "\n";
        return f;
    };
    for (const bool v3 : {false, true}) {
        ScratchDir dir;
        const auto path = dir.write("big.las", file(v3, 20000, 20000, " 1"));
        auto r = las::read_logs(path);
        ASSERT_FALSE(r) << v3;
        EXPECT_EQ(r.error(), Error::out_of_range(fmt::format("{}: '{}': a table of 20000 rows × 20000 curves does not "
                                                             "fit in memory",
                                                             v3 ? "LAS 3.0" : "LAS", path.string())))
            << r.error().display();

        std::string full;
        for (int k = 1; k < 50; ++k) full += " 1";
        auto fits = las::read_logs(dir.write("full.las", file(v3, 50, 25000, full)));
        ASSERT_TRUE(fits) << fits.error().display();
        ASSERT_EQ(fits->size(), 49u);
        EXPECT_EQ(fits->back().md.size(), 25000u);
    }
}

// A table the data describe may still be more than memory holds: under an
// address-space limit both paths refuse it with its size instead of letting
// the allocation failure escape. The limit is set in a process started
// afresh for it: in this one, memory earlier tests freed (and the arenas
// their threads left) would serve the table beyond the limit.
TEST(LasRead, TableBeyondMemoryIsRefusedWithItsSize) {
    VZ_SKIP_WITHOUT_ADDRESS_LIMIT();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string row;
    for (int k = 1; k < 50; ++k) row += " 1";
    for (const bool v3 : {false, true}) {
        std::string f = v3 ? "~Version\n VERS. 3.0\n~Curve\n" : "~Version\n VERS. 2.0\n~Curve\n";
        for (std::size_t k = 0; k < 50; ++k) f += "C" + std::to_string(k) + ".U\n";
        f += v3 ? "~Log_Data\n" : "~A\n";
        for (std::size_t k = 0; k < 100000; ++k) f += std::to_string(k) + row + "\n";
        ScratchDir dir;
        const auto path = dir.write("big.las", f);
        const std::string want = fmt::format("out of range: {}: '{}': a table of 100000 rows × 50 curves does not fit "
                                             "in memory",
                                             v3 ? "LAS 3.0" : "LAS", path.string());
        EXPECT_EXIT(
            {
                const std::string report = testing::run_with_memory_budget(std::size_t{32} << 20, [&]() -> std::string {
                    auto r = las::read_logs(path);
                    return r ? "read a table beyond the limit"
                             : (r.error().display() == want ? "" : r.error().display());
                });
                std::fputs(report.c_str(), stderr);
                // The child ends here, past the scratch folder's cleanup.
                std::error_code ec;
                std::filesystem::remove_all(path.parent_path(), ec);
                std::_Exit(report.empty() ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << (v3 ? "3.0" : "2.0");
    }
}

// Every prefix of a file (a file cut short anywhere) reads or fails with a
// message; nothing is read out of range.
TEST(LasRead, EveryPrefixReadsOrFails) {
    const std::string v2 = "~VERSION\n VERS. 2.0 : v\n WRAP. YES\n~WELL\n NULL. -999.25 : n\n~CURVE\n DEPT.M : d\n"
                           " GR.API : g\n~A\n 1.5 10\n 2.5\n 20\n";
    const std::string v3 = "~Version\n VERS. 3.0\n DLM. COMMA\n~Well\n NULL. -1\n~Log_Definition\n D.m\n X.u\n"
                           "~Log_Data | Log_Definition\n 1,2\n 3,-1\n";
    // Unwrapped, with carriage returns: a file may end right after "~A".
    const std::string v2_cr = "~V\r VERS. 2.0\r\n~C\r D.M\r X.U\r~A\r1 2\r\n3 4.5-6\r";
    for (const std::string& file : {v2, v3, v2_cr}) {
        for (std::size_t n = 0; n <= file.size(); ++n) {
            ScratchDir dir;
            auto r = las::read_file(dir.write("a.las", file.substr(0, n)));
            if (r) {
                for (const auto& c : r->curves) EXPECT_EQ(c.values.size(), r->depth.size()) << n;
            } else {
                EXPECT_NE(r.error().kind(), ErrorKind::Io) << n;
                EXPECT_FALSE(r.error().message().empty()) << n;
            }
        }
    }
}

TEST(LasRead, ReadLogsBuildsLogsOnTheDepthColumn) {
    ScratchDir dir;
    auto logs = las::read_logs(dir.write("a.las", "~V\n VERS. 2.0\n~C\nDEPT.M\nGR.API\nRHOB.G/C3\n~A\n1 2 3\n4 5 6\n"));
    ASSERT_TRUE(logs) << logs.error().display();
    ASSERT_EQ(logs->size(), 2u);
    EXPECT_EQ((*logs)[1].mnemonic, "RHOB");
    EXPECT_EQ((*logs)[1].unit, "G/C3");
    EXPECT_EQ((*logs)[1].md, (std::vector<double>{1, 4}));
    EXPECT_EQ((*logs)[1].values, (std::vector<double>{3, 6}));
    EXPECT_EQ((*logs)[1].history.entries(), std::vector<std::string>{"log.new"});

    LasData bad;
    bad.depth = {1, 2};
    bad.curves = {las::LasCurve{"GR", "", {1}}};
    auto r = las::curves_to_logs(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::parse("log 'GR': md len 2 != values len 1"));

    auto missing = las::read_logs(dir.path("absent.las"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ErrorKind::Io);

    // The LAS 2.0 reader reports its own read failure inside its message.
    auto v2 = las::read_v2(dir.path("absent.las"));
    ASSERT_FALSE(v2);
    EXPECT_EQ(v2.error().kind(), ErrorKind::Parse);
    EXPECT_EQ(v2.error().message().rfind("LAS: I/O error: Cannot read file " + dir.path("absent.las").string() +
                                             ": No such file or directory",
                                         0),
              0u)
        << v2.error().message();
}

// The rows of a data section, in either version: surplus columns present in
// every row are curves; a row longer than the curve list where the others
// are not is refused naming its line; a depth alone or a depth that is not a
// number is skipped, with one warning for the file naming the count and the
// first line.
TEST(LasRead, RowRules) {
    const double N = -1e300;
    struct Case {
        const char* name;
        std::string rows;                         // from line 11 on
        std::vector<std::vector<double>> cols;    // depth, A, B, surplus...; NaN as -1e300
        std::vector<std::string> warnings;        // each after "'{path}': "
        std::size_t refused_line = 0;             // the long row refused, 0 when read
        std::size_t refused_count = 0;
    };
    const Case cases[] = {
        {"surplus in every row", "1 2 3 4 5\n2 3 4 5 6\n", {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}},
         {"2 data rows hold more values than the 3 curves defined, the first at depth 1: the 2 columns beyond them "
          "are kept as curves named 'UNKNOWN'"}},
        {"short rows filled", "1 2\n2 3 4\n3 4\n", {{1, 2, 3}, {2, 3, 4}, {N, 4, N}},
         {"2 data rows hold fewer values than the curves, the first at depth 1 (2 values for 3 curves): the curves "
          "past a row's last value are NULL in it"}},
        {"a long row among others", "1 2 3\n2 3 4 5\n3 4 5\n", {}, {}, 12, 4},
        {"a long first row", "1 2 3 4\n2 3 4\n", {}, {}, 11, 4},
        {"long rows of two lengths", "1 2 3 4\n2 3 4 5 6\n", {}, {}, 11, 4},
        {"a depth alone", "1 2 3\n2 3 4\n59\n", {{1, 2}, {2, 3}, {3, 4}},
         {"skipped 1 data row holding only a depth or a depth that is not a number, the first on line 13"}},
        {"text lines", "1 2 3\nDepth Gamma Density\n\n# note\n2 3 4\nend\n", {{1, 2}, {2, 3}, {3, 4}},
         {"skipped 2 data rows holding only a depth or a depth that is not a number, the first on line 12"}},
        {"skipped rows do not make the others long", "1 2 3 4\nTOTAL 9 9 9 9 9\n2 3 4 5\n",
         {{1, 2}, {2, 3}, {3, 4}, {4, 5}},
         {"skipped 1 data row holding only a depth or a depth that is not a number, the first on line 12",
          "2 data rows hold more values than the 3 curves defined, the first at depth 1: the column beyond them is "
          "kept as a curve named 'UNKNOWN'"}},
    };
    // Rows separated by blanks, by commas under DLM COMMA, and by commas in
    // a LAS 2.0 file without a DLM line (a comment line in its place keeps
    // the line numbers).
    const std::string head = "~V\n VERS. {}\n{}\n~W\n NULL. -999.25\n~C\nDEPT.M\nA.U\nB.U\n{}\n";
    const struct {
        const char* name;
        const char* line;
        bool commas;
    } delimiters[] = {{"blanks", " DLM. SPACE", false}, {"commas", " DLM. COMMA", true},
                      {"commas without DLM", "# no DLM line", true}};
    for (const bool v3 : {false, true}) {
        for (const auto& d : delimiters) {
            if (v3 && !std::string(d.line).starts_with(" DLM")) continue;
            const bool commas = d.commas;
            for (const auto& c : cases) {
                std::string rows = c.rows;
                if (commas)
                    for (char& ch : rows)
                        if (ch == ' ') ch = ',';
                const std::string file =
                    fmt::format(fmt::runtime(head), v3 ? "3.0" : "2.0", d.line, v3 ? "~Log_Data" : "~A") + rows;
                ScratchDir dir;
                const auto path = dir.write("a.las", file);
                auto r = las::read_file(path);
                const std::string what = fmt::format("{} {} {}", v3 ? "3.0" : "2.0", d.name, c.name);
                if (c.refused_line) {
                    ASSERT_FALSE(r) << what;
                    EXPECT_EQ(r.error(), Error::parse(fmt::format("LAS: '{}': line {} holds {} values but 3 curves are "
                                                                  "defined and not every row holds as many",
                                                                  path.string(), c.refused_line, c.refused_count)))
                        << what << ": " << r.error().display();
                    continue;
                }
                ASSERT_TRUE(r) << what << ": " << r.error().display();
                EXPECT_EQ(columns(*r), c.cols) << what;
                for (std::size_t k = 2; k < r->curves.size(); ++k) EXPECT_EQ(r->curves[k].mnemonic, "UNKNOWN") << what;
                std::vector<std::string> warnings;
                for (const auto& w : c.warnings) warnings.push_back("'" + path.string() + "': " + w);
                EXPECT_EQ(r->warnings, warnings) << what;
            }
        }
    }

    // Fields after the last that holds a value add no column; a row of empty
    // fields is no row; a row of one field with a delimiter after it is not
    // a depth alone.
    ScratchDir dir;
    auto r = las::read_file(dir.write("a.las", "~V\n VERS. 2.0\n DLM. COMMA\n~C\nD.M\nA.U\nB.U\n~A\n1,2,3,\n,,\n2,,\n"));
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(columns(*r), (std::vector<std::vector<double>>{{1, 2}, {2, N}, {3, N}}));
    EXPECT_TRUE(r->warnings.empty());

    // A lone carriage return ends a line of a LAS 2.0 file: the lines named
    // count it.
    auto cr = las::read_file(dir.write("b.las", "~V\r VERS. 2.0\r~C\rD.M\rA.U\r~A\r1 2\r2 3 4\r"));
    ASSERT_FALSE(cr);
    EXPECT_NE(cr.error().message().find("line 8 holds 3 values"), std::string::npos) << cr.error().display();
}

// A depth column that only falls comes in ascending, each row's values with
// it; one that rises and falls is kept as read with a warning naming the line
// where its order breaks. Equal neighbours are allowed.
TEST(LasRead, DepthOrder) {
    struct Case {
        const char* name;
        std::string rows;  // from line 10 on
        std::vector<std::vector<double>> cols;
        std::size_t break_line = 0;
        std::size_t skipped_line = 0;
    };
    const Case cases[] = {
        {"rising", "1 10\n2 20\n2 21\n3 30\n", {{1, 2, 2, 3}, {10, 20, 21, 30}}},
        {"falling", "3 30\n2 20\n1 10\n", {{1, 2, 3}, {10, 20, 30}}},
        {"falling with equal neighbours", "3 30\n3 31\n1 10\n", {{1, 3, 3}, {10, 31, 30}}},
        // A null depth is no depth: the row is left out (and told).
        {"falling around a null depth", "3 30\n-999.25 0\n1 10\n", {{1, 3}, {10, 30}}, 0, 11},
        {"all equal", "5 1\n5 2\n", {{5, 5}, {1, 2}}},
        {"one row", "5 1\n", {{5}, {1}}},
        {"falling, then rising", "3 30\n2 20\n4 40\n1 10\n", {{3, 2, 4, 1}, {30, 20, 40, 10}}, 12},
        {"rising after equal depths, then falling", "1 10\n1 11\n2 20\n1.5 15\n", {{1, 1, 2, 1.5}, {10, 11, 20, 15}}, 13},
    };
    for (const bool v3 : {false, true}) {
        for (const auto& c : cases) {
            ScratchDir dir;
            const auto path = dir.write(
                "a.las", std::string(v3 ? "~V\n VERS. 3.0\n" : "~V\n VERS. 2.0\n") +
                             "~W\n NULL. -999.25\n STRT.M 0\n~C\nDEPT.M\nA.U\n" + (v3 ? "~Log_Data\n" : "~A\n") + c.rows);
            auto r = las::read_file(path);
            const std::string what = std::string(v3 ? "3.0 " : "2.0 ") + c.name;
            ASSERT_TRUE(r) << what << ": " << r.error().display();
            EXPECT_EQ(columns(*r), c.cols) << what;
            std::vector<std::string> warnings;
            if (c.skipped_line) warnings.push_back(skipped_rows(path, 1, c.skipped_line));
            if (c.break_line)
                warnings.push_back(fmt::format("'{}': the depths neither only rise nor only fall (the order breaks on "
                                               "line {}); the rows are kept as read",
                                               path.string(), c.break_line));
            EXPECT_EQ(r->warnings, warnings) << what;
        }
    }

    // Wrapped data: the order of the depth steps, by the line of the depth.
    ScratchDir dir;
    const auto path = dir.write("w.las", "~V\n VERS. 2.0\n WRAP. YES\n~C\nD.M\nA.U\nB.U\n~A\n3\n30 31\n1\n10 11\n2\n20 21\n");
    auto w = las::read_file(path);
    ASSERT_TRUE(w) << w.error().display();
    EXPECT_EQ(columns(*w), (std::vector<std::vector<double>>{{3, 1, 2}, {30, 10, 20}, {31, 11, 21}}));
    ASSERT_EQ(w->warnings.size(), 1u);
    EXPECT_NE(w->warnings[0].find("the order breaks on line 13"), std::string::npos) << w->warnings[0];
}

// A NULL line without a value declares no null value of its own: the
// default -999.25 stands, as when the line is absent, in both paths.
TEST(LasRead, NullLineWithoutAValue) {
    for (const std::string version : {"2.0", "3.0"}) {
        for (const std::string null_line : {" NULL.   :\n", " NULL. : no value\n", " NULL.\n", ""}) {
            ScratchDir dir;
            auto r = las::read_file(dir.write("a.las", "~V\n VERS. " + version + "\n~W\n" + null_line +
                                                           "~C\nDEPT.M\nGR.API\n~A\n1 -999.25\n2 7\n"));
            ASSERT_TRUE(r) << version << " " << null_line << ": " << r.error().display();
            ASSERT_EQ(r->curves.size(), 1u);
            EXPECT_TRUE(std::isnan(r->curves[0].values[0])) << version << " " << null_line;
            EXPECT_EQ(r->curves[0].values[1], 7) << version << " " << null_line;
        }
    }
    // A NULL value that is a word is still refused by the LAS 2.0 reader.
    ScratchDir dir;
    auto word = las::read_file(dir.write("b.las", "~V\n VERS. 2.0\n~W\n NULL. none :\n~C\nD.M\nX.U\n~A\n1 2\n"));
    ASSERT_FALSE(word);
    EXPECT_EQ(word.error(), Error::parse("LAS: LAS header error: NULL value 'none' is not a number"));
}

// The depth unit: the depth curve's unit, else the unit of STRT; and what
// kind of length it spells.
TEST(LasRead, DepthUnit) {
    struct Case {
        const char* strt;
        const char* depth;
        const char* unit;
    };
    const Case cases[] = {
        {" STRT.M 1 : s\n", "DEPT.FT", "FT"},
        {" STRT.M 1 : s\n", "DEPT.", "M"},
        {" STRT. 1 : s\n", "DEPT.", ""},
        {"", "DEPT ..1IN", ".1IN"},
        {" STRT.F 1\n", "ETIM.S", "S"},
        // A no-break space ends a unit like any white space, in UTF-8 and
        // in Latin-1 text.
        {"", "DEPT.F\xC2\xA0", "F"},
        {"", "DEPT.F\xA0", "F"},
        {" STRT.FT\xC2\xA0 1\n", "DEPT.", "FT"},
    };
    for (const std::string version : {"2.0", "3.0"}) {
        for (const auto& c : cases) {
            ScratchDir dir;
            auto r = las::read_file(dir.write("a.las", "~V\n VERS. " + version + "\n~W\n" + c.strt + "~C\n" + c.depth +
                                                           " : d\nGR.API\n~A\n1 2\n"));
            ASSERT_TRUE(r) << r.error().display();
            EXPECT_EQ(r->depth_unit, c.unit) << version << " " << c.depth << " " << c.strt;
        }
    }
    using K = las::DepthUnitKind;
    const std::pair<const char*, K> kinds[] = {
        {"F", K::Feet},       {"ft", K::Feet},     {"FEET", K::Feet},       {"foot", K::Feet},   {"USFT", K::Feet},
        {"M", K::Metres},     {"m", K::Metres},    {"METERS", K::Metres},   {"Metre", K::Metres}, {"metres", K::Metres},
        {".1IN", K::OtherLength}, {"0.1IN", K::OtherLength}, {"in", K::OtherLength}, {"CM", K::OtherLength},
        {"S", K::NotALength}, {"MS", K::NotALength}, {"", K::NotALength},  {"HHMMSS", K::NotALength},
        {"MM/S", K::NotALength},
    };
    for (const auto& [unit, kind] : kinds) EXPECT_EQ(las::depth_unit_kind(unit), kind) << unit;
}

TEST(LasSections, Helpers) {
    struct KindCase {
        const char* title;
        las::LasSectionKind kind;
    };
    using K = las::LasSectionKind;
    const KindCase kinds[] = {
        {"", K::Other},          {"Version", K::Version},    {"V", K::Version},
        {"Well", K::Well},       {"w", K::Well},             {"Curve", K::CurveDefinition},
        {"C", K::CurveDefinition}, {"Log_Definition", K::CurveDefinition}, {"Core_Definition", K::CurveDefinition},
        {"A", K::Data},          {"ASCII", K::Data},         {"Log_Data", K::Data},
        {"Parameter_Data", K::Data}, {"Parameter", K::Other}, {"Other", K::Other},
        {"VALIDATION_DATA", K::Data},
        {"Log_Data[1]", K::Data}, {"Log_Definition[12]", K::CurveDefinition}, {"Core_Data[2]", K::Data},
        {"Version[1]", K::Version}, {"[1]", K::Other},
    };
    for (const auto& c : kinds) EXPECT_EQ(las::section_kind(c.title), c.kind) << c.title;

    struct CurveCase {
        const char* line;
        std::optional<las::LasCurveDef> def;
    };
    const CurveCase curves[] = {
        {"DEPT.M : depth", las::LasCurveDef{"DEPT", "M"}},
        {"DEPT.   : depth", las::LasCurveDef{"DEPT", ""}},
        {"DEPT.: depth", las::LasCurveDef{"DEPT", ""}},
        {" GR .  GAPI  00 : g", las::LasCurveDef{"GR", "GAPI"}},
        {"DEPT M", std::nullopt},
        {" .M : x", las::LasCurveDef{"UNKNOWN", "M"}},
        {". : x", las::LasCurveDef{"UNKNOWN", ""}},
    };
    for (const auto& c : curves) EXPECT_EQ(las::parse_curve_line(c.line), c.def) << c.line;

    const std::vector<std::string_view> lines{"# VERS. 9", "vers .   3.0   extra : d", "VERS. 2.0", "NULL.  : x",
                                              "DLM.COMMA : d"};
    EXPECT_EQ(las::header_value(lines, "VERS"), "3.0");
    EXPECT_EQ(las::header_value(lines, "NULL"), std::nullopt);
    EXPECT_EQ(las::header_value(lines, "DLM"), "COMMA");
    EXPECT_EQ(las::header_value(lines, "WRAP"), std::nullopt);

    auto sections = las::scan_sections("junk\n~Log_Data | Log_Definition\n a \n\n# c\n~\nb\n");
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0].title, "Log_Data");
    EXPECT_EQ(sections[0].lines, (std::vector<std::string_view>{"a", "# c"}));
    EXPECT_EQ(sections[1].title, "");
}

// Every real LAS sample either reads or is refused with the reader's
// message; the table records which.
TEST(LasRead, SharedSamples) {
    struct Case {
        const char* file;
        const char* error;  // nullptr: reads
        std::size_t curves;
        std::size_t samples;
    };
    const Case cases[] = {
#include "io_las_samples.inc"
    };
    for (const auto& c : cases) {
        auto p = testing::shared_data(std::string("las/") + c.file);
        if (p.empty()) GTEST_SKIP() << "shared samples absent";
        auto r = las::read_file(p);
        if (c.error) {
            ASSERT_FALSE(r) << c.file;
            EXPECT_NE(r.error().display().find(c.error), std::string::npos) << c.file << ": " << r.error().display();
        } else {
            ASSERT_TRUE(r) << c.file << ": " << r.error().display();
            EXPECT_EQ(r->curves.size(), c.curves) << c.file;
            EXPECT_EQ(r->depth.size(), c.samples) << c.file;
            for (const auto& cv : r->curves) EXPECT_EQ(cv.values.size(), r->depth.size()) << c.file;
        }
    }
}

// UTF-16 code units of a text of the Basic Multilingual Plane (UTF-8
// sequences of one to three bytes), in either byte order, with or without a
// byte-order mark.
std::string utf16(const std::string& utf8, bool big_endian, bool mark) {
    std::string out = mark ? (big_endian ? std::string("\xFE\xFF") : std::string("\xFF\xFE")) : std::string();
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        auto c = static_cast<unsigned char>(utf8[i]);
        char16_t u = c;
        if (c >= 0xE0) {
            u = static_cast<char16_t>((c & 0x0F) << 12 | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F) << 6 |
                                      (static_cast<unsigned char>(utf8[i + 2]) & 0x3F));
            i += 2;
        } else if (c >= 0xC0) {
            u = static_cast<char16_t>(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
        }
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += big_endian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return out;
}

// Both versions read one decoded text: whatever the encoding (UTF-8 with or
// without a byte-order mark, Latin-1, UTF-16 of either byte order with or
// without one) and the line ends (line feed, carriage return with line feed,
// carriage return alone), a file gives the same depths, curves and units.
TEST(LasRead, OneTextForBothVersions) {
    for (const bool v3 : {false, true}) {
        const std::string file = std::string("~Version\n VERS. ") + (v3 ? "3.0" : "2.0") +
                                 " : v\n~Well\n NULL. -999.25 : n\n~Curve\n DEPT.M : d\n T\xC3\xA9mp.DEGC : t\n"
                                 " GR.API : g\n~A\n1.5 7 10\n2.5 8 -999.25\n3.5 9 12\n";
        for (const std::string eol : {"\n", "\r\n", "\r"}) {
            std::string lines = file;
            for (std::size_t at = 0; (at = lines.find('\n', at)) != std::string::npos; at += eol.size())
                lines.replace(at, 1, eol);
            std::string latin1 = lines;
            latin1.replace(latin1.find("\xC3\xA9"), 2, "\xE9");
            const std::pair<const char*, std::string> forms[] = {
                {"utf-8", lines},
                {"utf-8 bom", "\xEF\xBB\xBF" + lines},
                {"latin-1", latin1},
                {"utf-16le bom", utf16(lines, false, true)},
                {"utf-16be bom", utf16(lines, true, true)},
                {"utf-16le", utf16(lines, false, false)},
                {"utf-16be", utf16(lines, true, false)},
            };
            for (const auto& [form, bytes] : forms) {
                const std::string what = fmt::format("{} {} {:?}", v3 ? "3.0" : "2.0", form, eol);
                ScratchDir dir;
                auto r = las::read_file(dir.write("a.las", bytes));
                ASSERT_TRUE(r) << what << ": " << r.error().display();
                EXPECT_EQ(r->depth, (std::vector<double>{1.5, 2.5, 3.5})) << what;
                EXPECT_EQ(r->depth_unit, "M") << what;
                ASSERT_EQ(r->curves.size(), 2u) << what;
                EXPECT_EQ(r->curves[0], (las::LasCurve{"T\xC3\xA9mp", "DEGC", {7, 8, 9}, "t"})) << what;
                EXPECT_EQ(r->curves[1].mnemonic, "GR") << what;
                EXPECT_TRUE(std::isnan(r->curves[1].values[1])) << what;
                EXPECT_EQ(r->curves[1].values[2], 12) << what;
                EXPECT_TRUE(r->runs.empty() && r->warnings.empty()) << what;
            }
        }
    }
}

// A double-quoted text is one value, whatever it holds: blanks in rows
// separated by blanks, the delimiter in delimited rows. The values after it
// stay in their own curves, and no curve is made of the pieces; the texts are
// told as cells that are no number, the first as written.
TEST(LasRead, QuotedTextIsOneValue) {
    struct Case {
        const char* name;
        bool v3;
        const char* dlm;  // the DLM line, or a comment line
        std::string rows;
        const char* first;
    };
    const Case cases[] = {
        {"3.0 blanks", true, " DLM. SPACE", "1000 \"Bed Boundary\" 10\n1001 \"Fault\" 11\n", "\"Bed Boundary\""},
        {"3.0 commas", true, " DLM. COMMA", "1000,\"Bed, Boundary\",10\n1001, \"Fault\" ,11\n", "\"Bed, Boundary\""},
        {"3.0 tabs", true, " DLM. TAB", "1000\t\"Bed\tBoundary\"\t10\n1001\t\"Fault\"\t11\n", "\"Bed\tBoundary\""},
        {"2.0 blanks", false, " DLM. SPACE", "1000 \"fine sand\" 10\n1001 \"silt\" 11\n", "\"fine sand\""},
        {"2.0 commas", false, " DLM. COMMA", "1000,\"fine, sand\",10\n1001,\"silt\",11\n", "\"fine, sand\""},
        {"2.0 commas without DLM", false, "# no DLM", "1000,\"fine, sand\",10\n1001,\"very fine sand\",11\n",
         "\"fine, sand\""},
    };
    for (const auto& c : cases) {
        const std::string file = std::string("~V\n VERS. ") + (c.v3 ? "3.0" : "2.0") + "\n" + c.dlm +
                                 "\n~W\n NULL. -999.25\n~C\nDEPT.M\nLITH.\nGR.API\n~A\n" + c.rows;
        ScratchDir dir;
        const auto path = dir.write("a.las", file);
        auto r = las::read_file(path);
        ASSERT_TRUE(r) << c.name << ": " << r.error().display();
        EXPECT_EQ(columns(*r), (std::vector<std::vector<double>>{{1000, 1001}, {-1e300, -1e300}, {10, 11}})) << c.name;
        EXPECT_EQ(r->curves[1].mnemonic, "GR") << c.name;
        EXPECT_EQ(r->warnings, std::vector<std::string>{fmt::format(
                                   "'{}': 2 cells that are no number read as NULL, the first '{}' at depth 1000",
                                   path.string(), c.first)})
            << c.name;
    }
}

// A depth alone after rows with a surplus column is a fragment like a depth
// alone after rows of several curves: skipped and told, in either version
// and with any delimiter. A depth alone before the rows that widen the table
// cannot be told from a row: the first longer row is refused, named by its
// line.
TEST(LasRead, FragmentAfterASurplusColumn) {
    for (const bool v3 : {false, true}) {
        for (const char* dlm : {" DLM. SPACE", " DLM. COMMA", "# no DLM"}) {
            if (v3 && dlm[0] == '#') continue;
            const char sep = std::string(dlm).find("COMMA") != std::string::npos || dlm[0] == '#' ? ',' : ' ';
            const std::string head = std::string("~V\n VERS. ") + (v3 ? "3.0" : "2.0") + "\n" + dlm +
                                     "\n~W\n NULL. -999.25\n~C\nDEPT.M\n~A\n";  // rows from line 9 on
            const std::string what = fmt::format("{} {}", v3 ? "3.0" : "2.0", dlm);
            ScratchDir dir;
            const auto last = dir.write("a.las", head + fmt::format("1000{}10\n1001{}11\n59\n", sep, sep));
            auto r = las::read_file(last);
            ASSERT_TRUE(r) << what << ": " << r.error().display();
            EXPECT_EQ(columns(*r), (std::vector<std::vector<double>>{{1000, 1001}, {10, 11}})) << what;
            EXPECT_EQ(r->warnings,
                      (std::vector<std::string>{
                          skipped_rows(last, 1, 11),
                          fmt::format("'{}': 2 data rows hold more values than the 1 curve defined, the first at depth "
                                      "1000: the column beyond them is kept as a curve named 'UNKNOWN'",
                                      last.string())}))
                << what;
            const auto first = dir.write("b.las", head + fmt::format("59\n1000{}10\n1001{}11\n", sep, sep));
            auto refused = las::read_file(first);
            ASSERT_FALSE(refused) << what;
            EXPECT_EQ(refused.error(), Error::parse(fmt::format("LAS: '{}': line 10 holds 2 values but 1 curves are "
                                                                "defined and not every row holds as many",
                                                                first.string())))
                << what << ": " << refused.error().display();
        }
    }
}

// The bound on the table holds for every data section read and for the
// curves a file makes: a later data section of a 2.0 file far beyond what its
// bytes can describe, or one row of more values than the file can make
// curves, is refused before the table is allocated, naming the file. (A
// further run of a 3.0 log group is left out instead: see
// RunsPastTheBoundsAreLeftOut.)
TEST(LasRead, EveryDataSectionAndEveryCurveIsBounded) {
    std::string defs;
    for (int k = 0; k < 2000; ++k) defs += fmt::format("C{}.U\n", k);
    std::string one_value_rows;
    for (int k = 0; k < 20000; ++k) one_value_rows += fmt::format("{}\n", k);
    std::string wide_row = "1";
    for (int k = 1; k < 100000; ++k) wide_row += " 1";
    struct Case {
        const char* name;
        std::string file;
        std::string table;  // "{rows} rows × {curves} curves"
    };
    const Case cases[] = {
        {"2.0 second ~A", "~V\n VERS. 2.0\n~C\n" + defs + "~A\n" + wide_row.substr(0, 3999) + "\n~A\n" + one_value_rows,
         "LAS: '{}': a table of 20001 rows × 2000 curves"},
        {"2.0 one row of 100,000 values", "~V\n VERS. 2.0\n~C\nDEPT.M\nGR.API\n~A\n" + wide_row + "\n",
         "LAS: '{}': a table of 1 rows × 100000 curves"},
        {"3.0 one row of 100,000 values", "~V\n VERS. 3.0\n~C\nDEPT.M\nGR.API\n~A\n" + wide_row + "\n",
         "LAS 3.0: '{}': a table of 1 rows × 100000 curves"},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        const auto path = dir.write("a.las", c.file);
        auto r = las::read_logs(path);
        ASSERT_FALSE(r) << c.name;
        std::string want = c.table;
        want.replace(want.find("{}"), 2, path.string());
        EXPECT_EQ(r.error(), Error::out_of_range(want + " does not fit in memory")) << c.name << ": "
                                                                                   << r.error().display();
    }
}

// A row whose depth is the null value, NaN or infinite carries no position:
// it is left out and counted with the rows skipped, in either version, in
// rows separated by commas and in wrapped data. A null value that reads as a
// depth of the log (between the depths around it, or at an end continuing
// the step of its neighbours) is a depth, kept as read.
TEST(LasRead, RowsWithoutAPositionAreSkipped) {
    struct Case {
        const char* name;
        const char* null_value;
        std::string rows;  // from line 10 on
        std::vector<std::vector<double>> cols;
        std::size_t skipped = 0;
        std::size_t first_line = 0;
    };
    const Case cases[] = {
        {"null depth last, recorded upwards", "-999.25", "1002 2\n1001 1\n-999.25 0\n", {{1001, 1002}, {1, 2}}, 1, 12},
        {"nan depth last", "-999.25", "1000 1\n1001 2\nnan 3\n", {{1000, 1001}, {1, 2}}, 1, 12},
        {"infinite depth", "-999.25", "1000 1\ninf 2\n1001 3\n", {{1000, 1001}, {1, 3}}, 1, 11},
        {"null depths out of sequence", "-999.25", "-999.25 0\n1000 1\n-999.25 2\n-999.25 3\n1001 4\n",
         {{1000, 1001}, {1, 4}}, 3, 10},
        {"null depth between its neighbours", "999.25", "999 1\n999.25 2\n999.5 3\n", {{999, 999.25, 999.5}, {1, 2, 3}}},
        {"null depth first, on the step", "0", "0 1\n0.5 2\n1 3\n", {{0, 0.5, 1}, {1, 2, 3}}},
        {"null depth first, off the step", "0", "0 1\n100 2\n100.5 3\n", {{100, 100.5}, {2, 3}}, 1, 10},
        {"null depth last, on the step", "2", "1 10\n1.5 20\n2 30\n", {{1, 1.5, 2}, {10, 20, 30}}},
    };
    for (const bool v3 : {false, true}) {
        for (const bool commas : {false, true}) {
            for (const auto& c : cases) {
                std::string rows = c.rows;
                if (commas) std::replace(rows.begin(), rows.end(), ' ', ',');
                const std::string what =
                    fmt::format("{} {} {}", v3 ? "3.0" : "2.0", commas ? "commas" : "blanks", c.name);
                ScratchDir dir;
                const auto path =
                    dir.write("a.las", fmt::format("~V\n VERS. {}\n DLM. {}\n~W\n NULL. {}\n~C\nDEPT.M\nGR.API\n~A\n",
                                                   v3 ? "3.0" : "2.0", commas ? "COMMA" : "SPACE", c.null_value) +
                                           rows);
                auto r = las::read_file(path);
                ASSERT_TRUE(r) << what << ": " << r.error().display();
                EXPECT_EQ(columns(*r), c.cols) << what;
                const std::vector<std::string> warnings =
                    c.skipped == 0 ? std::vector<std::string>{}
                                   : std::vector<std::string>{skipped_rows(path, c.skipped, c.first_line)};
                EXPECT_EQ(r->warnings, warnings) << what;
            }
        }
    }

    // Wrapped data: a depth step whose depth is the null value is left out
    // whole.
    ScratchDir dir;
    const auto path = dir.write("w.las", "~V\n VERS. 2.0\n WRAP. YES\n~C\nD.M\nA.U\nB.U\n~A\n1000\n1 2\n-999.25\n3 4\n"
                                         "1001\n5 6\n");
    auto w = las::read_file(path);
    ASSERT_TRUE(w) << w.error().display();
    EXPECT_EQ(columns(*w), (std::vector<std::vector<double>>{{1000, 1001}, {1, 5}, {2, 6}}));
    EXPECT_EQ(w->warnings, std::vector<std::string>{skipped_rows(path, 1, 11)});
}

// Every run of a 3.0 log group is read, each on its own depth column: a
// second ~Log_Data[2] with its ~Log_Definition[2], a repeated ~Ascii with
// the ~Curve before it. A further run that cannot be read is left out with
// its reason; data sections of other groups are named in one warning.
TEST(LasRead, RunsOfTheLogGroup) {
    const std::string run1 = "~Log_Definition[1]\nDEPT.M\nGR.API\n~Log_Data[1] | Log_Definition[1]\n1000 10\n1001 11\n";
    const std::string core = "~Core_Definition\nCDEP.M\nPOR.V/V\n~Core_Data | Core_Definition\n1000.5 0.2\n";
    ScratchDir dir;
    const auto path = dir.write("a.las", v3_file(" VERS. 3.0", run1 + core +
                                                                   "~Log_Definition[2]\nDEPT.M\nRES.OHMM\nGR.API\n"
                                                                   "~Log_Data[2] | Log_Definition[2]\n2001 6 21\n2000 5 20\n"));
    auto r = las::read_file(path);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->depth, (std::vector<double>{1000, 1001}));
    ASSERT_EQ(r->curves.size(), 1u);
    EXPECT_EQ(r->curves[0], (las::LasCurve{"GR", "API", {10, 11}}));
    ASSERT_EQ(r->runs.size(), 1u);
    EXPECT_EQ(r->runs[0].title, "Log_Data[2]");
    EXPECT_EQ(r->runs[0].depth, (std::vector<double>{2000, 2001}));  // recorded upwards, stored ascending
    EXPECT_EQ(r->runs[0].curves,
              (std::vector<las::LasCurve>{{"RES", "OHMM", {5, 6}}, {"GR", "API", {20, 21}}}));
    EXPECT_EQ(r->warnings, (std::vector<std::string>{"'" + path.string() + "': 1 data section not read: ~Core_Data"}));

    // The logs: the first run's, then each further run's on its own depths.
    las::LasReadInfo info;
    auto logs = las::read_logs(path, &info);
    ASSERT_TRUE(logs) << logs.error().display();
    ASSERT_EQ(logs->size(), 3u);
    EXPECT_EQ((*logs)[2].mnemonic, "GR");
    EXPECT_EQ((*logs)[2].md, (std::vector<double>{2000, 2001}));
    ASSERT_EQ(info.runs.size(), 1u);
    EXPECT_EQ(info.runs[0].first_log, 1u);
    EXPECT_EQ(info.runs[0].title, "Log_Data[2]");

    // A repeated ~Ascii is a run of its own, told by its place; a run whose
    // rows cannot be read is left out, the others read.
    const auto repeated = dir.write(
        "b.las", v3_file(" VERS. 3.0", "~Curve\nD.M\nA.u\n~Ascii\n1 2\n~Curve\nD.M\nB.u\n~Ascii\n3 4\n4 5 6\n"
                                       "~Curve\nD.M\nC.u\n~Ascii\n7 8\n"));
    auto rep = las::read_file(repeated);
    ASSERT_TRUE(rep) << rep.error().display();
    ASSERT_EQ(rep->runs.size(), 1u);
    EXPECT_EQ(rep->runs[0].title, "Ascii[3]");
    EXPECT_EQ(rep->runs[0].curves, (std::vector<las::LasCurve>{{"C", "u", {8}}}));
    EXPECT_EQ(rep->warnings,
              (std::vector<std::string>{fmt::format("'{}': skipped the data section ~Ascii[2]: parse error: LAS: '{}': line 13 "
                                                    "holds 3 values but 2 curves are defined and not every row holds "
                                                    "as many",
                                                    repeated.string(), repeated.string())}));
}


// A further run that would take the file past the bounds on its tables is
// left out with one warning naming how many were and the totals they would
// have made; the log and every run within the bounds are read. Each run is
// weighed against the runs kept before it, so a smaller one after a run left
// out may still be read.
TEST(LasRead, RunsPastTheBoundsAreLeftOut) {
    const auto curve_defs = [](int n) {
        std::string s = "~Curve\n";
        for (int k = 0; k < n; ++k) s += fmt::format("C{}.U\n", k);
        return s;
    };
    const auto run = [&](int curves) {
        std::string row = "1";
        for (int k = 1; k < curves; ++k) row += " 2";
        return curve_defs(curves) + "~Ascii\n" + row + "\n";
    };
    std::string one_value_rows;
    for (int k = 0; k < 20000; ++k) one_value_rows += fmt::format("{}\n", k);
    std::string wide_row = "1";
    for (int k = 1; k < 100000; ++k) wide_row += " 1";
    std::string curve_bound = run(8000);
    for (int k = 0; k < 7; ++k) curve_bound += run(8000);  // 64,000 curves of the 65,536 the file may make
    curve_bound += run(8000) + run(1000) + run(1000);       // left out, read (65,000), left out
    struct Case {
        const char* name;
        std::string sections;
        std::size_t log_curves;
        std::vector<std::string> runs;  // the runs read
        std::string told;               // after the path
    };
    const Case cases[] = {
        {"a run far beyond its bytes", "~Log_Definition[1]\nDEPT.M\nGR.API\n~Log_Data[1]\n1 2\n~Log_Definition[2]\n" +
                                           curve_defs(2000).substr(7) + "~Log_Data[2]\n" + one_value_rows,
         1, {},
         "skipped the data section ~Log_Data[2]: with it the file would make 2002 curves of 40000002 values in all, "
         "more than it can describe"},
        {"runs past the curves the file may make", curve_bound, 7999,
         {"Ascii[2]", "Ascii[3]", "Ascii[4]", "Ascii[5]", "Ascii[6]", "Ascii[7]", "Ascii[8]", "Ascii[10]"},
         "skipped 2 data sections of the log group, the first ~Ascii[9]: with them the file would make 74000 curves "
         "of 74000 values in all, more than it can describe"},
        {"a run with a row wider than the file may make curves", "~C\nD.M\nA.U\n~A\n1 2\n~C\nD.M\nA.U\n~A\n" + wide_row + "\n",
         1, {},
         "skipped the data section ~A[2]: with it the file would make 100002 curves of 100002 values in all, more than "
         "it can describe"},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        const auto path = dir.write("a.las", v3_file(" VERS. 3.0", c.sections));
        auto r = las::read_file(path);
        ASSERT_TRUE(r) << c.name << ": " << r.error().display();
        EXPECT_EQ(r->depth, std::vector<double>{1}) << c.name;
        EXPECT_EQ(r->curves.size(), c.log_curves) << c.name;
        std::vector<std::string> runs;
        for (const auto& run : r->runs) runs.push_back(run.title);
        EXPECT_EQ(runs, c.runs) << c.name;
        EXPECT_EQ(r->warnings, std::vector<std::string>{fmt::format("'{}': {}", path.string(), c.told)}) << c.name;
    }
}

// Many data sections left out or not read are told in one warning each way,
// counting them; a few are named one by one, as in RunsOfTheLogGroup.
TEST(LasRead, ManySectionsLeftOutAreCounted) {
    std::string empty_runs = "~Curve\nD.M\nA.u\n~Ascii\n1 2\n2 3\n~Curve\n";
    for (int k = 0; k < 3000; ++k) empty_runs += "~Ascii\n5 5\n";
    std::string other_groups = "~Curve\nD.M\nA.u\n~Ascii\n1 2\n2 3\n";
    for (int k = 1; k <= 12; ++k) other_groups += fmt::format("~Set{}_Definition\nX.u\n~Set{}_Data\n1\n", k, k);
    std::string unreadable_runs = "~Curve\nD.M\nA.u\n~Ascii\n1 2\n2 3\n";
    for (int k = 0; k < 11; ++k) unreadable_runs += "~Ascii\n1 2 3\n2 3\n";  // the second row is shorter
    struct Case {
        const char* name;
        std::string sections;
        std::string told;  // after the path
    };
    const Case cases[] = {
        {"3,000 runs after a definition section without curves", empty_runs,
         "skipped 3000 data sections of the log group that cannot be read, the first ~Ascii[2]: unsupported "
         "format: LAS 3.0: curve section defined no curves"},
        {"12 sections of other groups", other_groups,
         "12 data sections not read: ~Set1_Data, ~Set2_Data, ~Set3_Data, ~Set4_Data, ~Set5_Data, ~Set6_Data, "
         "~Set7_Data, ~Set8_Data, ~Set9_Data, ~Set10_Data and 2 more"},
        {"11 runs whose rows cannot be read", unreadable_runs,
         "skipped 11 data sections of the log group that cannot be read, the first ~Ascii[2]: parse error: LAS: "
         "'{}': line 10 holds 3 values but 2 curves are defined and not every row holds as many"},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        const auto path = dir.write("a.las", v3_file(" VERS. 3.0", c.sections));
        auto r = las::read_file(path);
        ASSERT_TRUE(r) << c.name << ": " << r.error().display();
        EXPECT_EQ(r->depth, (std::vector<double>{1, 2})) << c.name;
        EXPECT_TRUE(r->runs.empty()) << c.name;
        std::string told = c.told;
        if (const auto at = told.find("{}"); at != std::string::npos) told.replace(at, 2, path.string());
        EXPECT_EQ(r->warnings, std::vector<std::string>{fmt::format("'{}': {}", path.string(), told)}) << c.name;
    }
}

// The lines named for the runs of a log group are those of the file, however
// many runs there are and wherever they stand: the first row skipped, where
// each run's depths break their order (one warning counting them beyond ten
// runs), the row that makes a run unreadable.
TEST(LasRead, LinesNamedForManyRuns) {
    std::string head = "~Other\n";  // lines 2 and 3 are the version section
    for (int k = 0; k < 1000; ++k) head += "free text\n";
    head += "~Curve\nD.M\nA.u\n";  // the runs start on line 1007
    const std::string run = "~A\n7\n1 5\n3 5\n2 5\n";  // a depth alone; the order breaks on the last line
    const auto path_of = [](const ScratchDir& dir, const std::string& sections) {
        return dir.write("a.las", v3_file(" VERS. 3.0", sections));
    };
    for (const int runs : {3, 12}) {
        ScratchDir dir;
        std::string sections = head;
        for (int k = 0; k < runs; ++k) sections += run;
        sections += "~A\n1 5\n2 5 6 7\n";  // a row longer than the others, on line 1009 + 5 * runs
        const auto path = path_of(dir, sections);
        auto r = las::read_file(path);
        ASSERT_TRUE(r) << runs << ": " << r.error().display();
        EXPECT_EQ(r->runs.size(), static_cast<std::size_t>(runs - 1)) << runs;
        const std::string p = path.string();
        std::vector<std::string> want{fmt::format(
            "'{}': skipped {} data rows holding only a depth or a depth that is not a number, the first on line 1008",
            p, runs)};
        if (runs <= 10)
            for (int k = 0; k < runs; ++k)
                want.push_back(fmt::format("'{}': the depths neither only rise nor only fall (the order breaks on line "
                                           "{}); the rows are kept as read",
                                           p, 1011 + 5 * k));
        else
            want.push_back(fmt::format("'{}': the depths neither only rise nor only fall in {} data sections (the "
                                       "order breaks first on line 1011); the rows are kept as read",
                                       p, runs));
        want.push_back(fmt::format("'{}': skipped the data section ~A[{}]: parse error: LAS: '{}': line {} holds 4 "
                                   "values but 2 curves are defined and not every row holds as many",
                                   p, runs + 1, p, 1009 + 5 * runs));
        EXPECT_EQ(r->warnings, want) << runs;
    }
}


// "#" comment lines among the rows are no rows: the bound on a table counts
// the rows of a 3.0 data section as it does those of a 2.0 one, so a table
// of 10 rows × 1,000 curves between 1,100 comment lines is read in either
// version.
TEST(LasRead, CommentLinesAreNoRowsOfTheTable) {
    std::string defs, rows;
    for (int k = 0; k < 1000; ++k) defs += fmt::format("C{}.U\n", k);
    for (int r = 0; r < 10; ++r) {
        for (int k = 0; k < 110; ++k) rows += "# c\n";
        rows += std::to_string(100 + r);
        for (int k = 1; k < 1000; ++k) rows += " 1";
        rows += "\n";
    }
    for (const char* vers : {"2.0", "3.0"}) {
        ScratchDir dir;
        auto r = las::read_file(dir.write("a.las", fmt::format("~V\n VERS. {}\n~C\n{}~A\n{}", vers, defs, rows)));
        ASSERT_TRUE(r) << vers << ": " << r.error().display();
        EXPECT_EQ(r->depth, (std::vector<double>{100, 101, 102, 103, 104, 105, 106, 107, 108, 109})) << vers;
        ASSERT_EQ(r->curves.size(), 999u) << vers;
        EXPECT_EQ(r->curves.back().values, std::vector<double>(10, 1.0)) << vers;
    }
}


// Values padded to fixed-width columns are read as values separated by a
// blank: runs of blanks of every length around the sixteen bytes taken at
// once, at the start and end of a row, mixed with tabs and with Unicode
// white space (a no-break space, an ideographic space), in either version
// and in UTF-8 and UTF-16.
TEST(LasRead, PaddingBetweenValues) {
    const std::string nbsp = "\xC2\xA0", ideographic = "\xE3\x80\x80";
    struct Case {
        const char* name;
        std::string gap;  // between values, before the first and after the last
    };
    const Case cases[] = {
        {"one blank", " "},
        {"fifteen blanks", std::string(15, ' ')},
        {"sixteen blanks", std::string(16, ' ')},
        {"seventeen blanks", std::string(17, ' ')},
        {"forty blanks", std::string(40, ' ')},
        {"blanks around a tab", std::string(20, ' ') + "\t" + std::string(20, ' ')},
        {"a tab then blanks", "\t" + std::string(18, ' ')},
        {"blanks around a no-break space", std::string(17, ' ') + nbsp + std::string(3, ' ')},
        {"an ideographic space after blanks", std::string(31, ' ') + ideographic},
    };
    for (const bool v3 : {false, true}) {
        for (const auto& c : cases) {
            std::string rows;
            for (const char* row : {"1000.5 1 -2e3", "1001.5 3.25 4", "1002.5 nan 6"}) {
                std::string padded = c.gap;
                for (const char* ch = row; *ch; ++ch) padded += *ch == ' ' ? c.gap : std::string(1, *ch);
                rows += padded + c.gap + "\n";
            }
            const std::string file = std::string("~Version\n VERS. ") + (v3 ? "3.0" : "2.0") +
                                     "\n~Well\n NULL. -999.25\n~Curve\nDEPT.M\nA.u\nB.u\n~A\n" + rows;
            for (const bool utf16_form : {false, true}) {
                const std::string what = fmt::format("{} {}{}", v3 ? "3.0" : "2.0", c.name, utf16_form ? " utf-16" : "");
                ScratchDir dir;
                auto r = las::read_file(dir.write("a.las", utf16_form ? utf16(file, false, true) : file));
                ASSERT_TRUE(r) << what << ": " << r.error().display();
                EXPECT_EQ(columns(*r), (std::vector<std::vector<double>>{{1000.5, 1001.5, 1002.5}, {1, 3.25, -1e300},
                                                                        {-2e3, 4, 6}}))
                    << what;
                EXPECT_TRUE(r->warnings.empty()) << what;
            }
        }
    }
}

// What a data section's rows make, read in about `blocks` blocks (1: one block),
// for comparing the joins of blocks with one block: the refusal, or the
// columns as bits and what the rows showed.
std::vector<std::string> rows_in_blocks(std::string_view text, las::LasDelimiter dlm, std::size_t curves,
                                        std::size_t blocks) {
    namespace r = las::rows;
    const r::TableRules rules{curves, 100, -999.25, 0.0};
    r::RowLines data(std::span(&text, 1), r::DataEnd::of(text, false), text.size() / blocks + 1);
    r::RowTable table(rules, data.room());
    r::read_rows(data, table, dlm, {});
    r::LineCounter lines(text);
    if (table.refused())
        return {fmt::format("refused: line {}, {} values", lines.line_of(table.long_line()), table.long_count())};
    table.finish();
    const las::LasRowReport report = table.report(lines);
    std::vector<std::string> out{fmt::format(
        "rows {} skipped {} ({} unreadable, first line {}), break {}, descending {}, cut {}, cells: {} {} {} {} {} "
        "{} {} {}",
        report.rows, report.skipped, report.unreadable_depths, report.first_skipped_line, report.order_break_line,
        report.descending, report.cut_line, report.cells.short_rows, num(report.cells.first_short_depth),
        report.cells.text_cells, report.cells.first_text, report.cells.run_on_rows, report.cells.decimal_commas,
        report.cells.out_of_range, num(report.cells.first_out_of_range_depth))};
    for (const auto& c : table.columns()) {
        const auto b = testing::bits(c);
        out.emplace_back(reinterpret_cast<const char*>(b.data()), b.size() * sizeof(std::uint64_t));
    }
    return out;
}

// Rows read in blocks cut anywhere join as the rows of one block: whatever
// row a block starts with, the first row still sets the columns, the order of
// the depths is followed across the cut (a break or a turn right at it), the
// rows at the null depth are settled against neighbours in other blocks, and
// every count keeps its first line or depth.
TEST(LasRead, RowsJoinAcrossBlocksCutAnywhere) {
    using las::LasDelimiter;
    struct Case {
        const char* name;
        std::string rows;
        std::size_t curves;
        LasDelimiter dlm = LasDelimiter::Whitespace;
    };
    const Case cases[] = {
        {"rising, a break", "1 1 1\n2 2 2\nx 3 3\n3 3 3\n3 4 4\n2.5 5 5\n4 6 6\n1 7 7\n", 3},
        {"level, then falling", "5 1 1\n5 2 2\n5 3 3\n4 4 4\n3 5 5\n3 6 6\n2 7 7\n", 3},
        {"falling, then a rise", "5 1 1\n4 2 2\n# c\n\n3 3 3\n4 4 4\n3 5 5\n", 3},
        {"null depths", "-999 1 1\n-999.25 2 2\n-999.5 3 3\n-999.25 4 4\n-1000 5\n-1001 6 6\n-999.25 7 7\n", 3},
        {"null at the ends", "-999.25 1 1\n-999.5 2 2\n-999.75 3 3\n-1000 4 4\n-999.25 5 5\n", 3},
        {"surplus in every row", "x 9\n1 1 1 1\n2 2 2 2\n3\n3 3 3 3\n4 4 4 4\n", 3},
        {"surplus, then a short row", "1 1 1 1\n2 2 2 2\n3 3 3\n4 4 4 4\n", 3},
        {"a long row among others", "1 1 1\n2 2 2\n3 3 3 3\n4 4 4\n5 5 5 5\n", 3},
        {"a fragment after a surplus column", "1 1\n2 2\n3\n4 4\n", 1},
        {"cells", "1 abc 1,5\n2 2\n3 1e400 3\n4 4.5-1 \"q q\"\n5 6\n6 1.2.3 6\n7 7 -999.25\n", 4},
        {"commas", "1,a,1\n2,,2\n,3,3\n4,4\n5,5,1e999\n6,6,6,\n", 3, LasDelimiter::Comma},
    };
    testing::ScopedThreadCount one(1);
    for (const auto& c : cases) {
        const auto whole = rows_in_blocks(c.rows, c.dlm, c.curves, 1);
        const std::size_t lines = static_cast<std::size_t>(std::count(c.rows.begin(), c.rows.end(), '\n'));
        for (std::size_t blocks = 2; blocks <= 2 * lines; ++blocks)
            EXPECT_EQ(rows_in_blocks(c.rows, c.dlm, c.curves, blocks), whole) << c.name << " in " << blocks << " blocks";
    }
}

// Data rows of every kind the reader tells apart, written by a seeded
// generator: clean rows padded and written in other forms, and now and then
// a short row, a row with surplus values where every row has them, a cell
// that is no number, numbers run together, a decimal comma, a value beyond
// the doubles' range, a null depth, a null value, a depth alone, a comment
// and a blank line. The depths rise (or fall) by `step` from 1000; with
// `break_at` > 0 they turn back once at that row.
struct RowMix {
    char sep = ' ';
    const char* line_end = "\n";
    std::size_t rows = 20000;
    std::size_t curves = 6;
    bool surplus = false;
    double step = 0.25;
    std::size_t break_at = 0;
    const char* null = "-999.25";
};

std::string mixed_rows(const RowMix& m, std::mt19937& rng) {
    const bool blanks = m.sep == ' ';
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    std::string out;
    double depth = 1000;
    for (std::size_t r = 0; r < m.rows; ++r) {
        depth += r == m.break_at && r > 0 ? -7 * m.step : m.step;
        std::vector<std::string> cells{fmt::format("{:.3f}", depth)};
        const std::size_t width = m.curves + (m.surplus ? 1 : 0);
        for (std::size_t k = 1; k < width; ++k) cells.push_back(fmt::format("{:.4f}", 50.0 * k + (rng() % 10000) / 97.0));
        switch (pick(60)) {
            case 0: if (!m.surplus) cells.resize(1 + pick(width - 1)); break;
            case 1: cells[1 + pick(width - 1)] = "abc"; break;
            case 2: cells[1 + pick(width - 1)] = "1e400"; break;
            case 3: cells[0] = m.null; break;
            case 4: cells[1 + pick(width - 1)] = m.null; break;
            case 5: cells.resize(1); break;
            case 6: out += "# a comment"; out += m.line_end; break;
            case 7: out += m.line_end; break;
            case 8: cells[1 + pick(width - 1)] = "\"a text\""; break;
            case 9:
                if (blanks && !m.surplus) {
                    const std::size_t k = 1 + pick(width - 2);
                    cells[k] += pick(2) ? "-" + cells[k + 1] : "." + cells[k + 1];
                    cells.erase(cells.begin() + static_cast<std::ptrdiff_t>(k) + 1);
                }
                break;
            case 10:
                if (m.sep != ',') {
                    std::string& c = cells[1 + pick(width - 1)];
                    c[c.find('.')] = ',';
                }
                break;
            default: break;
        }
        std::string row = r % 17 == 0 ? "  " : "";
        for (std::size_t k = 0; k < cells.size(); ++k) {
            if (k > 0) row += blanks ? std::string(1 + pick(3), ' ') : std::string(1, m.sep);
            row += cells[k];
        }
        out += row + m.line_end;
    }
    return out;
}

// A read file's values as bits, its names and its warnings, for comparing
// reads bit for bit.
std::vector<std::string> read_bits(const LasData& d) {
    std::vector<std::string> out{d.depth_mnemonic, d.depth_unit};
    const auto add = [&](const std::vector<double>& v) {
        const auto b = testing::bits(v);
        out.emplace_back(reinterpret_cast<const char*>(b.data()), b.size() * sizeof(std::uint64_t));
    };
    add(d.depth);
    for (const auto& c : d.curves) out.push_back(c.mnemonic), add(c.values);
    for (const auto& run : d.runs) {
        out.push_back(run.title);
        add(run.depth);
        for (const auto& c : run.curves) out.push_back(c.mnemonic), add(c.values);
    }
    out.insert(out.end(), d.warnings.begin(), d.warnings.end());
    return out;
}

// The data rows of large files are read in blocks on several threads; each
// thread count cuts the text elsewhere (inside numbers, lines and CR/LF
// pairs, the cut moved on to the end of its line), and the values and the
// warnings, with their counts, lines and depths, are those of one thread bit
// for bit: rows short and long, skipped, unplaced and settled, the order of
// the depths joined across the blocks, a row the end of the file cut.
TEST(LasRead, RowsReadOnAnyNumberOfThreadsAreTheSame) {
    struct Case {
        const char* name;
        const char* version;  // "2.0", "3.0"
        RowMix mix;
        const char* tail;     // after the last row: what the file ends with
        bool two_sections;    // a second data section (2.0) or run (3.0)
    };
    // A falling log passes -999.25, and a NULL of 1250 lies among the depths
    // of a rising one: rows at the null depth are kept between their
    // neighbours.
    const Case cases[] = {
        {"2.0 blanks", "2.0", {.null = "1250"}, "", false},
        {"2.0 blanks CR LF", "2.0", {.line_end = "\r\n"}, "", false},
        {"2.0 commas cut", "2.0", {.sep = ','}, "1100.5,3", false},
        {"2.0 two sections", "2.0", {.break_at = 15000}, "", true},
        {"2.0 falling", "2.0", {.step = -0.25}, "", false},
        {"3.0 blanks surplus", "3.0", {.surplus = true}, "", false},
        {"3.0 tabs CR LF", "3.0", {.sep = '\t', .line_end = "\r\n", .null = "1250"}, "", false},
        {"3.0 commas runs", "3.0", {.sep = ',', .break_at = 9000}, "", true},
        {"3.0 blanks order break", "3.0", {.break_at = 11111}, "9000 1 2", false},
        {"3.0 falling", "3.0", {.step = -0.25}, "-4000", false},
    };
    for (const auto& c : cases) {
        std::mt19937 rng(11);
        const bool v3 = std::string(c.version) == "3.0";
        std::string curves;
        for (std::size_t k = 0; k < c.mix.curves; ++k) curves += fmt::format("C{}.U : c\n", k);
        const std::string dlm = c.mix.sep == ',' ? " DLM. COMMA\n" : c.mix.sep == '\t' ? " DLM. TAB\n" : "";
        std::string file = fmt::format("~Version\n VERS. {}\n{}~Well\n NULL. {}\n", c.version, dlm, c.mix.null);
        file += (v3 ? "~Log_Definition\n" : "~Curve\n") + curves + (v3 ? "~Log_Data\n" : "~A\n");
        file += mixed_rows(c.mix, rng);
        if (c.two_sections) {
            RowMix more = c.mix;
            more.rows = 3000;
            file += v3 ? "~Log_Definition[2]\n" + curves + "~Log_Data[2]\n" : "~A\n";
            file += mixed_rows(more, rng);
        }
        file += c.tail;
        ScratchDir dir;
        const auto path = dir.write("a.las", file);
        std::vector<std::string> one;
        {
            testing::ScopedThreadCount threads(1);
            auto r = las::read_file(path);
            ASSERT_TRUE(r) << c.name << ": " << r.error().display();
            one = read_bits(*r);
            ASSERT_GE(r->warnings.size(), 4u) << c.name;  // the mix shows
        }
        for (const std::size_t t : {2, 3, 8}) {
            testing::ScopedThreadCount threads(t);
            // Blocks as the threads take them, and blocks of a line or two.
            for (const std::size_t block : {0, 97}) {
                auto r = las::read_file(path, block);
                ASSERT_TRUE(r) << c.name << ": " << r.error().display();
                EXPECT_EQ(read_bits(*r), one) << c.name << " on " << t << " threads, blocks of " << block;
            }
        }
    }
}

// Wrapped data read in blocks, a step's lines in one block or across
// several: the values and warnings of one block on one thread, a cell of a
// step split by a cut told with its step's depth, and a last step the end
// of the file cut left out with its cells, whatever blocks hold it.
TEST(LasRead, WrappedStepsReadAlikeInAnyBlocks) {
    constexpr std::size_t curves = 7;
    std::mt19937 rng(7);
    std::string rows;
    for (std::size_t s = 0; s < 3000; ++s) {
        rows += fmt::format("{:.2f}\n", 1000 + 0.5 * static_cast<double>(s));
        for (std::size_t k = 1; k < curves; ++k) {
            std::string cell = fmt::format("{:.4f}", static_cast<double>(rng() % 100000) / 97.0);
            switch (rng() % 40) {
                case 0: cell = "abc"; break;
                case 1: cell = "1e400"; break;
                case 2: cell = "-999.25"; break;
                case 3: cell[cell.find('.')] = ','; break;
                default: break;
            }
            rows += cell + (k % 3 == 0 || k + 1 == curves ? "\n" : " ");
        }
    }
    std::string head = "~V\n VERS. 2.0\n WRAP. YES\n~W\n NULL. -999.25\n~C\nD.M\n";
    for (std::size_t k = 1; k < curves; ++k) head += fmt::format("C{}.U\n", k);
    head += "~A\n";
    for (const std::string tail : {"", "2600.5\n1 2\n", "2600.5\n1 abc 3"}) {
        ScratchDir dir;
        const auto path = dir.write("w.las", head + rows + tail);
        std::vector<std::string> whole;
        {
            testing::ScopedThreadCount one(1);
            auto r = las::read_file(path);
            ASSERT_TRUE(r) << tail << ": " << r.error().display();
            ASSERT_EQ(r->depth.size(), 3000u);
            ASSERT_GE(r->warnings.size(), 3u) << tail;  // the cells show
            whole = read_bits(*r);
        }
        for (const std::size_t t : {1, 2, 3, 8}) {
            testing::ScopedThreadCount threads(t);
            for (const std::size_t block : {0, 1, 7, 64, 700}) {
                auto r = las::read_file(path, block);
                ASSERT_TRUE(r) << tail << ": " << r.error().display();
                EXPECT_EQ(read_bits(*r), whole) << tail << " on " << t << " threads, blocks of " << block;
            }
        }
    }
}

// Every real LAS sample reads in blocks of any size (from a byte, which
// cuts at every line end, to more than the file) on 1, 2, 3 and 8 threads as
// it reads whole on one: the same values bit for bit and the same warnings,
// or the same refusal.
TEST(LasRead, SharedSamplesReadAlikeInAnyBlocks) {
    VZ_SHARED_OR_SKIP(folder, "las");
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".las") continue;
        ++files;
        const auto& path = entry.path();
        const auto as_read = [](const Result<LasData>& r) {
            return r ? read_bits(*r) : std::vector<std::string>{r.error().display()};
        };
        std::vector<std::string> whole;
        {
            testing::ScopedThreadCount one(1);
            whole = as_read(las::read_file(path));
        }
        for (const std::size_t t : {1, 2, 3, 8}) {
            testing::ScopedThreadCount threads(t);
            for (const std::size_t block : {1, 7, 64, 700})
                EXPECT_EQ(as_read(las::read_file(path, block)), whole)
                    << path.filename() << " on " << t << " threads, blocks of " << block;
        }
    }
    EXPECT_GT(files, 30u);
}

}  // namespace
}  // namespace vz
