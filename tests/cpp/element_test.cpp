/*
 * Checks how wells, surfaces, point sets, polygon sets and two kinds of mesh are turned into
 * payload bytes and read back. A test builds an element and serializes it, then compares the bytes
 * with a size or a record written by hand, or decodes them and compares the result with the
 * element, bit by bit where NaN or signed zero occur. The failure tests change an element's fields
 * directly or patch bytes at offsets worked out from the layout, then compare the full error text;
 * they are lists of FailCase values run as gtest parameters. Sizes, offsets and hand-written
 * records restate the stored format independently of the encoders, so a change of layout shows up
 * as a wrong size, a shifted patch or a different error.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/attribute.hpp"
#include "core/points.hpp"
#include "core/polygons.hpp"
#include "core/shell/mesh.hpp"
#include "core/shell/structured.hpp"
#include "core/structured_surface.hpp"
#include "core/tri_surface.hpp"
#include "core/surface.hpp"
#include "core/well.hpp"
#include "foundation/grid2.hpp"
#include "container/container.hpp"
#include "manager/element.hpp"
#include "manager/payload.hpp"

namespace vz::element {
namespace {

// NaN compares unequal to itself, so an element holding it cannot be checked with ==; such tests
// go through same_bits instead.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Unwraps a result inside an expression, also in helpers that return a value, where gtest's ASSERT
// macros cannot be used because they need a void function. The error text is recorded before
// value() is called, since the throw ends the function.
template <class T>
T ok(Result<T> r) {
    if (!r) ADD_FAILURE() << r.error().display();
    return std::move(r).value();  // throws on failure, which fails the test
}

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

void expect_same_values(std::span<const double> a, std::span<const double> b, const std::string& what) {
    // A fatal assertion returns from this helper only. That keeps the loop from indexing b past
    // its end, but the calling test goes on.
    ASSERT_EQ(a.size(), b.size()) << what;
    for (std::size_t k = 0; k < a.size(); ++k) EXPECT_TRUE(same_bits(a[k], b[k])) << what << " [" << k << "]";
}

// The shape is compared as well as the values, because a 2 x 3 and a 3 x 2 grid hold the same
// number of values and could pass on those alone.
void expect_same_grid(const Grid2& a, const Grid2& b, const std::string& what) {
    EXPECT_EQ(a.ncol(), b.ncol()) << what;
    EXPECT_EQ(a.nrow(), b.nrow()) << what;
    expect_same_values(a.values(), b.values(), what);
}

/// Replaces the one occurrence of the bit pattern of `from` by that of `to`.
void replace_f64(Bytes& bytes, double from, double to) {
    // The patterns are built by shifting, lowest byte first, so they match the payload's
    // little-endian order on any host. For 1.0, whose bits are 0x3FF0000000000000, the result is
    // six zero bytes, then F0 and 3F.
    std::uint8_t f[8], t[8];
    const auto fb = std::bit_cast<std::uint64_t>(from), tb = std::bit_cast<std::uint64_t>(to);
    for (int i = 0; i < 8; ++i) {
        f[i] = static_cast<std::uint8_t>(fb >> (8 * i));
        t[i] = static_cast<std::uint8_t>(tb >> (8 * i));
    }
    auto it = std::search(bytes.begin(), bytes.end(), f, f + 8);
    ASSERT_NE(it, bytes.end());
    // The second search starts one byte after the first match, so an overlapping match is found
    // too. A repeated pattern would leave it open which field gets patched, so callers must pick a
    // value that occurs once in the payload.
    ASSERT_EQ(std::search(it + 1, bytes.end(), f, f + 8), bytes.end()) << "pattern must be unique";
    std::copy(t, t + 8, it);
}

// Goes through the checked factory, so the stations passed here must be valid. Tests of bad
// stations therefore start from a good trajectory and patch its bytes afterwards.
Trajectory trajectory(std::vector<Station> stations) { return ok(Trajectory::from_station_records(std::move(stations))); }

// The unit is fixed to "API". Tests that compute byte offsets rely on it taking 11 bytes, 8 for
// the length and 3 for the letters.
Log log(std::string mnemonic, std::vector<double> md, std::vector<double> values, LogKind kind = LogKind::Standard) {
    Log l = ok(Log::make(std::move(mnemonic), "API", std::move(md), std::move(values)));
    l.kind = kind;
    return l;
}

/// A well using every field: two bores, several trajectories with and
/// without tangents, an active trajectory that is not the last, logs of both
/// kinds (one with a description), tops, contacts, stratigraphic order, a
/// LAS header on one bore, CRS and a default bore.
Well rich_well() {
    // No number in this well is NaN, so the round-trip test can compare whole wells with ==. The
    // truncation case in well_failures also depends on how long the name is.
    Well w = Well::make("W-7", 451000.5, 6780000.25, 25.0, "EPSG:23031");
    Sidetrack& main = w.sidetrack_entry("");
    main.trajectories.push_back(trajectory({{0.0, 1.0, 2.0, -25.0, Tangent{0.0, 0.0, 1.0}},
                                            {100.0, 1.5, 2.5, 75.0, Tangent{0.1, 0.2, 0.97}}}));
    main.trajectories.push_back(trajectory({{10.0, 1.0, 2.0, -15.0, std::nullopt}}));
    // Two trajectories are held and the first is the active one, so a decoder that simply picked
    // the last would be noticed.
    main.active = 0;
    main.logs.push_back(log("GR", {1.0, 2.0, 3.0}, {30.0, 45.5, 60.0}));
    main.logs.push_back(log("CORE_PHI", {5.0}, {0.21}, LogKind::Core));
    // back() is the core log just added. The extra entry gives the two logs different histories,
    // so a mix-up between them would show.
    main.logs.back().history.push("log.clip(top_md=1, base_md=9)");
    main.tops = {{"Top A", 10.0}, {"Top B", 55.5}};
    main.contacts = {{"OWC", 80.0}};
    main.strat_order = {"Top A", "Top B"};
    main.logs.front().description = "Gamma ray";
    // Fields with empty parts and a value containing " : " show that texts are stored by length
    // and not split at separators.
    main.las_header.well = {{"COMP", "", "ACME : Oil", "Company"}, {"UWI", "", "100123", ""}};
    main.las_header.parameter = {{"BHT", "DEGC", "35.5", "Bottom hole temperature"}};
    main.las_header.other = "Logged in one run.\nNo repeat.";
    // The second bore gets its own head and kb, different from the well's, so that a decoder
    // copying the well's position into its bores would fail the comparison.
    Sidetrack& st = w.sidetrack_entry("ST1");
    st.head = {451001.0, 6780001.0};
    st.kb = 26.0;
    st.trajectories.push_back(trajectory({{50.0, 3.0, 4.0, 20.0, std::nullopt}, {60.0, 3.5, 4.5, 30.0, std::nullopt}}));
    st.active = 0;
    w.default_bore = "ST1";
    return w;
}

// ============================================================ exact byte sizes

TEST(ElementSizes, ExampleRecordsHaveTheirStatedLength) {
    Well w1 = Well::make("W1", 1.0, 2.0, 10.0);
    Well with_log = w1;
    // Adding the log to a copy leaves w1 as the baseline, so the expected sizes of the two cases
    // differ by exactly the bytes of one log, 114 + 8.
    with_log.sidetrack_entry("").logs.push_back(log("GR", {1.0, 2.0}, {3.0, 4.0}));

    Surface surf = ok(Surface::make(GridGeometry{0, 0, 1, 1, 2, 3, 0, false}, Grid2(2, 3, 0.5)));

    // Expected size 74: point count 8, three coordinates 24, column count 8, name "z2" 8 + 2,
    // column length 8 and value 8, history count 8.
    PointSet one_point;
    one_point.points = {{1.0, 2.0, 3.0}};
    one_point.attributes.insert({"z2", {5.0}});

    PolygonSet square;
    // Expected size 120: five counts (polygons, ring points, holes, columns, history) take 40
    // bytes, which leaves 80 for five coordinate pairs. The four corners given are thus stored
    // with the first one repeated to close the ring.
    square.polygons.push_back(Polygon::closed({{0, 0}, {1, 0}, {1, 1}, {0, 1}}));

    struct Case {
        const char* name;
        Bytes bytes;
        std::size_t size;
    };
    // A well of version 3: the 132 bytes the empty well W1 takes in version 2,
    // and its bore's empty LAS header (two empty field lists and an empty
    // ~Other text, 24); a log's 114 bytes and its empty description (8).
    const Case cases[] = {
        {"empty well W1", ok(serialize_well(w1)), 132 + 24},
        {"W1 plus log GR", ok(serialize_well(with_log)), 132 + 24 + 114 + 8},
        {"2 x 3 surface", ok(serialize_surface(surf)), 166},
        {"one point, one column", ok(serialize_points(one_point)), 74},
        {"unit square polygon", ok(serialize_polygons(square)), 120},
        {"empty point set", ok(serialize_points(PointSet{})), 24},
    };
    for (const Case& c : cases) EXPECT_EQ(c.bytes.size(), c.size) << c.name;
    // The parentheses matter: this is 24 zero bytes, the three empty counts of points, columns and
    // history, whereas braces would make a list of the two bytes 24 and 0.
    EXPECT_EQ(ok(serialize_points(PointSet{})), Bytes(24, 0));
}

TEST(ElementSizes, PointRecordBytesFollowTheLayout) {
    PointSet p;
    p.points = {{1.0, 2.0, 3.0}};
    p.attributes.insert({"z2", {5.0}});
    // Writes the record with the payload primitives alone, without the point encoder, so that the
    // order of fields is pinned down and not just the total length. The closing zero is the empty
    // history.
    const Bytes expected = ok(payload::encode([](auto& out) {
        out.u64(1);
        out.f64(1.0);
        out.f64(2.0);
        out.f64(3.0);
        out.u64(1);
        out.text("z2");
        out.u64(1);
        out.f64(5.0);
        out.u64(0);
    }));
    EXPECT_EQ(ok(serialize_points(p)), expected);
}

TEST(ElementSizes, LogKindIsAFourByteIndexAfterTheTexts) {
    Well w = Well::make("W1", 1.0, 2.0, 10.0);
    // Core is the kind with index 1, so the field differs from zero. With Standard, four zero
    // bytes could also come from a neighbouring field.
    w.sidetrack_entry("").logs.push_back(log("GR", {1.0}, {2.0}, LogKind::Core));
    const Bytes b = ok(serialize_well(w));
    // 132 bytes of the empty well up to the bore's log list; the log list
    // count sits after the label, head, kb, trajectory list and active index:
    // well name 10 + head/kb 24 + crs 1 + bore count 8 + key 8 + label 8 +
    // head/kb 24 + trajectories 8 + active 8 = 99, then the count (8), the
    // mnemonic "GR" (10) and the unit "API" (11).
    const std::size_t kind_at = 99 + 8 + 10 + 11;
    // The index is stored lowest byte first, so 1 reads as 1, 0, 0, 0 at offset 128.
    EXPECT_EQ(Bytes(b.begin() + kind_at, b.begin() + kind_at + 4), (Bytes{1, 0, 0, 0}));
}

TEST(ElementSections, EncodersFillKindPlaceholderNameAndVersion) {
    Surface surf = ok(Surface::make(GridGeometry{0, 0, 1, 1, 1, 1, 0, false}, Grid2(1, 1, 1.0)));
    // The order of these sections must match that of kinds below, since both are read with the
    // same index.
    const Section sections[] = {ok(encode_surface(surf)), ok(encode_points(PointSet{})),
                                ok(encode_polygons(PolygonSet{}))};
    const char* kinds[] = {"surface", "points", "polygons"};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(sections[k].kind, kinds[k]);
        // The encoder does not know what the element is called, so it fills the name with the kind
        // and leaves the tags empty.
        EXPECT_EQ(sections[k].name, kinds[k]);
        EXPECT_TRUE(sections[k].tags.empty());
        // These three kinds are at payload version 2, while the well tests in this suite use
        // version 3; the numbers are counted per kind.
        EXPECT_EQ(sections[k].version, 2u);
    }
    EXPECT_EQ(sections[0].data, ok(serialize_surface(surf)));
}

// ================================================================ round trips

TEST(ElementRoundTrip, WellKeepsEveryField) {
    const Well w = rich_well();
    const Bytes b = ok(serialize_well(w));
    const Well back = ok(decode_well(kWellPayloadVersion, b));
    EXPECT_EQ(back, w);
    // The main bore is keyed by the empty string and comes first, followed by the sidetrack.
    EXPECT_EQ(back.bores.begin()->first, "");
    EXPECT_EQ(std::next(back.bores.begin())->first, "ST1");
    // Equal wells give identical bytes.
    EXPECT_EQ(ok(serialize_well(back)), b);
}

// Versions 1 and 2 are one layout, without the logs' descriptions and the
// bores' LAS headers: the well of a file saved before them opens without
// either, its logs whole, and is written again as version 3.
TEST(ElementRoundTrip, WellOfVersionTwoOpensWithoutLasHeader) {
    // VZ_TEST_DATA_DIR has to expand to a string literal, because it is joined to the path by
    // literal concatenation.
    auto c = container::open(VZ_TEST_DATA_DIR "/project/before_las_header.zedod");
    ASSERT_TRUE(c) << c.error().display();
    EXPECT_EQ(c->element_schema_version, 2u);
    auto section = container::read_section(*c, "W1");
    ASSERT_TRUE(section) << section.error().display();
    EXPECT_EQ(section->version, 2u);
    const Well w = ok(decode_well(2, section->data));
    const Bytes written = ok(serialize_well(w));  // NaN values: compared by their bytes
    // Decoding the same bytes as version 1 and as version 2 must lead to the same well, as the two
    // numbers name one layout.
    EXPECT_EQ(ok(serialize_well(ok(decode_well(1, section->data)))), written);
    const Sidetrack& main = w.bores.at("");
    EXPECT_TRUE(main.las_header.empty());
    ASSERT_EQ(main.logs.size(), 3u);
    EXPECT_EQ(main.logs[0].mnemonic, "GR");
    EXPECT_EQ(main.logs[0].description, "");
    EXPECT_EQ(main.logs[0].md, (std::vector<double>{1000, 1000.5, 1001, 1001.5, 1002}));
    // The fourth value is NaN, so the list cannot be compared with == as md is above.
    expect_same_values(main.logs[0].values, std::vector<double>{45.5, 50.25, 61, kNaN, 70.125}, "GR");
    EXPECT_EQ(main.logs[2].history.entries(), (std::vector<std::string>{"log.new", "sidetrack.assign_log(name=BVW)"}));
    EXPECT_EQ(main.tops, (std::vector<DepthPick>{{"Top A", 1000.5}}));
    // The upgraded well is written, read and written again as the current version. Equal bytes
    // show that the upgrade leaves nothing that a second pass would change.
    EXPECT_EQ(ok(serialize_well(ok(decode_well(kWellPayloadVersion, written)))), written);
    // The same bytes are no version-3 payload: they end before a bore's header.
    EXPECT_FALSE(decode_well(3, section->data));
}

TEST(ElementRoundTrip, WellKeepsNanBitsInLogsAndTangents) {
    Well w = Well::make("N", 0, 0, 0);
    // A quiet NaN whose low bits are set. Code that replaced NaNs by a standard one would keep "is
    // NaN" true but lose these bits.
    const double odd_nan = std::bit_cast<double>(std::uint64_t{0x7FF800000000BEEF});
    Sidetrack& b = w.sidetrack_entry("");
    // -0.0 is included because == would accept 0.0 in its place; the checks below compare the
    // bits.
    b.trajectories.push_back(trajectory({{0.0, 0.0, 0.0, 0.0, Tangent{kNaN, -0.0, 1.0}}}));
    b.logs.push_back(log("RHOB", {1.0, 2.0}, {odd_nan, -kInf}));
    const Well back = ok(decode_well(kWellPayloadVersion, ok(serialize_well(w))));
    const Station& s = back.bores.at("").trajectories[0].stations()[0];
    ASSERT_TRUE(s.tangent.has_value());
    EXPECT_TRUE(same_bits(s.tangent->north, kNaN));
    EXPECT_TRUE(same_bits(s.tangent->east, -0.0));
    expect_same_values(back.bores.at("").logs[0].values, b.logs[0].values, "log values");
}

TEST(ElementRoundTrip, SurfaceKeepsMetadataLaneAndCodeOrder) {
    const GridGeometry g{10.0, 20.0, 25.0, 30.0, 3, 2, 15.0, true};
    Surface s = ok(Surface::make(g, Grid2(3, 2, std::vector<double>{1, 2, kNaN, 4, 5, 6})));
    AttributeMetadata primary{"facies", "Facies", AttributeKind::Categorical, std::nullopt, CodeTable{}};
    // The keys go in as 7, -2, 3, which is neither numeric nor alphabetic order. Reading them back
    // in this sequence shows that the code table keeps the order of insertion and does not sort.
    primary.codes->insert({"7", CodeRecord{"Sand", "#FFCC00"}});
    primary.codes->insert({"-2", CodeRecord{std::nullopt, std::nullopt}});
    primary.codes->insert({"3", CodeRecord{"Shale", std::nullopt}});
    s.primary_metadata = primary;
    ASSERT_TRUE(s.set_attr("poro", Grid2(3, 2, std::vector<double>{0.1, 0.2, 0.3, kNaN, 0.5, 0.6})));
    AttributeMetadata zone{"zone", "Zone", AttributeKind::Categorical, "code", CodeTable{}};
    zone.codes->insert({"1", CodeRecord{"Upper", "#00FF00"}});
    // A categorical lane takes infinity and NaN beside integers, and also the value 2, for which
    // the code table has no entry.
    ASSERT_TRUE(s.set_attr_with_metadata("zone", Grid2(3, 2, std::vector<double>{1, 1, kInf, 2, kNaN, 2}), zone));
    // "alpha" is added last although it sorts first, so the name check below tells insertion order
    // from alphabetical order.
    ASSERT_TRUE(s.set_attr("alpha", Grid2(3, 2, -1.0)));

    const Surface back = ok(decode_surface(2, ok(serialize_surface(s))));
    EXPECT_EQ(back.geom, g);
    expect_same_grid(back.values, s.values, "values");
    EXPECT_EQ(back.primary_metadata, s.primary_metadata);
    ASSERT_EQ(back.attr_names(), (std::vector<std::string_view>{"poro", "zone", "alpha"}));
    // The lanes are compared one by one with the bitwise grid helper, because they hold NaN.
    for (const auto& [name, lane] : s.attributes) {
        EXPECT_EQ(back.attributes.at(name).metadata, lane.metadata) << name;
        expect_same_grid(back.attributes.at(name).values, lane.values, name);
    }
    std::vector<std::string> codes;
    for (const auto& [key, rec] : *back.primary_metadata->codes) codes.push_back(key);
    EXPECT_EQ(codes, (std::vector<std::string>{"7", "-2", "3"}));
    EXPECT_EQ(back.history, s.history);
}

// A surface decoded from held bytes reads every grid there or none: with a
// lane's values misaligned (as the length of its name places them), reading
// the primary values in place would hold the whole payload beside the copy.
TEST(ElementRoundTrip, SurfaceReadsEveryGridInPlaceOrNone) {
    const GridGeometry g{10.0, 20.0, 25.0, 30.0, 3, 2, 15.0, true};
    std::vector<bool> outcomes;
    // A lane stores its name three times, as lane name, metadata id and label, so each added
    // letter moves its values by 3 bytes. From the primary values to the lane's values it is 112 +
    // 3n bytes for a name of n letters, which is a multiple of 8 for n = 8 and for no shorter name
    // in this list.
    for (const std::string name : {"a", "ab", "abc", "abcd", "abcde", "abcdef", "abcdefg", "abcdefgh"}) {
        Surface s = ok(Surface::make(g, Grid2(3, 2, std::vector<double>{1, 2, kNaN, 4, 5, 6})));
        ASSERT_TRUE(s.set_attr(name, Grid2(3, 2, std::vector<double>{0.1, 0.2, 0.3, kNaN, 0.5, 0.6})));
        const Bytes payload = ok(serialize_surface(s));
        // Placed so that the primary values fall on a multiple of 8.
        std::vector<double> store(payload.size() / 8 + 2);
        // The lead fills up the remainder: an offset of 82 leaves 2 when divided by 8, so the
        // payload starts 6 bytes in and the values land on 88. The storage is a vector of double,
        // so its start is suitably aligned, and the two spare elements leave room for a lead of up
        // to 7 bytes.
        const std::size_t lead = (8 - surface_values_offset(s) % 8) % 8;
        auto* at = reinterpret_cast<std::uint8_t*>(store.data()) + lead;
        std::copy(payload.begin(), payload.end(), at);
        // Stands for the owner of the bytes. Its value is irrelevant; its use count tells how many
        // grids hold on to the memory.
        const auto keeper = std::make_shared<int>(0);
        const Surface back = ok(decode_surface_in_place(2, std::span<const std::uint8_t>(at, payload.size()), keeper));
        const bool lane_viewed = back.attributes.at(name).values.viewed();
        EXPECT_EQ(back.values.viewed(), lane_viewed) << name;
        // A viewed grid must point at the values inside the payload itself, and a copied one must
        // not, so the flag is checked against the real address.
        EXPECT_EQ(back.values.viewed(), back.values.values().data() == reinterpret_cast<const double*>(
                                                                          at + surface_values_offset(s)))
            << name;
        // Three owners are this variable and the two grids viewing the payload. If both grids are
        // copied, nothing else may keep the bytes alive and the count falls back to 1.
        EXPECT_EQ(keeper.use_count(), lane_viewed ? 3 : 1) << name;
        expect_same_grid(back.values, s.values, name);
        expect_same_grid(back.attributes.at(name).values, s.attributes.at(name).values, name);
        outcomes.push_back(lane_viewed);
    }
    // Some of the eight lengths put the lane on a multiple of 8 too, others not.
    EXPECT_NE(std::count(outcomes.begin(), outcomes.end(), true), 0);
    // Both outcomes must occur, or the loop would have tested one branch of the decision eight
    // times.
    EXPECT_NE(std::count(outcomes.begin(), outcomes.end(), false), 0);
}

TEST(ElementRoundTrip, PointsAndPolygonsKeepEveryValue) {
    PointSet p;
    // The second point mixes NaN, negative zero and infinity, which is why points and column "a"
    // are compared by their bits.
    p.points = {{1.0, 2.0, 3.0}, {kNaN, -0.0, kInf}, {4.0, 5.0, 6.0}};
    p.attributes.insert({"b", {1.0, 2.0, 3.0}});
    p.attributes.insert({"a", {kNaN, 0.0, -1.0}});
    p.history = History({"points.from_coords", "points.set_attr(name=b)"});
    // The bytes come from the current encoder and are read under either version number, so this
    // holds only while versions 1 and 2 of these kinds share one layout.
    for (std::uint32_t version : {1u, 2u}) {
        const PointSet back = ok(decode_points(version, ok(serialize_points(p))));
        ASSERT_EQ(back.points.size(), 3u);
        for (std::size_t k = 0; k < 3; ++k) expect_same_values(back.points[k], p.points[k], "point");
        EXPECT_EQ(back.attr_names(), (std::vector<std::string>{"b", "a"}));
        expect_same_values(back.attributes.at("a"), p.attributes.at("a"), "column a");
        EXPECT_EQ(back.history, p.history);
    }

    PolygonSet ps;
    // Two holes with different numbers of corners make sure that each ring is read by its own
    // count.
    ps.polygons.push_back(Polygon::closed({{0, 0}, {10, 0}, {10, 10}, {0, 10}},
                                          {{{1, 1}, {2, 1}, {2, 2}}, {{5, 5}, {6, 5}, {6, 6}, {5, 6}}}));
    // Built as an aggregate and not through Polygon::closed, which would add the closing point.
    // Encoder and decoder must leave such a ring open.
    ps.polygons.push_back(Polygon{{{20, 20}, {21, 20}, {21, 21}}, {}});  // open ring, kept as held
    ps.attributes.insert({"id", {1.0, 2.0}});
    ps.history = History({"polygons.from_rings"});
    for (std::uint32_t version : {1u, 2u}) {
        const PolygonSet back = ok(decode_polygons(version, ok(serialize_polygons(ps))));
        EXPECT_EQ(back.polygons, ps.polygons);
        EXPECT_EQ(back.attributes, ps.attributes);
        EXPECT_EQ(back.history, ps.history);
    }
}

// ===================================================== version-1 surface layout

/// The version-1 "surface" record written field by field from the layout:
/// geometry, values grid, map of bare grids, history.
Bytes surface_v1(const GridGeometry& g, const Grid2& values, const std::vector<std::pair<std::string, Grid2>>& lanes,
                 const std::vector<std::string>& history) {
    // Reaching each field through the payload primitives keeps this record independent of the
    // surface encoder, which writes version 2. Unlike version 2 it has no tag for primary metadata
    // and no metadata in the lanes.
    return ok(payload::encode([&](auto& out) {
        out.f64(g.xori);
        out.f64(g.yori);
        out.f64(g.xinc);
        out.f64(g.yinc);
        out.u64(g.ncol);
        out.u64(g.nrow);
        out.f64(g.rotation_deg);
        out.boolean(g.yflip);
        out.grid(values);
        // The lanes come as a vector of pairs, so the caller decides their order, and names or
        // shapes that a surface would refuse can be written as well.
        out.count(lanes.size());
        for (const auto& [name, grid] : lanes) {
            out.text(name);
            out.grid(grid);
        }
        out.text_list(history);
    }));
}

TEST(ElementSurfaceV1, UpgradesLanesWithDefaultMetadataAndStoredHistory) {
    const GridGeometry g{0, 0, 1, 1, 2, 3, 0, false};
    const Bytes v1 = surface_v1(g, Grid2(2, 3, 1.0), {{"poro", Grid2(2, 3, 0.2)}, {"a", Grid2(2, 3, 7.0)}},
                                {"surface.import", "surface.resample(ncol=2, nrow=3)"});
    // 165 bytes: geometry 57, values grid 25 + 48, lane count 8, history count 8, and the entry
    // "surface.new" with 8 + 11. The version 2 record of the same shape has 166, one more for the
    // primary metadata tag.
    EXPECT_EQ(surface_v1(g, Grid2(2, 3, 0.0), {}, {"surface.new"}).size(), 165u);

    const Surface s = ok(decode_surface(1, v1));
    EXPECT_EQ(s.geom, g);
    EXPECT_FALSE(s.primary_metadata.has_value());
    ASSERT_EQ(s.attr_names(), (std::vector<std::string_view>{"poro", "a"}));
    // A lane without stored metadata becomes continuous, takes its own name as id and label, and
    // has neither units nor codes.
    const AttributeMetadata expected{"poro", "poro", AttributeKind::Continuous, std::nullopt, std::nullopt};
    EXPECT_EQ(s.attributes.at("poro").metadata, expected);
    expect_same_grid(s.attributes.at("a").values, Grid2(2, 3, 7.0), "lane a");
    // The history must be exactly the stored one. Rebuilding the surface through its constructor
    // and setters must not leave extra entries in it.
    EXPECT_EQ(s.history.entries(), (std::vector<std::string>{"surface.import", "surface.resample(ncol=2, nrow=3)"}));

    // An empty stored history stays empty and is not filled with an entry for creating the
    // surface.
    const Surface empty_history = ok(decode_surface(1, surface_v1(g, Grid2(2, 3, 1.0), {}, {})));
    EXPECT_TRUE(empty_history.history.empty());
}

// ======================================================== decoding failures

struct FailCase {
    // Also becomes the test's name through case_name, so names within one suite must differ after
    // punctuation has been replaced by underscores, unless the suite adds an index.
    const char* name;
    // Decoding is put off until the test body runs; the list of cases merely holds what is needed
    // for it.
    std::function<Result<void>()> decode;
    // The complete error text. Comparing all of it also fixes which prefix a failure gets, and so
    // which stage of decoding reports it.
    std::string display;
};

// gtest finds this overload by argument-dependent lookup and uses it when it prints the parameter.
// Without it the output would be a dump of the object's raw bytes.
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

// Erases the element type, so decoders of different elements fit into one list. T is deduced from
// the function pointer, which means a decoder must have exactly this signature.
template <class T>
std::function<Result<void>()> run(Result<T> (*decoder)(std::uint32_t, std::span<const std::uint8_t>), std::uint32_t v,
                                  Bytes b) {
    // The capture is by copy, so the case owns its bytes; the local buffers of the functions that
    // build the lists are gone by the time the test runs.
    return [=]() -> Result<void> {
        auto r = decoder(v, b);
        if (!r) return fail(r.error());
        // The decoded element is dropped. A case that wrongly succeeds is caught by the missing
        // error.
        return {};
    };
}

Bytes bytes_of(Result<Bytes> r) { return ok(std::move(r)); }

std::vector<FailCase> well_failures() {
    std::vector<FailCase> cases;
    // One valid payload serves the version and truncation cases, so what makes them fail is the
    // version number or the cut and not the content.
    const Bytes good = bytes_of(serialize_well(rich_well()));
    cases.push_back({"well v0", run(decode_well, 0, good), "parse error: unsupported 'well' element schema v0"});
    cases.push_back({"well v4", run(decode_well, 4, good), "parse error: unsupported 'well' element schema v4"});
    // 20 bytes cover the name (8 + 3) and the first coordinate (8), and then one byte of the
    // second coordinate, so the input ends inside a number.
    cases.push_back({"truncated well", run(decode_well, 3, Bytes(good.begin(), good.begin() + 20)),
                     "parse error: deserialize: io error: unexpected end of file"});
    {
        Well w = Well::make("W1", 0, 0, 0);
        w.sidetrack_entry("").logs.push_back(log("GR", {1.0}, {2.0}));
        Bytes b = bytes_of(serialize_well(w));
        // 128 is the offset worked out in the log kind test above: 99 bytes up to the log list,
        // its count, the mnemonic "GR" and the unit "API". Setting the lowest byte gives index 2,
        // one past the two known kinds.
        b[99 + 8 + 10 + 11] = 2;  // the log kind index
        cases.push_back({"log kind 2", run(decode_well, 3, b),
                         "parse error: deserialize: invalid value: integer `2`, expected variant index 0 <= i < 2"});
    }
    {
        Well w = Well::make("W1", 0, 0, 0);
        Sidetrack& b = w.sidetrack_entry("");
        b.trajectories.push_back(trajectory({{1.0, 0, 0, 0, std::nullopt}}));
        // With one trajectory the only valid index is 0. The encoder writes the field unchecked,
        // so the decoder has to find this.
        b.active = 1;
        cases.push_back({"active out of range", run(decode_well, 3, bytes_of(serialize_well(w))),
                         "parse error: deserialize: bore '' active trajectory 1 is out of range (1 trajectories)"});
    }
    {
        Well w = Well::make("W1", 0, 0, 0);
        Log bad = log("GR", {1.0, 2.0}, {3.0, 4.0});
        // The lists are made unequal after the log has been built, because the log is created
        // through its checked factory first.
        bad.values.pop_back();
        w.sidetrack_entry("").logs.push_back(bad);
        cases.push_back({"log lengths differ", run(decode_well, 3, bytes_of(serialize_well(w))),
                         "parse error: deserialize: bore '' log 'GR': md len 2 != values len 1"});
    }
    {
        Well w = Well::make("W1", 0, 0, 0);
        // The trajectory is valid when built. The byte patch then turns the second depth into the
        // first one, 1000.25, since equal depths already break the rule of strict increase.
        w.sidetrack_entry("ST").trajectories.push_back(
            trajectory({{1000.25, 0, 0, 0, std::nullopt}, {1500.75, 0, 0, 1, std::nullopt}}));
        Bytes b = bytes_of(serialize_well(w));
        replace_f64(b, 1500.75, 1000.25);
        cases.push_back({"station depths repeat", run(decode_well, 3, b),
                         "parse error: deserialize: bore 'ST' trajectory 0: station measured depth must strictly "
                         "increase"});
    }
    {
        // A trajectory stored without stations: the list count patched to 0.
        Well w = Well::make("W1", 0, 0, 0);
        // The count is raised in place, and eight zero bytes for the station count are inserted
        // behind it. Inserting and not overwriting keeps the active index and all later fields
        // intact, so the empty trajectory is the only fault.
        Bytes b = bytes_of(serialize_well(w));
        // Main bore: trajectories count at 10 + 24 + 1 + 8 + 8 + 8 + 24 = 83.
        b[83] = 1;
        b.insert(b.begin() + 91, 8, 0);  // one trajectory of 0 stations
        cases.push_back({"trajectory without stations", run(decode_well, 3, b),
                         "parse error: deserialize: bore '' trajectory 0: trajectory needs at least one station"});
    }
    {
        Well w = Well::make("W1", 0, 0, 0);
        // The bores are cleared first, because the well made above already has a main bore.
        w.bores.clear();
        w.sidetrack_entry("A");
        cases.push_back({"no main bore", run(decode_well, 3, bytes_of(serialize_well(w))),
                         "parse error: deserialize: well 'W1' has no main bore"});
    }
    {
        Well w = Well::make("W1", 0, 0, 0);
        // Changes the label inside the bore while the map key stays "B", so the payload carries
        // two names for one bore.
        w.sidetrack_entry("B").label = "C";
        cases.push_back({"bore key differs from label", run(decode_well, 3, bytes_of(serialize_well(w))),
                         "parse error: deserialize: bore key 'B' differs from its label 'C'"});
    }
    {
        Well w = Well::make("W1", 0, 0, 0);
        w.default_bore = "ST9";
        cases.push_back({"default bore missing", run(decode_well, 3, bytes_of(serialize_well(w))),
                         "parse error: deserialize: default bore 'ST9' is not a bore of well 'W1'"});
    }
    return cases;
}

std::vector<FailCase> set_failures() {
    std::vector<FailCase> cases;
    PointSet p;
    p.points = {{1, 2, 3}, {4, 5, 6}};
    p.attributes.insert({"ok", {1, 2}});
    // The column "ok" has the right length and stands in front, so the error has to name the one
    // that is really at fault.
    p.attributes.insert({"short", {1}});
    const Bytes pb = bytes_of(serialize_points(p));
    cases.push_back({"points column short", run(decode_points, 2, pb),
                     "parse error: deserialize: point attribute 'short' has 1 rows, expected 2"});
    cases.push_back({"points v3", run(decode_points, 3, pb), "parse error: unsupported 'points' element schema v3"});
    {
        Bytes huge = bytes_of(serialize_points(PointSet{}));
        // The count is little-endian, so byte 5 carries the factor 2^40. The decoder must notice
        // that the input is too short and not first reserve memory for that many points.
        huge[5] = 1;  // 2^40 points stated, none present
        cases.push_back({"points count 2^40", run(decode_points, 2, huge),
                         "parse error: deserialize: io error: unexpected end of file"});
    }
    {
        // The stated points run past the end inside the second point; a count
        // whose triples would not fit a machine word either.
        const Bytes cut(pb.begin(), pb.begin() + 8 + 24 + 10);
        cases.push_back({"points cut inside a point", run(decode_points, 2, cut),
                         "parse error: deserialize: io error: unexpected end of file"});
        Bytes wrapping = bytes_of(serialize_points(PointSet{}));
        // The count becomes 0x60 times 2^56. Three times that is 2^64 + 2^61, which wraps to 2^61,
        // and at 24 bytes a point the product wraps to exactly 0. A length check that multiplied
        // first would find enough input.
        wrapping[7] = 0x60;  // 3 * count overflows 64 bits
        cases.push_back({"points count wraps", run(decode_points, 2, wrapping),
                         "parse error: deserialize: io error: unexpected end of file"});
    }
    cases.push_back({"points v0", run(decode_points, 0, pb), "parse error: unsupported 'points' element schema v0"});
    Bytes bad_text = bytes_of(serialize_points(PointSet{}));
    // An empty point set is three counts of 8 bytes, so offset 16 is the lowest byte of the
    // history count. The bytes appended next are a text length of 2 and two content bytes.
    bad_text[16] = 1;  // one history entry, then the text is missing
    // 0xC3 announces a two-byte UTF-8 sequence, but 0x28 is no continuation byte. The invalid part
    // is therefore one byte long and begins at index 0, as the expected text says.
    bad_text.insert(bad_text.end(), {2, 0, 0, 0, 0, 0, 0, 0, 0xC3, 0x28});
    cases.push_back({"points history not utf-8", run(decode_points, 2, bad_text),
                     "parse error: deserialize: string is not valid utf8: invalid utf-8 sequence of 1 bytes from "
                     "index 0"});

    PolygonSet ps;
    ps.polygons.push_back(Polygon::closed({{0, 0}, {1, 0}, {1, 1}}));
    // Three values for a single polygon: a column that is too long is refused just like one that
    // is too short.
    ps.attributes.insert({"id", {1, 2, 3}});
    cases.push_back({"polygons column long", run(decode_polygons, 2, bytes_of(serialize_polygons(ps))),
                     "parse error: deserialize: polygon attribute 'id' has 3 rows, expected 1"});
    cases.push_back({"polygons v3", run(decode_polygons, 3, bytes_of(serialize_polygons(PolygonSet{}))),
                     "parse error: unsupported 'polygons' element schema v3"});
    return cases;
}

std::vector<FailCase> surface_failures() {
    std::vector<FailCase> cases;
    const GridGeometry g{0, 0, 1, 1, 2, 3, 0, false};
    // Builds a valid surface and lets the edit change its fields directly, past the checks of the
    // setters. The encoder writes what it finds, which puts the fault in front of the decoder.
    auto v2_with = [&](const std::function<void(Surface&)>& edit) {
        Surface s = ok(Surface::make(g, Grid2(2, 3, 1.0)));
        edit(s);
        return bytes_of(serialize_surface(s));
    };
    // Makes a lane without going through set_attr, so that its metadata id or its shape can
    // disagree with the place where it is inserted.
    auto lane = [](std::string id, AttributeKind kind, Grid2 values) {
        return AttributeLane{AttributeMetadata{std::move(id), "L", kind, std::nullopt, std::nullopt}, std::move(values)};
    };
    const Bytes fine = v2_with([](Surface&) {});
    cases.push_back({"surface v0", run(decode_surface, 0, fine), "parse error: unsupported surface element schema v0"});
    cases.push_back({"surface v3", run(decode_surface, 3, fine), "parse error: unsupported surface element schema v3"});
    cases.push_back({"v2 values shape", run(decode_surface, 2, v2_with([](Surface& s) { s.values = Grid2(3, 2, 1.0); })),
                     "parse error: deserialize: geometry mismatch: Surface::new: values shape [3, 2] != grid (ncol=2, "
                     "nrow=3)"});
    cases.push_back({"v2 lane shape", run(decode_surface, 2, v2_with([&](Surface& s) {
                         s.attributes.insert({"a", lane("a", AttributeKind::Continuous, Grid2(2, 2, 1.0))});
                     })),
                     "parse error: deserialize: geometry mismatch: Surface::set_attr_with_metadata: values shape "
                     "[2, 2] != grid (ncol=2, nrow=3)"});
    cases.push_back({"v2 lane id differs", run(decode_surface, 2, v2_with([&](Surface& s) {
                         s.attributes.insert({"a", lane("b", AttributeKind::Continuous, Grid2(2, 3, 1.0))});
                     })),
                     "parse error: attribute metadata id 'b' must match lane name 'a'"});
    // The id must equal the lane name exactly; a difference in upper and lower case is enough to
    // refuse it.
    cases.push_back({"v2 lane id differs in case", run(decode_surface, 2, v2_with([&](Surface& s) {
                         s.attributes.insert({"Poro", lane("poro", AttributeKind::Continuous, Grid2(2, 3, 1.0))});
                     })),
                     "parse error: attribute metadata id 'poro' must match lane name 'Poro'"});
    cases.push_back({"v2 categorical fraction", run(decode_surface, 2, v2_with([&](Surface& s) {
                         Grid2 v(2, 3, 1.0);
                         v(1, 2) = 1.5;
                         s.attributes.insert({"f", lane("f", AttributeKind::Categorical, v)});
                     })),
                     "parse error: categorical attribute 'f' values must be integers or NaN"});
    // The payload has two faults, a fraction in the categorical primary values and a lane whose id
    // differs from its name. The expected text names the first, which fixes that the primary
    // values are checked before the lanes.
    cases.push_back({"v2 categorical primary fraction before lanes", run(decode_surface, 2, v2_with([&](Surface& s) {
                         s.values(0, 0) = 2.5;
                         s.primary_metadata =
                             AttributeMetadata{"main", "Main", AttributeKind::Categorical, std::nullopt, std::nullopt};
                         s.attributes.insert({"a", lane("b", AttributeKind::Continuous, Grid2(2, 3, 1.0))});
                     })),
                     "parse error: categorical attribute 'main' values must be integers or NaN"});
    cases.push_back({"v2 code key not canonical", run(decode_surface, 2, v2_with([&](Surface& s) {
                         // The lane's values are the integer 7 throughout, so they pass the
                         // categorical check and the key "07" is what remains to be refused.
                         AttributeLane l = lane("c", AttributeKind::Categorical, Grid2(2, 3, 7.0));
                         l.metadata.codes = CodeTable{};
                         l.metadata.codes->insert({"07", CodeRecord{}});
                         s.attributes.insert({"c", l});
                     })),
                     "parse error: attribute code key '07' must be canonical integer string '7'"});
    {
        Bytes b = v2_with([](Surface& s) {
            s.primary_metadata = AttributeMetadata{"m", "M", AttributeKind::Continuous, std::nullopt, std::nullopt};
        });
        // After the geometry (57) and the values grid (25 + 48): the option tag.
        b[57 + 25 + 48] = 2;
        cases.push_back({"v2 metadata tag 2", run(decode_surface, 2, b),
                         "parse error: deserialize: tag for enum is not valid, found 2"});
        Bytes yflip = fine;
        // Seven 8-byte fields come before yflip in the geometry, so its byte is at 56.
        yflip[56] = 2;
        cases.push_back({"yflip byte 2", run(decode_surface, 2, yflip),
                         "parse error: deserialize: invalid u8 while decoding bool, expected 0 or 1, found 2"});
    }
    // The version 1 cases expect the constructor's message without the "parse error: deserialize:"
    // prefix that the same shape fault gets in version 2.
    cases.push_back({"v1 values shape", run(decode_surface, 1, surface_v1(g, Grid2(3, 2, 1.0), {}, {})),
                     "geometry mismatch: Surface::new: values shape [3, 2] != grid (ncol=2, nrow=3)"});
    cases.push_back({"v1 lane shape", run(decode_surface, 1, surface_v1(g, Grid2(2, 3, 1.0), {{"a", Grid2(3, 2, 0.0)}}, {})),
                     "geometry mismatch: Surface::set_attr: values shape [3, 2] != grid (ncol=2, nrow=3)"});
    // Version 1 has no stored id or label, so both are derived from the lane name, and a leading
    // blank in the name breaks the metadata rule.
    cases.push_back({"v1 lane name untrimmed", run(decode_surface, 1,
                                                   surface_v1(g, Grid2(2, 3, 1.0), {{" poro", Grid2(2, 3, 0.0)}}, {})),
                     "parse error: attribute metadata id and label must be non-empty, trimmed strings"});
    return cases;
}

// A fixture without state; it exists so that the three lists below can be run through one test
// body.
class ElementDecodeFailure : public ::testing::TestWithParam<FailCase> {};

TEST_P(ElementDecodeFailure, ReportsItsText) {
    const FailCase& c = GetParam();
    auto r = c.decode();
    // Fatal, because error() must not be read from a result that holds a value.
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().display(), c.display) << c.name;
}

// gtest accepts letters, digits and underscores in a parameter name, so other characters are
// replaced: "points count 2^40" becomes "points_count_2_40".
std::string case_name(const ::testing::TestParamInfo<FailCase>& info) {
    std::string n = info.param.name;
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
}

// gtest calls the list function while it registers the tests, before any test body has started, so
// the payloads of these cases are built at that point.
INSTANTIATE_TEST_SUITE_P(Well, ElementDecodeFailure, ::testing::ValuesIn(well_failures()), case_name);
INSTANTIATE_TEST_SUITE_P(Sets, ElementDecodeFailure, ::testing::ValuesIn(set_failures()), case_name);
INSTANTIATE_TEST_SUITE_P(Surface, ElementDecodeFailure, ::testing::ValuesIn(surface_failures()), case_name);

// Infinity counts as a permitted categorical value besides integers and NaN. The four bytes
// appended to the payload must not disturb decoding, which stops after the last field.
TEST(ElementDecode, CategoricalNanAndInfinityPassAndTrailingBytesAreIgnored) {
    const GridGeometry g{0, 0, 1, 1, 1, 3, 0, false};
    Surface s = ok(Surface::make(g, Grid2(1, 3, std::vector<double>{1.0, kNaN, -kInf})));
    s.primary_metadata = AttributeMetadata{"c", "C", AttributeKind::Categorical, std::nullopt, std::nullopt};
    Bytes b = ok(serialize_surface(s));
    b.insert(b.end(), {0xDE, 0xAD, 0xBE, 0xEF});
    const Surface back = ok(decode_surface(2, b));
    expect_same_values(back.values.values(), s.values.values(), "values");
}

TEST(ElementDecode, Version2MetadataIsCanonicalised) {
    const GridGeometry g{0, 0, 1, 1, 1, 1, 0, false};
    Surface s = ok(Surface::make(g, Grid2(1, 1, 3.0)));
    AttributeMetadata m{"k", "  Kind ", AttributeKind::Categorical, " u", CodeTable{}};
    m.codes->insert({"3", CodeRecord{" Three", "#a0b1c2"}});
    // Inserted directly, so that the blanks and the lower-case colour reach the payload as they
    // are. The lane's id has none, because it has to equal the lane name.
    s.attributes.insert({"k", AttributeLane{m, Grid2(1, 1, 3.0)}});
    const Surface back = ok(decode_surface(2, ok(serialize_surface(s))));
    const AttributeMetadata& got = back.attributes.at("k").metadata;
    // Reading trims label, units and code labels and writes the colour in upper case, so such a
    // payload does not come back byte for byte.
    EXPECT_EQ(got.label, "Kind");
    EXPECT_EQ(got.units, "u");
    EXPECT_EQ(got.codes->at("3").label, "Three");
    EXPECT_EQ(got.codes->at("3").color, "#A0B1C2");
}

TEST(ElementDecode, RepeatedMapKeyKeepsFirstPlaceAndLastValue) {
    // Points with columns a, b, a in this order.
    const Bytes b = ok(payload::encode([](auto& out) {
        out.count(1);
        out.f64(0);
        out.f64(0);
        out.f64(0);
        out.count(3);
        out.text("a");
        out.f64_list(std::vector<double>{1.0});
        out.text("b");
        out.f64_list(std::vector<double>{2.0});
        out.text("a");
        out.f64_list(std::vector<double>{3.0});
        out.count(0);
    }));
    const PointSet p = ok(decode_points(2, b));
    // The second "a" replaces the value but does not move the column: the order stays a, b and "a"
    // holds 3.
    EXPECT_EQ(p.attr_names(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(p.attributes.at("a"), std::vector<double>{3.0});
}

// ============================================== structured and triangulated surfaces

void expect_same_polygons(const PolygonSet& a, const PolygonSet& b) {
    // The outline used here holds no NaN, so plain equality is enough.
    EXPECT_EQ(a.polygons, b.polygons);
    EXPECT_EQ(a.attributes, b.attributes);
    EXPECT_EQ(a.history, b.history);
}

PolygonSet outline() {
    PolygonSet edge;
    edge.polygons.push_back(Polygon::closed({{0, 0}, {1, 0}, {1, 2}, {0, 2}}));
    edge.attributes.insert({"ring", {1.0}});
    edge.history = History({"polygons.from_rings"});
    return edge;
}

StructuredMeshSurface rich_structured() {
    // The last node is NaN in x, y and values alike, so the mesh has one undefined node, and the
    // grids need the bitwise comparison.
    Grid2 x(2, 3, std::vector<double>{0, 0.1, 0.2, 1, 1.1, kNaN});
    Grid2 y(2, 3, std::vector<double>{0, 1, 2, 0, 1, kNaN});
    StructuredMeshSurface s = ok(StructuredMeshSurface::make(x, y, Grid2(2, 3, std::vector<double>{5, 6, 7, 8, 9, kNaN}),
                                                             GridGeometry{0, 0, 1, 1, 2, 3, 0, false}, outline()));
    s.primary_metadata = AttributeMetadata{"depth", "Depth", AttributeKind::Continuous, "m", std::nullopt};
    // EXPECT and not ASSERT, since this function returns a value and a fatal assertion can only
    // leave a void function. The lanes go in as "b", then "a", to make their order visible.
    EXPECT_TRUE(s.set_attr("b", Grid2(2, 3, 0.5)));
    AttributeMetadata zone{"a", "Zone", AttributeKind::Categorical, std::nullopt, CodeTable{}};
    zone.codes->insert({"2", CodeRecord{"Two", "#123ABC"}});
    EXPECT_TRUE(s.set_attr_with_metadata("a", Grid2(2, 3, 2.0), zone));
    return s;
}

TriSurface rich_tri() {
    std::vector<NodeXY> nodes = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    std::vector<MeshTriangle> tris = {{0, 1, 2}, {0, 2, 3}};
    // The wireframe holds the four sides of the square but not the diagonal 0-2 that the triangles
    // share, so it cannot be mistaken for the edges of the triangles.
    std::vector<MeshEdge> wire = {{0, 1}, {1, 2}, {2, 3}, {0, 3}};
    // One node has no label and another has a negative component, which covers both states of the
    // label tag and the signed fields.
    std::vector<std::optional<NodeLabel>> labels = {NodeLabel{0, 0, 0}, NodeLabel{0, 1, 0}, std::nullopt,
                                                    NodeLabel{4, -1, 7}};
    auto shell = std::make_shared<const MeshShell>(ok(MeshShell::make(nodes, tris, wire, outline(), labels)));
    TriSurface t = ok(TriSurface::from_shell(shell, {1.0, kNaN, 3.0, -0.0}));
    EXPECT_TRUE(t.set_attr("b", {1, 2, 3, 4}));
    EXPECT_TRUE(t.set_attr("a", {kInf, 0, 0, 0}));
    return t;
}

TEST(ElementRoundTrip, StructuredMeshKeepsShellLanesAndHistory) {
    const StructuredMeshSurface s = rich_structured();
    const Section section = ok(encode_structured_mesh(s));
    EXPECT_EQ(section.kind, "structured_mesh");
    EXPECT_EQ(section.version, 2u);
    const StructuredMeshSurface back = ok(decode_structured_mesh(2, section.data));
    ASSERT_TRUE(back.shell);
    // The decoded surface must own a shell of its own; the payload holds the shell's content, and
    // the comparisons below look at that and not at the pointer.
    EXPECT_NE(back.shell.get(), s.shell.get());
    expect_same_grid(back.shell->x(), s.shell->x(), "x");
    expect_same_grid(back.shell->y(), s.shell->y(), "y");
    EXPECT_EQ(back.shell->nominal(), s.shell->nominal());
    expect_same_polygons(back.shell->edge(), s.shell->edge());
    expect_same_grid(back.values, s.values, "values");
    EXPECT_EQ(back.primary_metadata, s.primary_metadata);
    ASSERT_EQ(back.attr_names(), (std::vector<std::string_view>{"b", "a"}));
    for (const auto& [name, lane] : s.attributes) {
        EXPECT_EQ(back.attributes.at(name).metadata, lane.metadata);
        expect_same_grid(back.attributes.at(name).values, lane.values, name);
    }
    EXPECT_EQ(back.history, s.history);
    // Encoding the decoded surface again covers whatever the field comparisons above leave out.
    EXPECT_EQ(ok(serialize_structured_mesh(back)), section.data);
}

TEST(ElementRoundTrip, TriSurfaceKeepsShellLabelsLanesAndHistory) {
    const TriSurface t = rich_tri();
    const Section section = ok(encode_tri_surface(t));
    EXPECT_EQ(section.kind, "tri_surface");
    EXPECT_EQ(ok(serialize_tri_surface(t)), section.data);
    const TriSurface back = ok(decode_tri_surface(2, section.data));
    // Nodes, triangles, wireframe and labels hold no NaN and are compared with ==; the values do
    // hold one and go through the bitwise helper.
    EXPECT_EQ(back.shell->nodes(), t.shell->nodes());
    EXPECT_EQ(back.shell->triangles(), t.shell->triangles());
    EXPECT_EQ(back.shell->wireframe(), t.shell->wireframe());
    EXPECT_EQ(back.shell->labels(), t.shell->labels());
    expect_same_polygons(back.shell->edge(), t.shell->edge());
    expect_same_values(back.values, t.values, "values");
    EXPECT_EQ(back.primary_metadata, t.primary_metadata);
    ASSERT_EQ(back.attr_names(), (std::vector<std::string_view>{"b", "a"}));
    for (const auto& [name, lane] : t.attributes) {
        EXPECT_EQ(back.attributes.at(name).metadata, lane.metadata);
        expect_same_values(back.attributes.at(name).values, lane.values, name);
    }
    EXPECT_EQ(back.history, t.history);
}

// Records written field by field from the layout, for either version.

struct LaneSpec {
    std::string name;
    // Must be set when a version 2 record is written, because the writers dereference it without a
    // check. For version 1 it may stay empty.
    std::optional<AttributeMetadata> metadata;  // written in version 2 only
    // A flat list. The structured writer derives a grid shape from it, and the triangulated writer
    // stores it as it is.
    std::vector<double> values;
};

template <class Out>
void put_meta(Out& out, const AttributeMetadata& m) {
    out.text(m.id);
    out.text(m.label);
    out.variant(static_cast<std::uint32_t>(m.kind));
    out.tag(m.units.has_value());
    if (m.units) out.text(*m.units);
    out.tag(false);  // no codes
}

// The metadata a lane gets when none is given, with id and label both equal to the name. It serves
// as input for records and as the expected value after decoding version 1.
AttributeMetadata continuous(std::string id) {
    return AttributeMetadata{id, id, AttributeKind::Continuous, std::nullopt, std::nullopt};
}

Bytes structured_record(std::uint32_t version, std::uint64_t ncol, std::uint64_t nrow, const Grid2& xy,
                        const Grid2& values, const std::optional<AttributeMetadata>& primary,
                        const std::vector<LaneSpec>& lanes, const std::vector<std::string>& history) {
    // ncol and nrow are written as passed and not taken from the grids, so a caller can let them
    // disagree. The one grid xy is written twice, as x and as y.
    return ok(payload::encode([&](auto& out) {
        out.u64(ncol);
        out.u64(nrow);
        out.grid(xy);
        out.grid(xy);
        out.tag(false);  // no nominal geometry
        out.count(0);    // outline: no polygons, columns or history
        out.count(0);
        out.count(0);
        out.grid(values);
        if (version == 2) {
            out.tag(primary.has_value());
            if (primary) put_meta(out, *primary);
        }
        out.count(lanes.size());
        for (const LaneSpec& l : lanes) {
            out.text(l.name);
            if (version == 2) put_meta(out, *l.metadata);
            // The number of columns follows from the length of the lane and the rows of the values
            // grid. Six values over 3 rows give 2 x 3, while a short lane of three gives 1 x 3 and
            // is still a well-formed grid of the wrong shape.
            out.grid(l.values, l.values.size() / values.nrow(), values.nrow());
        }
        out.text_list(history);
    }));
}

Bytes tri_record(std::uint32_t version, std::size_t nodes, const std::vector<MeshTriangle>& triangles,
                 std::size_t labels, const std::vector<double>& values, const std::vector<LaneSpec>& lanes,
                 const std::vector<std::string>& history) {
    return ok(payload::encode([&](auto& out) {
        // Nodes lie on a grid two columns wide: for four nodes (0,0), (1,0), (0,1) and (1,1). The
        // division is done on integers before the cast, so n = 3 gives y = 1 and not 1.5.
        out.count(nodes);
        for (std::size_t n = 0; n < nodes; ++n) {
            out.f64(static_cast<double>(n % 2));
            out.f64(static_cast<double>(n / 2));
        }
        out.count(triangles.size());
        for (const auto& t : triangles) {
            out.u32(t[0]);
            out.u32(t[1]);
            out.u32(t[2]);
        }
        out.count(0);  // no stored wireframe
        out.count(0);  // outline: no polygons, columns or history
        out.count(0);
        out.count(0);
        // The number of labels is independent of the number of nodes, so a mismatch can be
        // written. Label k carries 0, k % 2 and k / 2, which follows the position of node k.
        out.count(labels);
        for (std::size_t k = 0; k < labels; ++k) {
            out.tag(true);
            out.u32(0);
            out.i32(static_cast<std::int32_t>(k % 2));
            out.i32(static_cast<std::int32_t>(k / 2));
        }
        out.f64_list(values);
        // Version 2 has a tag for primary metadata at this place. This writer always stores
        // "none", so it has no argument for it.
        if (version == 2) out.tag(false);
        out.count(lanes.size());
        for (const LaneSpec& l : lanes) {
            out.text(l.name);
            if (version == 2) put_meta(out, *l.metadata);
            out.f64_list(l.values);
        }
        out.text_list(history);
    }));
}

// The unit square over the node order of tri_record, cut along the diagonal from node 0 to node 3.
const std::vector<MeshTriangle> kSquare = {{0, 1, 3}, {0, 3, 2}};

TEST(ElementMeshV1, LanesGetDefaultMetadataAndTheStoredHistory) {
    const Grid2 xy(2, 3, std::vector<double>{0, 1, 2, 3, 4, 5});
    // The lanes are given as q, p and expected in that order, and the history has to come back as
    // stored, without entries for the calls that rebuild the surface.
    const StructuredMeshSurface s = ok(decode_structured_mesh(
        1, structured_record(1, 2, 3, xy, Grid2(2, 3, 1.0),
                             std::nullopt, {{"q", std::nullopt, std::vector<double>(6, 2.0)},
                                            {"p", std::nullopt, std::vector<double>(6, 3.0)}},
                             {"structured_surface.new", "x"})));
    ASSERT_EQ(s.attr_names(), (std::vector<std::string_view>{"q", "p"}));
    EXPECT_EQ(s.attributes.at("q").metadata, continuous("q"));
    EXPECT_FALSE(s.primary_metadata.has_value());
    EXPECT_EQ(s.history.entries(), (std::vector<std::string>{"structured_surface.new", "x"}));

    const TriSurface t = ok(decode_tri_surface(
        1, tri_record(1, 4, kSquare, 0, {1, 2, 3, 4}, {{"b", std::nullopt, {1, 1, 1, 1}}, {"a", std::nullopt, {2, 2, 2, 2}}},
                      {})));
    ASSERT_EQ(t.attr_names(), (std::vector<std::string_view>{"b", "a"}));
    EXPECT_EQ(t.attributes.at("a").metadata, continuous("a"));
    EXPECT_TRUE(t.history.empty());
    // An empty stored label list: every node unlabelled; no stored wireframe stays empty.
    EXPECT_EQ(t.shell->labels(), std::vector<std::optional<NodeLabel>>(4));
    EXPECT_TRUE(t.shell->wireframe().empty());
}

TEST(ElementMeshLayout, EncodersWriteTheRecordsOfTheLayout) {
    // A structured surface whose x and y grids are equal, without nominal
    // geometry or outline, matches the record written field by field.
    const Grid2 xy(2, 3, std::vector<double>{0, 1, 2, 3, 4, 5});
    StructuredMeshSurface s = ok(StructuredMeshSurface::make(xy, xy, Grid2(2, 3, 1.5), std::nullopt, PolygonSet{}));
    ASSERT_TRUE(s.set_attr("q", Grid2(2, 3, 2.0)));
    // Replaces the entries gathered while the surface was built, so that the stored history is
    // known and can be given to the hand-written record.
    s.history = History({"h"});
    EXPECT_EQ(ok(serialize_structured_mesh(s)),
              structured_record(2, 2, 3, xy, Grid2(2, 3, 1.5), std::nullopt,
                                {{"q", continuous("q"), std::vector<double>(6, 2.0)}}, {"h"}));

    std::vector<NodeXY> nodes = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    // These nodes and labels repeat what tri_record generates for four of each. The comparison is
    // of whole payloads, so the two must be kept in step.
    std::vector<std::optional<NodeLabel>> labels = {NodeLabel{0, 0, 0}, NodeLabel{0, 1, 0}, NodeLabel{0, 0, 1},
                                                    NodeLabel{0, 1, 1}};
    auto shell = std::make_shared<const MeshShell>(ok(MeshShell::make(nodes, kSquare, {}, PolygonSet{}, labels)));
    TriSurface t = ok(TriSurface::from_shell(shell, {1, 2, 3, 4}));
    ASSERT_TRUE(t.set_attr("a", {5, 6, 7, 8}));
    t.history = History();
    EXPECT_EQ(ok(serialize_tri_surface(t)),
              tri_record(2, 4, kSquare, 4, {1, 2, 3, 4}, {{"a", continuous("a"), {5, 6, 7, 8}}}, {}));
}

std::vector<FailCase> mesh_failures() {
    std::vector<FailCase> cases;
    const Grid2 xy(2, 3, std::vector<double>{0, 1, 2, 3, 4, 5});
    const Grid2 ones(2, 3, 1.0);
    const std::vector<double> four(4, 1.0);
    for (std::uint32_t v : {1u, 2u}) {
        // The coordinate grids are 2 x 3 while the record states 3 x 2. Faults of the shell read
        // the same in both versions, which is why one expected text serves both passes of the
        // loop.
        cases.push_back({"structured counts disagree", run(decode_structured_mesh, v,
                                                           structured_record(v, 3, 2, xy, ones, std::nullopt, {}, {})),
                         "parse error: deserialize: geometry mismatch: StructuredShell payload ncol/nrow disagree with "
                         "the coordinate arrays"});
        // An empty label list is accepted, but any other length has to equal the number of nodes.
        cases.push_back({"tri labels 3 for 4 nodes", run(decode_tri_surface, v, tri_record(v, 4, kSquare, 3, four, {}, {})),
                         "parse error: deserialize: geometry mismatch: MeshShell::new: 3 labels for 4 nodes"});
        cases.push_back({"tri triangle beyond nodes",
                         run(decode_tri_surface, v, tri_record(v, 4, {{0, 1, 9}}, 0, four, {}, {})),
                         "parse error: deserialize: geometry inference failed: MeshShell::new: triangle 0 references node 9 "
                         "outside the shell's 4 nodes"});
    }
    // Shape failures: version 1 returns the constructors' errors as they are,
    // version 2 reads them as unreadable payloads.
    cases.push_back({"structured v1 lane short", run(decode_structured_mesh, 1,
                                                     structured_record(1, 2, 3, xy, ones, std::nullopt,
                                                                       {{"a", std::nullopt, std::vector<double>(3, 1)}}, {})),
                     "geometry mismatch: StructuredMeshSurface::set_attr: lane shape [1, 3] != shell (ncol=2, nrow=3)"});
    // The lane grid is written as (n / nrow) x nrow, so 3 values give [1, 3].
    cases.push_back({"structured v2 lane short", run(decode_structured_mesh, 2,
                                                     structured_record(2, 2, 3, xy, ones, std::nullopt,
                                                                       {{"a", continuous("a"), std::vector<double>(3, 1)}}, {})),
                     "parse error: deserialize: geometry mismatch: StructuredMeshSurface::set_attr_with_metadata: lane "
                     "shape [1, 3] != shell (ncol=2, nrow=3)"});
    cases.push_back({"structured v2 values shape", run(decode_structured_mesh, 2,
                                                       structured_record(2, 2, 3, xy, Grid2(1, 3, 1.0), std::nullopt, {}, {})),
                     "parse error: deserialize: geometry mismatch: StructuredMeshSurface::from_shell: lane shape [1, 3] "
                     "!= shell (ncol=2, nrow=3)"});
    {
        // The lane "a" in this record also has the wrong id "b". The expected text speaks of the
        // fraction in the primary values, so these are checked before the lanes.
        Grid2 frac = ones;
        frac(1, 1) = 0.25;
        cases.push_back({"structured v2 categorical primary", run(decode_structured_mesh, 2,
                                                                  structured_record(2, 2, 3, xy, frac,
                                                                                    AttributeMetadata{"m", "M", AttributeKind::Categorical, std::nullopt, std::nullopt},
                                                                                    {{"a", continuous("b"), std::vector<double>(6, 1)}}, {})),
                         "parse error: deserialize: parse error: categorical attribute 'm' values must be integers or NaN"});
    }
    // The text has "deserialize: parse error:" in front, whereas the same fault in a plain surface
    // is reported without "deserialize:". Each kind keeps its own wording.
    cases.push_back({"structured v2 id mismatch", run(decode_structured_mesh, 2,
                                                      structured_record(2, 2, 3, xy, ones, std::nullopt,
                                                                        {{"a", continuous("b"), std::vector<double>(6, 1)}}, {})),
                     "parse error: deserialize: parse error: attribute metadata id 'b' must match lane name 'a'"});
    // The bytes are a good version 2 record passed with version 3, so the refusal rests on the
    // number alone.
    cases.push_back({"structured v3", run(decode_structured_mesh, 3, structured_record(2, 2, 3, xy, ones, std::nullopt, {}, {})),
                     "parse error: unsupported structured_mesh element schema v3"});
    cases.push_back({"tri v1 values short", run(decode_tri_surface, 1, tri_record(1, 4, kSquare, 0, {1, 2, 3}, {}, {})),
                     "geometry mismatch: TriSurface::from_shell: 3 lane values for 4 shell nodes"});
    cases.push_back({"tri v1 lane short", run(decode_tri_surface, 1,
                                              tri_record(1, 4, kSquare, 0, four, {{"a", std::nullopt, {1, 2, 3}}}, {})),
                     "geometry mismatch: TriSurface::set_attr: 3 lane values for 4 shell nodes"});
    cases.push_back({"tri v2 lane short", run(decode_tri_surface, 2,
                                              tri_record(2, 4, kSquare, 0, four, {{"a", continuous("a"), {1, 2, 3}}}, {})),
                     "parse error: deserialize: geometry mismatch: TriSurface::set_attr_with_metadata: 3 lane values "
                     "for 4 shell nodes"});
    cases.push_back({"tri v0", run(decode_tri_surface, 0, tri_record(2, 4, kSquare, 0, four, {}, {})),
                     "parse error: unsupported tri_surface element schema v0"});
    return cases;
}

class ElementMeshDecodeFailure : public ::testing::TestWithParam<FailCase> {};

TEST_P(ElementMeshDecodeFailure, ReportsItsText) {
    const FailCase& c = GetParam();
    auto r = c.decode();
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().display(), c.display) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Mesh, ElementMeshDecodeFailure, ::testing::ValuesIn(mesh_failures()),
                         [](const ::testing::TestParamInfo<FailCase>& info) {
                             // The loop over both versions adds cases of equal name, and gtest
                             // requires unique names, so the index is appended.
                             return case_name(info) + "_" + std::to_string(info.index);
                         });

// ---- writing into a caller's memory ----------------------------------------------

/// The payload `write` puts into memory a sink hands out, and the lengths
/// the sink was asked for.
template <class Write>
Result<Bytes> written_into(Write&& write, std::vector<std::size_t>* asked = nullptr) {
    Bytes memory;
    // The sink notes the requested length and hands out memory filled with 0xAB, so a byte the
    // writer skipped would normally differ from the expected payload. The span refers to the local
    // vector, which outlives the write.
    const Sink sink = [&](std::size_t n) -> Result<std::span<std::uint8_t>> {
        if (asked) asked->push_back(n);
        memory.assign(n, 0xAB);
        return std::span<std::uint8_t>(memory);
    };
    VZ_TRY(write(sink));
    return memory;
}

TEST(ElementSink, WritesTheBytesOfTheVectorEncoderOnce) {
    const GridGeometry g{10.0, 20.0, 25.0, 30.0, 3, 2, 15.0, true};
    Surface surface = ok(Surface::make(g, Grid2(3, 2, std::vector<double>{1, -0.0, kNaN, 4, kInf, 6})));
    ASSERT_TRUE(surface.set_attr("poro", Grid2(3, 2, 0.25)));
    PointSet points;
    points.points = {{1.0, kNaN, 3.0}};
    points.attributes.insert({"a", {-0.0}});
    const StructuredMeshSurface structured = rich_structured();
    const TriSurface tri = rich_tri();
    const PolygonSet polygons = outline();
    struct Case {
        const char* kind;
        Result<Bytes> vector;
        std::function<Result<void>(const Sink&)> into;
    };
    // The lambdas refer to the elements declared above, which live until the end of the test. The
    // vector encoder's result is stored next to each, so both paths start from the same element.
    const Case cases[] = {
        {"surface", serialize_surface(surface), [&](const Sink& s) { return serialize_surface_into(surface, s); }},
        {"structured", serialize_structured_mesh(structured),
         [&](const Sink& s) { return serialize_structured_mesh_into(structured, s); }},
        {"tri", serialize_tri_surface(tri), [&](const Sink& s) { return serialize_tri_surface_into(tri, s); }},
        {"points", serialize_points(points), [&](const Sink& s) { return serialize_points_into(points, s); }},
        {"polygons", serialize_polygons(polygons),
         [&](const Sink& s) { return serialize_polygons_into(polygons, s); }},
    };
    for (const auto& c : cases) {
        std::vector<std::size_t> asked;
        const Bytes into = ok(written_into(c.into, &asked));
        EXPECT_EQ(into, ok(Result<Bytes>(c.vector))) << c.kind;
        // Exactly one request, for the final length: the writer has to know the size before it
        // asks, and it must not ask again.
        EXPECT_EQ(asked, std::vector<std::size_t>{into.size()}) << c.kind;
    }
}

TEST(ElementSink, RefusesMemoryOfAnotherLengthAndPassesTheSinksError) {
    const PointSet points = PointSet::from_coords({{1, 2, 3}});
    // Eight bytes cannot hold even the 24 bytes of the one point's coordinates, so the length is
    // wrong whatever else the payload contains.
    Bytes memory(8);
    auto short_sink = [&](std::size_t) -> Result<std::span<std::uint8_t>> { return std::span<std::uint8_t>(memory); };
    auto r = serialize_points_into(points, short_sink);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::parse("serialize: the payload memory has the wrong length"));
    auto failing = [](std::size_t) -> Result<std::span<std::uint8_t>> { return fail(Error::io("no memory")); };
    auto f = serialize_points_into(points, failing);
    ASSERT_FALSE(f);
    // The sink's error comes back unchanged, without a "serialize" prefix, so the caller can
    // recognise its own failure.
    EXPECT_EQ(f.error(), Error::io("no memory"));
    StructuredMeshSurface shell_less = rich_structured();
    shell_less.shell = nullptr;
    // The failing sink is used on purpose. The expected error is about the shell and not "no
    // memory", which shows that the shell is checked before any memory is requested.
    auto s = serialize_structured_mesh_into(shell_less, failing);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), Error::parse("serialize: structured mesh surface has no shell"));
}

}  // namespace
}  // namespace vz::element
