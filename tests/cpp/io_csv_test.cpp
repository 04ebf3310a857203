/*
 * Checks CSV reading at three levels: the record splitter on its own, the tops table built from
 * name and md columns, and the points table built from three columns the caller names. The
 * file-based tests write their text to a scratch directory or take a shared sample, then compare
 * the parsed rows or the whole error. Data rows are numbered from 0 after the header, in results
 * and messages alike. The two table readers differ on purpose-built inputs: tops match header
 * names in any case and accept Latin-1 bytes and empty depths, while points refuse all three.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <fmt/format.h>

#include "foundation/format.hpp"
#include "io/csv.hpp"
#include "io_test_util.hpp"

namespace vz {
namespace {

TEST(CsvReader, Records) {
    // One input packs the splitting rules together: a CRLF end, a blank line that yields no
    // record, doubled quotes that become one, text after a closing quote that joins the field
    // ("x"tail gives xtail), a line break kept inside quotes, and a last record without a line
    // end.
    csv::Reader reader("a,\"b \"\"q\"\", c\",d\r\n\r\n\"x\"tail,,\n\"multi\nline\",2,3", false);
    csv::Record rec;
    std::vector<std::vector<std::string>> got;
    // The result has two layers: the outer one tells failure, the inner bool tells whether a
    // record was read. The same rec is passed to every call, so its fields are copied into strings
    // before the next one.
    while (true) {
        auto r = reader.next(rec);
        ASSERT_TRUE(r);
        if (!*r) break;
        got.emplace_back(rec.fields.begin(), rec.fields.end());
    }
    const std::vector<std::vector<std::string>> expected{
        {"a", "b \"q\", c", "d"}, {"xtail", "", ""}, {"multi\nline", "2", "3"}};
    EXPECT_EQ(got, expected);
}

// Flattens a pick to one line of text. An empty depth reads as NaN, which is unequal to itself, so
// comparing the numbers directly would fail where the text "NaN" matches.
std::vector<std::string> row_texts(const tops_csv::Table& t) {
    std::vector<std::string> out;
    for (const auto& p : t.picks)
        out.push_back(fmt::format("{}|{}|{}|{}|{}|{}", p.row, p.well, p.bore, p.name, p.kind, vz::num(p.md)));
    return out;
}

TEST(TopsCsv, ReadPicks) {
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> rows;  // row|well|bore|name|kind|md
        // Rows that leave this out expect a comma; the semicolon row sets it.
        char separator = ',';
    };
    // Spaces stay in names but are trimmed from depths: " Top B " is kept whole while " 12.5 "
    // gives 12.5. In the semicolon file both 1902,04 and 1942.5 are read as decimals, which works
    // because the comma no longer separates fields.
    const Case cases[] = {
        {"plain", "name,md\nTop A,1500\n Top B ,\" 12.5 \"\n", {"0|||Top A||1500", "1||| Top B ||12.5"}},
        {"columns in any case and place, cr ends", "x,MD , Name\r1,inf,\"A, quoted\"\r", {"0|||A, quoted||inf"}},
        {"well, bore and kind", "Well,Bore,Name,Kind,MD\nNF-3,st1,Ness,top,2010\nNF-1,,OWC,Contact,1930\n",
         {"0|NF-3|st1|Ness|top|2010", "1|NF-1||OWC|Contact|1930"}},
        {"semicolons, decimal commas", "well;name;md\nNF-1;Ness;1902,04\nNF-1;Etive;1942.5\n",
         {"0|NF-1||Ness||1902.04", "1|NF-1||Etive||1942.5"}, ';'},
        {"an empty depth is none", "name,md\nA,\nB, \n", {"0|||A||NaN", "1|||B||NaN"}},
        {"header only", "name,md\n", {}},
        {"latin-1 name", "name,md\nBr\xE6nt,1\n", {"0|||Br\xC3\xA6nt||1"}},
    };
    for (const auto& c : cases) {
        testing::ScratchDir dir;
        auto r = tops_csv::read_picks(dir.write("t.csv", c.content));
        ASSERT_TRUE(r) << c.name << ": " << r.error().display();
        EXPECT_EQ(row_texts(*r), c.rows) << c.name;
        EXPECT_EQ(r->separator, c.separator) << c.name;
    }
}

TEST(TopsCsv, Failures) {
    struct Case {
        const char* name;
        std::string content;
        Error error;
    };
    // The wide header has 22 names; the message quotes the first 20 and counts the other 2. In a
    // comma-separated file "A, 1,5" splits into three fields against a header of two, so it is
    // refused by field count instead of being read as depth 1.
    const Case cases[] = {
        {"no name column", "top,md\nA,1\n", Error::not_found("tops CSV: column 'name' (the header holds 'top', 'md')")},
        {"no md column", "name;depth\nA;1\n",
         Error::not_found("tops CSV: column 'md' (the header holds 'name', 'depth')")},
        {"empty file", "", Error::not_found("tops CSV: column 'name' (the file has no header)")},
        {"wide header", "c0,c1,c2,c3,c4,c5,c6,c7,c8,c9,c10,c11,c12,c13,c14,c15,c16,c17,c18,c19,c20,c21\n",
         Error::not_found("tops CSV: column 'name' (the header holds 'c0', 'c1', 'c2', 'c3', 'c4', 'c5', 'c6', "
                          "'c7', 'c8', 'c9', 'c10', 'c11', 'c12', 'c13', 'c14', 'c15', 'c16', 'c17', 'c18', "
                          "'c19' and 2 more)")},
        {"decimal comma adds a field", "name,md\nA, 1,5\n",
         Error::parse("tops CSV: row 0: found record with 3 fields, but the header has 2 fields")},
        {"word md", "name,md\nA,\" deep \"\n", Error::parse("tops CSV: row 0: bad md ' deep ': invalid float literal")},
        {"truncated record", "name,md\nA,1\nB",
         Error::parse("tops CSV: row 1: found record with 1 fields, but the header has 2 fields")},
    };
    for (const auto& c : cases) {
        testing::ScratchDir dir;
        auto r = tops_csv::read_picks(dir.write("t.csv", c.content));
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name << ": " << r.error().display();
    }
    testing::ScratchDir dir;
    auto missing = tops_csv::read_picks(dir.path("absent.csv"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
}

TEST(PointsCsv, ReadFile) {
    testing::ScratchDir dir;
    // The text column name and the column gap, empty in the second row, do not become attributes.
    // The two dup columns share one key and the later one wins, giving 2 and 4 rather than 1 and
    // 3. The expected order id, dup, q follows the file and is not alphabetical.
    auto r = csv_points::read_file(dir.write("p.csv",
                                             "id,x,y,z,name,gap,dup,dup,q\n"
                                             "1,10,20,30,a,5,1,2,0.5\n"
                                             "2, 11 ,21,31,b,,3,4,-1\n"),
                                   "x", "y", "z");
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->points, (std::vector<std::array<double, 3>>{{10, 20, 30}, {11, 21, 31}}));
    std::vector<std::string> names;
    for (const auto& [k, v] : r->attributes) names.push_back(k);
    EXPECT_EQ(names, (std::vector<std::string>{"id", "dup", "q"}));
    EXPECT_EQ(r->attributes.at("id"), (std::vector<double>{1, 2}));
    EXPECT_EQ(r->attributes.at("dup"), (std::vector<double>{2, 4}));
    EXPECT_EQ(r->attributes.at("q"), (std::vector<double>{0.5, -1}));

    // Without rows no cell can rule a column out, so a remains as an attribute with no values.
    auto header_only = csv_points::read_file(dir.write("h.csv", "X,Y,Z,a\n"), "X", "Y", "Z");
    ASSERT_TRUE(header_only);
    EXPECT_TRUE(header_only->points.empty());
    ASSERT_EQ(header_only->attributes.size(), 1u);
    EXPECT_TRUE(header_only->attributes.at("a").empty());

    // One column may serve as all three coordinates, and a column used as a coordinate is left out
    // of the attributes.
    auto same = csv_points::read_file(dir.write("s.csv", "v\n1\n"), "v", "v", "v");
    ASSERT_TRUE(same);
    EXPECT_EQ(same->points, (std::vector<std::array<double, 3>>{{1, 1, 1}}));
    EXPECT_TRUE(same->attributes.empty());
}

TEST(PointsCsv, Failures) {
    struct Case {
        const char* name;
        std::string content;
        Error error;
    };
    // Column names must match in case here, so 'Z' does not satisfy "z". When several columns are
    // missing, x is reported first. An empty coordinate is an error, and text that is not valid
    // UTF-8 fails with its row number, or as a bad header.
    const Case cases[] = {
        {"missing z", "x,y,Z\n", Error::not_found("points CSV: column 'z' (the header holds 'x', 'y', 'Z')")},
        {"missing x first", "a,b\n", Error::not_found("points CSV: column 'x' (the header holds 'a', 'b')")},
        {"field count", "x,y,z\n1,2,3\n1,2,3,4\n",
         Error::parse("points CSV: row 1: found record with 4 fields, but the header has 3 fields")},
        {"bad y", "x,y,z\n1, two ,3\n", Error::parse("points CSV: row 0: bad y ' two ': invalid float literal")},
        {"empty z", "x,y,z\n1,2,\n", Error::parse("points CSV: row 0: bad z '': cannot parse float from empty string")},
        {"invalid utf-8 row", "x,y,z\n1,2,3\n1,2,3\xFF\n", Error::parse("points CSV: row 1: invalid UTF-8 in record")},
        {"invalid utf-8 header", "x,y,z\xC3\n", Error::parse("points CSV: bad header: invalid UTF-8 in record")},
        {"truncated", "x,y,z\n1,2", Error::parse("points CSV: row 0: found record with 2 fields, but the header has 3 fields")},
    };
    for (const auto& c : cases) {
        testing::ScratchDir dir;
        auto r = csv_points::read_file(dir.write("p.csv", c.content), "x", "y", "z");
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name << ": " << r.error().display();
    }
    // An Io error keeps its own message and drops the context string passed with it.
    EXPECT_EQ(io::csv_error("ctx", csv::CsvError{csv::CsvError::Kind::Io, "gone"}), Error::io("gone"));
}

// A pandas export: an unnamed index column (header ""), string columns and a
// numeric column using 1e+33 as its undefined marker.
TEST(PointsCsv, SharedSample) {
    VZ_SHARED_OR_SKIP(p, "points_csv/xtgeo_poi_attr.csv");
    auto r = csv_points::read_file(p, "X_UTME", "Y_UTMN", "Z_TVDSS");
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_FALSE(r->points.empty());
    // Attributes run parallel to the points, one value per point, so an index into one serves the
    // other. Well holds text and must not appear among them.
    for (const auto& [name, values] : r->attributes) {
        EXPECT_EQ(values.size(), r->points.size()) << name;
        EXPECT_NE(name, "Well");
    }
    EXPECT_TRUE(r->attributes.contains(""));
    EXPECT_TRUE(r->attributes.contains("MyNum"));
    // The lower-case names fail against this header, and the message shows the unnamed index
    // column as ''.
    auto wrong = csv_points::read_file(p, "x", "y", "z");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), Error::not_found("points CSV: column 'x' (the header holds '', 'X_UTME', 'Y_UTMN', "
                                              "'Z_TVDSS', 'Well', 'Seg', 'SegName', 'MyNum')"));
}

// The fault polygons exported as CSV (a POLY_ID column instead of 999
// separators) read as points whose POLY_ID is an attribute.
TEST(PointsCsv, PolygonExportSample) {
    VZ_SHARED_OR_SKIP(p, "polygons_csv/xtgeo_reek_faultpolys.csv");
    auto r = csv_points::read_file(p, "X_UTME", "Y_UTMN", "Z_TVDSS");
    ASSERT_TRUE(r) << r.error().display();
    // The count comes first so that begin() below is known to be valid and POLY_ID is known to be
    // the sole attribute.
    ASSERT_EQ(r->attributes.size(), 1u);
    EXPECT_EQ(r->attributes.begin()->first, "POLY_ID");
    EXPECT_EQ(r->attributes.at("POLY_ID").size(), r->points.size());
    EXPECT_EQ(r->points.size(), 754u);
}

}  // namespace
}  // namespace vz
