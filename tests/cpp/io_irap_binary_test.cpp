/*
 * Checks the binary IRAP grid reader and writer against files assembled here byte by byte. A
 * Layout feeds header and node_values, record frames each piece between two length marks, and
 * grid_file joins them, so a test can spoil one byte at a known offset. With the default 3 x 4
 * layout the three header records fill bytes 0 to 99 and each row then takes 20 bytes (4 + 12 +
 * 4). Reader tests write such bytes to a scratch directory and read them back; writer tests
 * compare binary_bytes with the same bytes, or write a grid and read it again.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "io/irap_binary.hpp"
#include "io/surface_load.hpp"
#include "io/text.hpp"
#include "io_test_util.hpp"

namespace vz {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Comparing bytes keeps -0.0 apart from 0.0, which == would merge; two NaNs count as equal
// whatever their sign or payload.
bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }

// ---- files built byte by byte, as the writers of the format lay them out

std::string be32(std::uint32_t v) {
    // Shifting puts the high byte first whatever the byte order of the machine: 9994 is 0x270A and
    // comes out as 00 00 27 0A.
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string i32(std::int32_t v) { return be32(static_cast<std::uint32_t>(v)); }
std::string f32(float v) { return be32(std::bit_cast<std::uint32_t>(v)); }

/// One record: its length mark, the bytes, the mark again (`after` when it
/// is to disagree).
std::string record(const std::string& body, std::int64_t after = -1) {
    // Both marks count the body only, not themselves, so 12 bytes of values make a record of 20. A
    // negative `after` stands for equal marks.
    return i32(static_cast<std::int32_t>(body.size())) + body +
           i32(static_cast<std::int32_t>(after < 0 ? static_cast<std::int64_t>(body.size()) : after));
}

struct Layout {
    std::int32_t ncol = 3, nrow = 4;
    // Held as float32 because the file stores them so. 1000.5 and 2000.25 are exact in that width,
    // which lets the writer's test start from doubles and still compare bytes.
    float xmin = 1000.5f, ymin = 2000.25f, xinc = 10, yinc = 20, rotation = 0;
    std::int32_t id = -996;
};

std::string header(const Layout& l) {
    // The bodies are 32, 16 and 28 bytes, so the records start at bytes 0, 40 and 64 and the
    // values at 100; RefusedFiles cuts and patches by these offsets. The far corner is derived
    // from the counts: 1000.5 + 2 * 10 gives xmax 1020.5, and 2000.25 + 3 * 20 gives ymax 2060.25.
    return record(i32(l.id) + i32(l.nrow) + f32(l.xmin) + f32(l.xmin + (l.ncol - 1) * l.xinc) + f32(l.ymin) +
                  f32(l.ymin + (l.nrow - 1) * l.yinc) + f32(l.xinc) + f32(l.yinc)) +
           record(i32(l.ncol) + f32(l.rotation) + f32(l.xmin) + f32(l.ymin)) + record(std::string(28, '\0'));
}

/// Node values of the 3 x 4 layout in file order: node (i, j) holds
/// 10 j + i + 0.5, as float32.
std::vector<float> node_values(const Layout& l) {
    std::vector<float> v;
    // Columns run fastest, so the value at place k belongs to node (k % ncol, k / ncol). A layout
    // without columns or rows gives an empty vector.
    for (int j = 0; j < l.nrow; ++j)
        for (int i = 0; i < l.ncol; ++i) v.push_back(static_cast<float>(10 * j + i) + 0.5f);
    return v;
}

/// The values in records of `per_record` values each (the last one shorter).
std::string data(const std::vector<float>& values, std::size_t per_record) {
    std::string out;
    // per_record must be above 0 when there are values, since k advances by it. grid_file passes 0
    // for a layout without columns, which ends only because node_values is then empty. Twelve
    // values at 5 a record come out as 5, 5 and 2.
    for (std::size_t k = 0; k < values.size(); k += per_record) {
        std::string body;
        for (std::size_t m = k; m < std::min(values.size(), k + per_record); ++m) body += f32(values[m]);
        out += record(body);
    }
    return out;
}

std::string grid_file(const Layout& l = {}) { return header(l) + data(node_values(l), static_cast<std::size_t>(l.ncol)); }

void expect_layout_values(const SurfaceData& s, const Layout& l, const char* name) {
    // The ASSERTs leave this helper only, not the test that called it; they keep the loop below
    // from indexing a grid of the wrong shape.
    ASSERT_EQ(s.values.ncol(), static_cast<std::size_t>(l.ncol)) << name;
    ASSERT_EQ(s.values.nrow(), static_cast<std::size_t>(l.nrow)) << name;
    for (int j = 0; j < l.nrow; ++j)
        for (int i = 0; i < l.ncol; ++i) EXPECT_EQ(s.values(i, j), 10.0 * j + i + 0.5) << name << " node " << i << "," << j;
}

// The values may come in records of any length, the way every writer puts
// them: one a row, a few rows, all in one; values in records after the
// last node are told as a warning.
TEST(IrapBinary, ReadsRecordsOfAnyLength) {
    const Layout l;
    const auto values = node_values(l);
    struct Case {
        const char* name;
        std::string file;
        std::vector<std::string> warnings;
    };
    // The case running past the nodes keeps three records of 20 bytes (60 bytes, 9 values) and
    // adds one of 5 values: three fill the last row and two are surplus, which makes the 14 of the
    // warning.
    const Case cases[] = {
        {"one record a row", grid_file(), {}},
        {"two rows a record", header(l) + data(values, 6), {}},
        {"all values in one record", header(l) + data(values, 12), {}},
        {"a record across rows", header(l) + data(values, 5), {}},
        {"a record of surplus values",
         header(l) + data(values, 3) + record(f32(1) + f32(2)),
         {"IRAP binary: 14 grid values for 12 nodes (3 columns × 4 rows); the first 12 are read and the rest "
          "ignored"}},
        {"a last record running past the nodes", header(l) + data(values, 3).substr(0, 60) + data({30.5, 31.5, 32.5, 1, 2}, 5),
         {"IRAP binary: 14 grid values for 12 nodes (3 columns × 4 rows); the first 12 are read and the rest "
          "ignored"}},
        {"bytes after the last record, told of nothing", grid_file() + "\n\x1a junk", {}},
    };
    for (const Case& c : cases) {
        testing::ScratchDir dir;
        std::vector<std::string> warnings;
        auto r = irap::read_binary(dir.write("g.gri", c.file), &warnings);
        ASSERT_TRUE(r) << c.name << ": " << r.error().display();
        expect_layout_values(*r, l, c.name);
        // Cases with an empty list also fail on a needless warning.
        EXPECT_EQ(warnings, c.warnings) << c.name;
    }
}

// The geometry is the file's float32 numbers widened: origin (xmin, ymin),
// increments, rotation; a negative yinc gives rows running down. Values of
// magnitude 1e30 and more and 9999900 are undefined.
TEST(IrapBinary, GeometryAndUndefinedValues) {
    Layout l;
    l.xmin = 456063.6875f, l.ymin = 5926551.1f, l.xinc = 40.114941f, l.yinc = -40.072994f, l.rotation = 140.00001f;
    l.ncol = 4, l.nrow = 3;
    // The mark 9999900 is matched exactly, so 9999901 and -9999900 stay values, while the upper
    // limit goes by magnitude: -1e30 is undefined and 9.99e29 is kept. 9999901 lies below 2^24, so
    // float32 still holds it apart from the mark.
    const std::vector<float> values = {1e30f, -1e30f, 9999900, std::numeric_limits<float>::infinity(),
                                       -std::numeric_limits<float>::infinity(), std::nanf(""), 9.99e29f, -9999900,
                                       9999901, 0.1f, -0.0f, 1.5f};
    testing::ScratchDir dir;
    auto r = irap::read_binary(dir.write("g.gri", header(l) + data(values, 4)));
    ASSERT_TRUE(r) << r.error().display();
    // The geometry keeps yinc positive and tells rows running down by its last field, hence
    // -l.yinc. The casts widen the rounded float32, which is not the double written with the same
    // digits.
    const GridGeometry want{static_cast<double>(l.xmin), static_cast<double>(l.ymin),  static_cast<double>(l.xinc),
                            static_cast<double>(-l.yinc), 4, 3, static_cast<double>(l.rotation), true};
    EXPECT_EQ(r->geom, want);
    const double expect[] = {kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, static_cast<double>(9.99e29f), -9999900,
                             9999901, static_cast<double>(0.1f), -0.0, 1.5};
    for (std::size_t k = 0; k < 12; ++k)
        EXPECT_TRUE(same(r->values(k % 4, k / 4), expect[k])) << k << ": " << r->values(k % 4, k / 4);
}

// Every file that is no whole grid is a Parse error that says what is
// wrong, never a read past the end or a table sized by a count on trust.
TEST(IrapBinary, RefusedFiles) {
    const std::string good = grid_file();
    auto with = [](Layout l) { return grid_file(l); };
    // The layouts with huge counts go through header alone, or with the values of the default
    // layout, because node_values would build every node they claim: 1 << 20 squared is 2^40.
    Layout bad_id, no_cols, negative, huge_rows, too_large;
    bad_id.id = -995;
    no_cols.ncol = 0;
    negative.nrow = -4;
    huge_rows.nrow = std::numeric_limits<std::int32_t>::max();
    too_large.ncol = too_large.nrow = 1 << 20;
    std::string lying_end = good;
    // Byte 100 + 40 + 19 is the last of the third data record's end mark, so the record opens with
    // 12 and closes with 13. Counted with the three header records it is record 6, starting at
    // byte 140.
    lying_end[100 + 2 * 20 + 19] = 13;  // the end mark of row 2
    std::string lying_length = good;
    lying_length.replace(100, 4, i32(1000000));
    std::string odd_length = good;
    odd_length.replace(100, 4, i32(13));
    std::string header_framing = good;
    // Header record 2 starts at byte 40, so its end mark stands after 4 + 16 bytes, at 60.
    header_framing.replace(60, 4, i32(17));
    Layout nan_xinc, zero_yinc, inf_rotation, inf_origin, fewer_cols, more_cols;
    nan_xinc.xinc = std::nanf("");
    // Negative zero is still zero spacing, though a negative yinc otherwise means rows running
    // down.
    zero_yinc.yinc = -0.0f;
    inf_rotation.rotation = std::numeric_limits<float>::infinity();
    inf_origin.ymin = -std::numeric_limits<float>::infinity();
    fewer_cols.ncol = 2;
    more_cols.ncol = 4;
    // The cut at 100 + 20 + 4 + 8 leaves one whole row and two values of the next, so 5 are found:
    // an incomplete record still counts its whole values. In the last two cases four records of 3
    // values match the four rows, which tells that the column count is wrong; going by the count
    // alone, 2 columns would make 8 nodes and merely 4 surplus values.
    const struct {
        const char* name;
        std::string file;
        std::string message;
    } cases[] = {
        {"empty", "", "IRAP binary: the file ends inside its header (0 bytes)"},
        {"cut inside the header", good.substr(0, 50), "IRAP binary: the file ends inside its header (50 bytes)"},
        {"IRAP classic text", "-996 4 10 20\n1000 1020 2000 2060\n", "IRAP binary: the file is IRAP classic text; "
                                                                      "load_irap_classic reads it"},
        {"another binary file", std::string("\0\0\x27\x0a", 4) + std::string(200, '\0'),
         "IRAP binary: the file does not open with the header record of an IRAP binary grid (32 bytes holding -996, "
         "found a record of 9994)"},
        {"another id", with(bad_id), "IRAP binary: expected id -996, got -995"},
        {"a header record framed wrong", header_framing, "IRAP binary: header record 2 is framed by 16 and 17 bytes, "
                                                         "expected 16"},
        {"no columns", with(no_cols), "IRAP binary: zero node count (ncol=0, nrow=4)"},
        {"negative rows", header(negative), "IRAP binary: negative node count (ncol=3, nrow=-4)"},
        {"more nodes than a lattice may hold", header(too_large),
         "IRAP binary: grid (ncol=1048576, nrow=1048576) is too large"},
        {"cut inside a row", good.substr(0, 100 + 20 + 4 + 8),
         "IRAP binary: missing grid value: 12 expected (3 columns × 4 rows), 5 found"},
        {"cut after a row", good.substr(0, 100 + 40),
         "IRAP binary: missing grid value: 12 expected (3 columns × 4 rows), 6 found"},
        {"rows claimed that the file does not hold", header(huge_rows) + data(node_values({}), 3),
         "IRAP binary: missing grid value: 6442450941 expected (3 columns × 2147483647 rows), 12 found"},
        {"an end mark that disagrees", lying_end, "IRAP binary: record 6 at byte 140 is framed by 12 and 13 bytes"},
        {"a length past the end", lying_length,
         "IRAP binary: record 4 at byte 100 gives a length of 1000000 bytes, past the end of the file"},
        {"a length of no whole values", odd_length,
         "IRAP binary: record 4 at byte 100 gives a length of 13 bytes, no whole number of values"},
        // Headers no surface can stand on: every node would lie nowhere.
        {"a NaN xinc", with(nan_xinc), "IRAP binary: xinc NaN is not a finite number"},
        {"a zero yinc", with(zero_yinc), "IRAP binary: yinc is 0: the nodes need a nonzero spacing"},
        {"an infinite rotation", with(inf_rotation), "IRAP binary: rotation inf is not a finite number"},
        {"an infinite origin", with(inf_origin), "IRAP binary: ymin -inf is not a finite number"},
        // A row a record, the header's column count one off: read by the
        // count, every row after the first would be sheared.
        {"a column fewer than the rows hold", header(fewer_cols) + data(node_values({}), 3),
         "IRAP binary: the header gives 2 columns, but the file holds its 4 rows as records of 3 values"},
        {"a column more than the rows hold", header(more_cols) + data(node_values({}), 3),
         "IRAP binary: the header gives 4 columns, but the file holds its 4 rows as records of 3 values"},
    };
    for (const auto& c : cases) {
        testing::ScratchDir dir;
        auto r = irap::read_binary(dir.write("g.gri", c.file));
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), Error::parse(c.message)) << c.name << ": " << r.error().display();
    }
    // The loader names itself and the file.
    testing::ScratchDir dir;
    // Two whole rows remain, 6 of the 12 values. The loader puts its own name and the path before
    // the reader's message.
    const auto path = dir.write("cut.gri", good.substr(0, 100 + 40));
    auto loaded = surface_load::load_irap_binary(path);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().display(), "parse error: load_irap_binary: '" + path.string() +
                                            "': IRAP binary: missing grid value: 12 expected (3 columns × 4 rows), 6 "
                                            "found");
}

TEST(IrapBinaryWriter, BytesOfTheFile) {
    const GridGeometry g{1000.5, 2000.25, 10, 20, 3, 4, 30, false};
    Grid2 v(3, 4);
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 3; ++i) v(i, j) = 10.0 * j + i + 0.5;
    Layout l;
    l.rotation = 30;
    auto bytes = irap::binary_bytes(g, v);
    ASSERT_TRUE(bytes) << bytes.error().display();
    // The writer has to put one row in each record, as grid_file does, although the reader takes
    // other splits too.
    EXPECT_EQ(*bytes, grid_file(l));

    // Rows running down: yinc written negative, ymax from the unsigned yinc.
    auto flipped = irap::binary_bytes(GridGeometry{0, 0, 1, 2, 1, 1, 0, true}, Grid2(1, 1, kNaN));
    ASSERT_TRUE(flipped);
    // Bytes 4 to 35 are the body of the first header record, just after its opening mark.
    EXPECT_EQ(flipped->substr(4, 32), i32(-996) + i32(1) + f32(0) + f32(0) + f32(0) + f32(0) + f32(1) + f32(-2));
    // NaN goes out as 1e30, the magnitude from which the reader takes a value as undefined.
    EXPECT_EQ(flipped->substr(100), record(f32(1e30f)));
}

TEST(IrapBinaryWriter, RoundTripKeepsFloat32ValuesAndTheRotation) {
    testing::ScratchDir dir;
    // The geometry can be compared whole only because each number is exact in float32: 5931000.5
    // needs 23 bits before the point and one after it, just the 24 there are.
    const GridGeometry g{461234.125, 5931000.5, 12.5, 7.25, 5, 3, -22.5, true};
    Grid2 v(5, 3);
    for (std::size_t k = 0; k < v.size(); ++k) v.data()[k] = 1500.0 + 0.1 * static_cast<double>(k);
    // All four come back as NaN: -1e31 and 2e30 are finite and fit in a float32, but their
    // magnitude reads as undefined.
    v.data()[1] = kNaN, v.data()[2] = kInf, v.data()[3] = -1e31, v.data()[4] = 2e30;
    const auto path = dir.path("g.gri");
    ASSERT_TRUE(irap::write_binary(path, g, v));
    auto back = irap::read_binary(path);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(back->geom, g);  // every field a float32 already
    for (std::size_t k = 0; k < v.size(); ++k) {
        const double want = k >= 1 && k <= 4 ? kNaN : static_cast<double>(static_cast<float>(v.data()[k]));
        EXPECT_TRUE(same(back->values.data()[k], want)) << k;
    }
}

TEST(IrapBinaryWriter, RefusedWritesLeaveTheFileAlone) {
    const GridGeometry g{0, 0, 1, 1, 3, 2, 0, false};
    // Changes a copy, so g stays valid for the other cases.
    auto geom = [&](auto change) {
        GridGeometry out = g;
        change(out);
        return out;
    };
    // The first case has six values for six nodes and is refused for its shape alone. Grid2(0, 2)
    // agrees with its geometry, so there the refusal comes from the lack of nodes. A row of 2^29
    // columns needs 2^31 bytes, one more than a signed 32-bit length mark can state; its Grid2 is
    // given an empty vector so that the test does not allocate 2^30 doubles.
    const struct {
        const char* name;
        GridGeometry geom;
        Grid2 values;
        Error error;
    } cases[] = {
        {"values of another shape", g, Grid2(2, 3),
         Error::geometry_mismatch("save_irap_binary: values shape [2, 3] != grid (ncol=3, nrow=2)")},
        {"no nodes", geom([](GridGeometry& x) { x.ncol = 0; }), Grid2(0, 2),
         Error::unsupported("save_irap_binary: the grid has no nodes (ncol=0, nrow=2); an IRAP binary grid holds one "
                            "at least")},
        {"an origin beyond float32", geom([](GridGeometry& x) { x.xori = 1e39; }), Grid2(3, 2),
         Error::out_of_range("save_irap_binary: xori 1000000000000000000000000000000000000000 does not fit in a "
                             "float32")},
        {"a rotation of NaN", geom([](GridGeometry& x) { x.rotation_deg = kNaN; }), Grid2(3, 2),
         Error::out_of_range("save_irap_binary: rotation NaN does not fit in a float32")},
        // (values never read: the lattice is refused first)
        {"more columns than a record holds", geom([](GridGeometry& x) { x.ncol = std::uint64_t{1} << 29; }),
         Grid2(std::size_t{1} << 29, 2, std::vector<double>{}),
         Error::out_of_range("save_irap_binary: grid (ncol=536870912, nrow=2) is too large for IRAP binary")},
    };
    testing::expect_refused_writes(cases, "g.gri", [](const auto& path, const auto& g, const auto& v) {
        return irap::write_binary(path, g, v);
    });
}

// The real files' shapes and undefined nodes, as xtgeo reads them.
TEST(IrapBinary, RealFiles) {
    // Rotations are compared exactly, so 140.00001 has to be the widened float32, not the double
    // of the same digits.
    const struct {
        const char* file;
        std::size_t ncol, nrow, undefined;
        double rotation;
    } cases[] = {
        {"xtgeo_zmap_example2.gri", 3, 4, 1, 0},           {"xtgeo_reek_stooip_map.gri", 99, 117, 5033, 0},
        {"xtgeo_ib_test_horizon2.gri", 126, 100, 1770, -10}, {"xtgeo_reek_hcmap_rotated.gri", 161, 181, 0, -22},
        {"xtgeo_drogon_01_topvolantis.gri", 175, 275, 0, 30}, {"xtgeo_reek_perm_lay1.gri", 219, 246, 219, 0},
        {"xtgeo_topreek_rota.gri", 554, 451, 71003, static_cast<double>(140.00001f)},
        {"xtgeo_toptherys_genhash.gri", 572, 645, 180917, 0},
    };
    for (const auto& c : cases) {
        VZ_SHARED_OR_SKIP(path, std::string("irap_binary/") + c.file);
        auto r = irap::read_binary(path);
        ASSERT_TRUE(r) << c.file << ": " << r.error().display();
        EXPECT_EQ(r->geom.ncol, c.ncol) << c.file;
        EXPECT_EQ(r->geom.nrow, c.nrow) << c.file;
        EXPECT_EQ(r->geom.rotation_deg, c.rotation) << c.file;
        std::size_t undefined = 0;
        for (double v : r->values.data()) undefined += std::isnan(v);
        EXPECT_EQ(undefined, c.undefined) << c.file;
    }
}

}  // namespace
}  // namespace vz
