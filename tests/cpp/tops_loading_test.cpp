// Tops files into a project: Petrel exports and tops CSV files read, their
// picks routed to wells and bores, placed under the rules a user expects
// (held picks, revisions, one spelling per name, the bore's path), and the
// field's column inferred from every top the project then holds.

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "io_test_util.hpp"
#include "manager/geodata.hpp"
#include "manager/tops_loading.hpp"

namespace vz {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;

// Builds one pick row of eleven fields: six filler numbers, the MD as the seventh field, another
// filler, the kind, then surface and well. Both names are quoted because the tests use names with
// spaces, such as "Top A" and "W1 ST1". fmt writes a whole double without decimals, so 1000
// becomes "1000".
std::string petrel_pick(const std::string& well, const std::string& surface, const std::string& kind, double md) {
    return "1 2 3 4 5 6 " + fmt::format("{}", md) + " 7 " + kind + " \"" + surface + "\" \"" + well + "\"\n";
}

// Puts ready-made rows behind a fixed header. The header lists just X and Y, so the loads below
// work without it naming the MD, kind, surface or well fields. Each row must bring its own line
// end, which petrel_pick adds.
std::string petrel_file(const std::string& picks) {
    return "# Petrel well tops\nVERSION 2\nBEGIN HEADER\nX\nY\nEND HEADER\n" + picks;
}

/// A project of the given wells and bores, none with a trajectory.
GeoData project_with_wells(const std::vector<std::pair<std::string, std::vector<std::string>>>& wells) {
    // Bores are listed by label without the main bore: a well given an empty list still answers
    // bore("") in the tests, since Well::make supplies it.
    GeoData project = GeoData::make(LengthUnit::Metres);
    for (const auto& [id, bores] : wells) {
        Well w = Well::make(id, 0, 0, 0);
        // sidetrack_entry adds the bore when the label is new. Bores have to exist before a load,
        // because loading tops does not create them.
        for (const auto& b : bores) w.sidetrack_entry(b);
        project.wells.insert({id, std::move(w)});
    }
    return project;
}

/// Gives the bore a vertical path from md `from` to `to`.
void give_path(GeoData& project, const std::string& well, const std::string& bore, double from, double to) {
    // The two stations set the MD range that picks are checked against. ASSERT_TRUE in a helper
    // returns from the helper alone, so a failed push marks the test as failed but the calling
    // test still runs on.
    ASSERT_TRUE(project.find_well_mut(well)->sidetrack_entry(bore).push_trajectory(
        TrajectorySource::survey({{from, 5, 0}, {to, 5, 0}})));
}

/// A LAS 2.0 file with a depth curve and GR.
std::string las2(const std::vector<double>& depths) {
    // The depths are the varying part and GR is 1 on each row. The same text serves as a file
    // without picks in one test and as a well's logs in another.
    std::string s =
        "~Version\n VERS. 2.0 : v\n WRAP. NO : w\n~Well\n NULL. -999.25 : n\n~Curve\nDEPT.M : d\nGR.U : g\n~A\n";
    for (double d : depths) s += fmt::format("{} 1\n", d);
    return s;
}

// Follows one file through routing, storage and the column. Each row's well text picks a well and
// a bore, and rows that find none are dropped while the load still succeeds.
TEST(LoadWellTops, RoutesPicksToWellsAndBores) {
    ScratchDir dir;
    const fs::path file = dir.write("t.tops", petrel_file(
        petrel_pick("W1_st1", "Top A", "Horizon", 1000) +     // W1, bore st1
        petrel_pick("W1 ST1", "Top B", "horizon", 1100) +     // bore st1 too: letter case ignored
        petrel_pick("W1", "Top A", "HORIZON", 900) +          // main bore
        petrel_pick("Ghost", "Top C", "Horizon", 1) +         // no stored well
        petrel_pick("W10", "OWC", "OTHER", 1500) +            // contact, not counted
        petrel_pick("W10", "F1", "Fault", 1200) +             // ignored
        petrel_pick("A_1_x", "Top A", "Horizon", 10) +        // the suffixed namesake A_1
        petrel_pick("A_1", "Top B", "Horizon", 20) +          // exact key: A_1's main bore
        petrel_pick("A_x", "Top B", "Horizon", 30)));         // A has no bore x: left out
    // A and A_1 are both wells, so "A_1_x" could mean bore 1_x of A or bore x of A_1, and the
    // second must win. W1 and W10 likewise check that a shared beginning is not taken for a match.
    GeoData project = project_with_wells({{"A", {}}, {"W1", {"st1"}}, {"W10", {}}, {"A_1", {"x"}}});
    auto n = project.load_well_tops(file);
    ASSERT_TRUE(n) << n.error().display();
    // The five are the two tops on W1 st1, the one on W1's main bore, and the two on A_1. The
    // contact, the fault, the ghost well's pick and "A_x" do not count.
    EXPECT_EQ(*n, 5u);

    const Well& w1 = *project.find_well("W1");
    EXPECT_EQ(w1.bore("st1")->tops, (std::vector<DepthPick>{{"Top A", 1000}, {"Top B", 1100}}));
    EXPECT_EQ(w1.bore("")->tops, (std::vector<DepthPick>{{"Top A", 900}}));
    const Well& w10 = *project.find_well("W10");
    EXPECT_TRUE(w10.bore("")->tops.empty());
    // A pick of kind OTHER goes to the bore's contacts and not to its tops, which is why the count
    // above leaves it out.
    EXPECT_EQ(w10.bore("")->contacts, (std::vector<DepthPick>{{"OWC", 1500}}));
    const Well& a1 = *project.find_well("A_1");
    EXPECT_EQ(a1.bore("x")->tops, (std::vector<DepthPick>{{"Top A", 10}}));
    EXPECT_EQ(a1.bore("")->tops, (std::vector<DepthPick>{{"Top B", 20}}));
    EXPECT_TRUE(project.find_well("A")->bore("")->tops.empty());
    EXPECT_EQ(project.find_well("A")->bores.size(), 1u);  // tops never create bores

    // The column takes the tops the project holds (not the ghost well's),
    // and reaches every bore of every well.
    const std::vector<std::string> column{"Top A", "Top B"};
    // W1 st1 is the one bore holding both names, Top A at 1000 above Top B at 1100, so it alone
    // settles their order. A column that took in the ghost well's pick would also list Top C.
    EXPECT_EQ(project.strat_order, column);
    // The column is stored on the project and again on each bore, so a change that updates one
    // copy has to update the others. Wells without a top, such as A, receive it too.
    for (const auto& [id, w] : project.wells)
        for (const auto& [label, bore] : w.bores) EXPECT_EQ(bore.strat_order, column) << id << "/" << label;
}

// A readable file that yields no picks is a success with a count of 0, so the warning is what
// tells the user that nothing came in. The contact case also returns 0, since the count is of
// tops, but it stored something and must stay silent.
TEST(LoadWellTops, AFileWithoutPicksIsToldAbout) {
    struct Case {
        const char* name;
        std::string bytes;
        bool warned;
    };
    const Case cases[] = {
        {"a LAS file", las2({1, 2}), true},
        {"a CSV of another layout", "x,y,z\n1,2,10\n", true},
        {"fault picks only", petrel_file(petrel_pick("W1", "F1", "Fault", 10)), true},
        {"a contact", petrel_file(petrel_pick("W1", "OWC", "Other", 10)), false},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        // All four contents go into a .txt file, so the result cannot hang on the extension: the
        // contact case is still read as a Petrel export.
        const fs::path file = dir.write("t.txt", c.bytes);
        GeoData project = project_with_wells({{"W1", {}}});
        std::vector<std::string> warnings;
        auto n = project.load_well_tops(file, &warnings);
        ASSERT_TRUE(n) << c.name << ": " << n.error().display();
        EXPECT_EQ(*n, 0u) << c.name;
        // The whole list is compared, so a second, unexpected warning fails the case just as a
        // missing one does.
        const std::vector<std::string> expected =
            c.warned ? std::vector<std::string>{fmt::format("load_well_tops: '{}' holds no Horizon or Other picks",
                                                            file.string())}
                     : std::vector<std::string>{};
        EXPECT_EQ(warnings, expected) << c.name;
    }
}

// Covers when the column is worked out again and what a failed load leaves behind. A hint is a
// pair of texts, above and below, which is resolved against top names during the load.
TEST(LoadWellTops, HintsAndColumn) {
    ScratchDir dir;
    // The picks never put Shale and Sand in one well: the hint orders them.
    const fs::path file = dir.write("t.tops", petrel_file(petrel_pick("W1", "Sand Top", "Horizon", 100) +
                                                          petrel_pick("W2", "Shale", "Horizon", 200)));
    {
        GeoData project = project_with_wells({{"W1", {}}, {"W2", {}}});
        // The hint is set while the project holds no tops, so it can be matched only once the
        // file's picks are known. "sand" finds "Sand Top": part of a name is enough and letter
        // case does not count.
        project.push_strat_hint("shale", "sand");
        auto n = project.load_well_tops(file);
        ASSERT_TRUE(n) << n.error().display();
        EXPECT_EQ(project.strat_order, (std::vector<std::string>{"Shale", "Sand Top"}));
        // Using a hint does not consume it; it stays on the project for later loads.
        EXPECT_EQ(project.strat_hints.size(), 1u);
    }
    struct Case {
        const char* above;
        const char* below;
        const char* message;
    };
    // Each side of a hint must match exactly one top name. "Coal" matches none, while "a" occurs
    // in both "Sand Top" and "Shale". Either way the load fails with a parse error instead of
    // guessing an order.
    const Case failures[] = {
        {"Coal", "Sand",
         "strat hint entry 'Coal': no loaded well top matches it (from the IngestSpec strat_hints / strat_hint hints)"},
        {"Shale", "a",
         "strat hint entry 'a' is ambiguous — matches Sand Top, Shale (disambiguate the IngestSpec strat_hints / "
         "strat_hint entry)"},
    };
    for (const auto& c : failures) {
        GeoData project = project_with_wells({{"W1", {}}, {"W2", {}}});
        // "Old" belongs to no top, so any recalculation of the column would drop it. That makes it
        // a marker for whether the column was touched.
        project.strat_order = {"Old"};
        project.push_strat_hint(c.above, c.below);
        // A copy taken before the call, so that the checks below can show a failed load changes
        // nothing: picks must not be stored before the hints have been resolved. The failing hint
        // itself also stays in place.
        const auto wells_before = project.wells;
        auto n = project.load_well_tops(file);
        ASSERT_FALSE(n);
        EXPECT_EQ(n.error(), Error::parse(c.message));
        EXPECT_EQ(project.wells, wells_before);
        EXPECT_EQ(project.strat_order, std::vector<std::string>{"Old"});
        EXPECT_EQ(project.strat_hints.size(), 1u);
    }

    // The column changes only with a load that adds or moves a top: a file
    // of contacts alone, or a file loaded again, leaves it as it was.
    GeoData project = project_with_wells({{"W1", {}}});
    // The marker is set on the well's bores and on the project, because the two copies of the
    // column are checked separately.
    project.find_well_mut("W1")->set_strat_order({"Old"});
    project.strat_order = {"Old"};
    const fs::path contacts = dir.write("c.tops", petrel_file(petrel_pick("W1", "GOC", "Other", 5)));
    ASSERT_EQ(project.load_well_tops(contacts), 0u);
    EXPECT_EQ(project.strat_order, std::vector<std::string>{"Old"});
    EXPECT_EQ(project.find_well("W1")->bore("")->strat_order, std::vector<std::string>{"Old"});
    // This project has no W2, so of the file's two picks only Sand Top is stored. The new column
    // is built from the held tops alone, which is why "Old" disappears.
    ASSERT_EQ(project.load_well_tops(file), 1u);
    EXPECT_EQ(project.strat_order, std::vector<std::string>{"Sand Top"});
    EXPECT_EQ(project.find_well("W1")->bore("")->strat_order, std::vector<std::string>{"Sand Top"});
    // Only the project's copy is set back. If the repeated load recalculated the column, this copy
    // would turn into "Sand Top" again.
    project.strat_order = {"Old"};
    ASSERT_EQ(project.load_well_tops(file), 0u);
    EXPECT_EQ(project.strat_order, std::vector<std::string>{"Old"});
    // The same tops in other letter case add nothing either.
    const fs::path shouted = dir.write("s.tops", petrel_file(petrel_pick("W1", "SAND TOP", "Horizon", 100)));
    ASSERT_EQ(project.load_well_tops(shouted), 0u);
    EXPECT_EQ(project.strat_order, std::vector<std::string>{"Old"});
    EXPECT_EQ(project.find_well("W1")->bore("")->strat_order, std::vector<std::string>{"Sand Top"});
    // One top and one contact remain after all these loads: the repeats added no twins, and
    // loading tops did not remove the earlier contact GOC.
    EXPECT_EQ(project.find_well("W1")->bore("")->tops.size(), 1u);
    EXPECT_EQ(project.find_well("W1")->bore("")->contacts.size(), 1u);

    // A file that cannot be opened is an error of kind Io, unlike a readable file without picks,
    // which succeeds with a warning.
    auto missing = project.load_well_tops(dir.path("absent.tops"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
}

TEST(LoadWellTops, HeldAndRevisedPicks) {
    // W1 holds Top A at 1000, Top B at 1100 and the contact OWC at 1500 on
    // its main bore, and Top A at 2000 on st1, from a first load; each case
    // loads a second file, with or without `replace`. A pick of the same
    // name (ASCII case aside), md and kind is held; one whose name its bore
    // holds at another md clashes (not added) or, with `replace`, moves the
    // held pick; any other is added.
    struct Case {
        const char* name;
        std::string picks;
        bool replace;
        // The expected return value counts tops added or moved. Contacts are stored and moved as
        // well but do not count.
        std::uint64_t count;
        // The main bore's tops after the second load, in order of MD, which is how the bore keeps
        // them.
        std::vector<DepthPick> tops;
        std::vector<DepthPick> contacts;
        std::vector<std::string> warnings;  // after "load_well_tops: '{file}': "
        // The default is what the first load leaves on st1, so a case names this field only when
        // it changes st1 or has to reach the legacy field after it.
        std::vector<DepthPick> st1 = {{"Top A", 2000}};
        std::vector<DepthPick> legacy = {};  // appended to the main bore's tops before the second load
    };
    const std::vector<DepthPick> tops{{"Top A", 1000}, {"Top B", 1100}};
    const std::vector<DepthPick> contacts{{"OWC", 1500}};
    // Moves all three of the main bore's picks by 2 m. Loaded with and without replace, the same
    // text shows both outcomes: three clashes reported and nothing changed, or three picks moved
    // and a count of 2, as the contact is not counted.
    const std::string deeper = petrel_pick("W1", "Top A", "Horizon", 1002) +
                               petrel_pick("W1", "Top B", "Horizon", 1102) + petrel_pick("W1", "OWC", "Other", 1502);
    const char* held_one = "1 top is already held by its bore (the same name, MD and kind) and was not added again";
    // Expected when a replacing file touches the main bore but has no Top B. The absent contact
    // OWC is not mentioned, and a bore the file does not touch is not reported: revising st1 alone
    // gives no such warning.
    const char* kept_b =
        "1 top held by the bores this file revises is not in it and was kept at its MD (remove_top or "
        "delete_well_top removes a top): well 'W1' main bore, top 'Top B' MD 1100";
    // Points to keep in mind: OWC as a top joins the contact OWC at 1500, because kind is part of
    // a pick's identity. An exact repeat inside the file is dropped silently, while a repeat at
    // another MD is told. Moving Top A from 1000 to 1150 passes Top B at 1100, so the list is put
    // in order again. With twins at 1000 and 1001, a pick at 1001 is held, so each twin must be
    // compared before a clash is declared; with replace, both twins become one and count as one
    // change.
    const Case cases[] = {
        {"the same file", petrel_pick("W1", "Top A", "Horizon", 1000) + petrel_pick("W1", "OWC", "Other", 1500),
         false, 0, tops, contacts,
         {"1 top and 1 contact are already held by their bores (the same name, MD and kind) and were not added "
          "again"}},
        {"another letter case", petrel_pick("w1", "TOP A", "horizon", 1000), false, 0, tops, contacts, {held_one}},
        {"another kind", petrel_pick("W1", "OWC", "Horizon", 1500), false, 1,
         {{"Top A", 1000}, {"Top B", 1100}, {"OWC", 1500}}, contacts, {}},
        {"a pick repeated in the file",
         petrel_pick("W1", "Top C", "Horizon", 1200) + petrel_pick("W1", "Top C", "Horizon", 1200), false, 1,
         {{"Top A", 1000}, {"Top B", 1100}, {"Top C", 1200}}, contacts, {}},
        // ... where it puts Top B above Top A, against the main bore: told.
        {"the same pick on another bore", petrel_pick("W1_st1", "Top B", "Horizon", 1100), false, 1, tops, contacts,
         {"bores disagree on the order of 1 pair of tops; the column takes the order most bores hold, or a "
          "hint's: 'Top A' above 'Top B' (1 bore: 'W1'; 1 the other way: 'W1 st1'; as many each way: the earlier "
          "order holds)"},
         {{"Top B", 1100}, {"Top A", 2000}}},
        // A revised file, 2 m deeper.
        {"revised, kept", deeper, false, 0, tops, contacts,
         {"2 tops and 1 contact have a name their bores already hold at another MD and were not added: well 'W1' "
          "main bore, top 'Top A' 1000 -> 1002; well 'W1' main bore, top 'Top B' 1100 -> 1102; well 'W1' main bore, "
          "contact 'OWC' 1500 -> 1502 (held MD -> file MD; pass replace=True to move the held picks to the file's "
          "MDs)"}},
        {"revised, replaced", deeper, true, 2, {{"Top A", 1002}, {"Top B", 1102}}, {{"OWC", 1502}}, {}},
        {"replaced on the bore the pick names", petrel_pick("W1 ST1", "Top A", "Horizon", 2002), true, 1, tops,
         contacts, {}, {{"Top A", 2002}}},
        // A revision that leaves out a held top of the bore keeps it, and
        // says so; a name in another letter case moves the held top, its
        // spelling kept.
        {"replaced in the file's letter case", petrel_pick("W1", "TOP A", "Horizon", 1150), true, 1,
         {{"Top B", 1100}, {"Top A", 1150}}, contacts, {kept_b}},
        {"replace keeps what is held", petrel_pick("W1", "Top A", "Horizon", 1000), true, 0, tops, contacts,
         {held_one, kept_b}},
        // One name twice for one bore: the first pick is taken, in every
        // mode, and the rest told.
        {"the file's first pick of a name is taken, replacing",
         petrel_pick("W1", "Top A", "Horizon", 1002) + petrel_pick("W1", "Top A", "Horizon", 1004) +
             petrel_pick("W1", "Top B", "Horizon", 1100),
         true, 1, {{"Top A", 1002}, {"Top B", 1100}}, contacts,
         {"1 top repeats a name its bore already takes from this file at another MD, and the first of each name is "
          "taken: well 'W1' main bore, top 'Top A' MD 1004 (1002 taken)",
          "1 top is already held by its bore (the same name, MD and kind) and was not added again"}},
        {"the file's first pick of a name is taken",
         petrel_pick("W1", "Top C", "Horizon", 1200) + petrel_pick("w1", "TOP C", "Horizon", 1210), false, 1,
         {{"Top A", 1000}, {"Top B", 1100}, {"Top C", 1200}}, contacts,
         {"1 top repeats a name its bore already takes from this file at another MD, and the first of each name is "
          "taken: well 'W1' main bore, top 'Top C' MD 1210 (1200 taken)"}},
        // A bore holding one name twice, from a project saved earlier.
        {"legacy twins held", petrel_pick("W1", "Top A", "Horizon", 1001), false, 0,
         {{"Top A", 1000}, {"Top A", 1001}, {"Top B", 1100}}, contacts, {held_one}, {{"Top A", 2000}},
         {{"Top A", 1001}}},
        {"legacy twins replaced by one", petrel_pick("W1", "Top A", "Horizon", 1001), true, 1,
         {{"Top A", 1001}, {"Top B", 1100}}, contacts, {kept_b},
         {{"Top A", 2000}}, {{"Top A", 1001}}},
        {"legacy twins replaced at a new md", petrel_pick("W1", "Top A", "Horizon", 1003), true, 1,
         {{"Top A", 1003}, {"Top B", 1100}}, contacts, {kept_b}, {{"Top A", 2000}}, {{"Top A", 1001}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        // Each case gets a fresh project and folder, so no pick or file carries over from the case
        // before.
        GeoData project = project_with_wells({{"W1", {"st1"}}});
        const fs::path first = dir.write(
            "a.tops", petrel_file(petrel_pick("W1", "Top A", "Horizon", 1000) + petrel_pick("W1", "Top B", "Horizon", 1100) +
                                  petrel_pick("W1", "OWC", "Other", 1500) + petrel_pick("W1 st1", "Top A", "Horizon", 2000)));
        // Three tops are counted, two on the main bore and one on st1; the contact OWC is stored
        // but not counted.
        ASSERT_EQ(project.load_well_tops(first), 3u);
        // add_tops writes straight to the bore and accepts a second Top A at 1001, something
        // load_well_tops would refuse as a clash. It has to run after the first load, which would
        // otherwise meet the twin.
        if (!c.legacy.empty()) project.find_well_mut("W1")->sidetrack_entry("").add_tops(c.legacy);
        const fs::path second = dir.write("b.tops", petrel_file(c.picks));
        std::vector<std::string> warnings;
        auto n = project.load_well_tops(second, &warnings, c.replace);
        ASSERT_TRUE(n) << n.error().display();
        EXPECT_EQ(*n, c.count);
        const Well& w1 = *project.find_well("W1");
        EXPECT_EQ(w1.bore("")->tops, c.tops);
        EXPECT_EQ(w1.bore("")->contacts, c.contacts);
        EXPECT_EQ(w1.bore("st1")->tops, c.st1);
        std::vector<std::string> expected;
        for (const auto& w : c.warnings) expected.push_back(fmt::format("load_well_tops: '{}': {}", second.string(), w));
        // Compares the order of the warnings as well as their text: repeats within the file come
        // before held picks, and held picks before tops that were kept.
        EXPECT_EQ(warnings, expected);
    }
}

// A long list of clashes is cut after five entries, while the number at the start still gives the
// total. With T0 to T6 clashing, T0 to T4 are spelled out and the text ends with "and 2 more".
TEST(LoadWellTops, AClashWarningShowsTheFirstFewAndCountsTheRest) {
    ScratchDir dir;
    GeoData project = project_with_wells({{"W1", {}}});
    std::string first, second;
    // The tops lie 10 apart and the second file shifts them by 2, so each name clashes with its
    // own held MD and the order of the tops stays the same.
    for (int k = 0; k < 7; ++k) {
        first += petrel_pick("W1", fmt::format("T{}", k), "Horizon", 1000 + 10 * k);
        second += petrel_pick("W1", fmt::format("T{}", k), "Horizon", 1002 + 10 * k);
    }
    ASSERT_EQ(project.load_well_tops(dir.write("a.tops", petrel_file(first))), 7u);
    const fs::path file = dir.write("b.tops", petrel_file(second));
    std::vector<std::string> warnings;
    ASSERT_EQ(project.load_well_tops(file, &warnings), 0u);
    // An ASSERT, because the next check reads warnings[0] and must not run on an empty list.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], fmt::format("load_well_tops: '{}': 7 tops have a name their bores already hold at another "
                                       "MD and were not added: well 'W1' main bore, top 'T0' 1000 -> 1002; well 'W1' "
                                       "main bore, top 'T1' 1010 -> 1012; well 'W1' main bore, top 'T2' 1020 -> 1022; "
                                       "well 'W1' main bore, top 'T3' 1030 -> 1032; well 'W1' main bore, top 'T4' "
                                       "1040 -> 1042 and 2 more (held MD -> file MD; pass replace=True to move the "
                                       "held picks to the file's MDs)",
                                       file.string()));
    // Replaced, all seven move, and the column stays the file's.
    ASSERT_EQ(project.load_well_tops(file, nullptr, true), 7u);
    // T6 moves from 1060 to 1062 and is still the deepest, so it is the last in a list kept in
    // order of MD.
    EXPECT_EQ(project.find_well("W1")->bore("")->tops.back(), (DepthPick{"T6", 1062}));
    // Still seven names: the moved picks replaced the old ones instead of adding to the column.
    EXPECT_EQ(project.strat_order.size(), 7u);
}

// Separates three outcomes: no such well, no such bore, and a bore that exists but probably was
// not meant. The first two store nothing; the third stores the tops and only warns.
TEST(LoadWellTops, PicksThatGoNowhereUsefulAreTold) {
    ScratchDir dir;
    std::string picks;
    // Twelve unknown wells, two more than the warning lists by name, so the text has to end with
    // "and 2 more wells".
    for (int k = 1; k <= 12; ++k) picks += petrel_pick(fmt::format("Ghost {}", k), "A", "Horizon", 10);
    picks += petrel_pick("Ghost 1", "OWC", "Other", 20);  // one well text, named once
    picks += petrel_pick("P", "A", "Horizon", 30) + petrel_pick("P", "B", "Horizon", 40) +
             petrel_pick("P_st1", "A", "Horizon", 35) + petrel_pick("P ST1", "B", "Horizon", 36) +
             petrel_pick("Q", "A", "Horizon", 50);
    // Bores P and Q lack: left out, never put on another bore.
    picks += petrel_pick("P st3", "A", "Horizon", 60) + petrel_pick("P st3", "OWC", "Other", 70) +
             petrel_pick("Q-old", "A", "Horizon", 80);
    // The project will store five of these picks: two on P's main bore, two on P st1 and one on Q.
    const fs::path file = dir.write("t.tops", petrel_file(picks));
    GeoData project = project_with_wells({{"P", {}}, {"Q", {}}});
    // P's main bore has no trajectory while st1, st2 and _old have one (no
    // well text reaches _old: the separators around a label are dropped);
    // Q has none at all, so its main bore is as good as any.
    Well& p = *project.find_well_mut("P");
    for (const char* label : {"st1", "st2", "_old"})
        ASSERT_TRUE(p.sidetrack_entry(label).push_trajectory(TrajectorySource::survey({{0, 0, 0}, {100, 0, 0}})));
    std::vector<std::string> warnings;
    auto n = project.load_well_tops(file, &warnings);
    ASSERT_TRUE(n) << n.error().display();
    EXPECT_EQ(*n, 5u);
    EXPECT_EQ(project.find_well("P")->bore("")->tops, (std::vector<DepthPick>{{"A", 30}, {"B", 40}}));
    EXPECT_EQ(project.find_well("P")->bore("st1")->tops, (std::vector<DepthPick>{{"A", 35}, {"B", 36}}));
    // The contact of "P st3" must not fall back to the main bore, even though its well was
    // recognised.
    EXPECT_TRUE(project.find_well("P")->bore("")->contacts.empty());
    EXPECT_EQ(project.find_well("Q")->bore("")->tops, (std::vector<DepthPick>{{"A", 50}}));
    // The warnings come in this order: unknown well, unknown bore, doubtful main bore. The last
    // one lists '_old' among the bores with a trajectory but leaves it out of the well texts to
    // use, since no text reaches it. Q gets no such warning because none of its bores has a
    // trajectory to prefer.
    const std::vector<std::string> expected{
        fmt::format("load_well_tops: '{}': 12 tops and 1 contact name no well of the project and were not stored: "
                    "'Ghost 1', 'Ghost 2', 'Ghost 3', 'Ghost 4', 'Ghost 5', 'Ghost 6', 'Ghost 7', 'Ghost 8', "
                    "'Ghost 9', 'Ghost 10' and 2 more wells (load the wells before their tops)",
                    file.string()),
        fmt::format("load_well_tops: '{}': 2 tops and 1 contact name a bore its well lacks and were not stored: "
                    "'P st3', 'Q-old' (of wells 'P', 'Q'; a pick reaches a bore when its well text names it, as 'P', "
                    "'P st1', 'P st2', 'Q' do)",
                    file.string()),
        fmt::format("load_well_tops: '{}': 2 tops of well 'P' land on its main bore, which has no trajectory, while "
                    "its bores 'st1', 'st2', '_old' have one (a pick reaches a bore when its well text names it, as "
                    "'P st1', 'P st2' do)",
                    file.string()),
    };
    EXPECT_EQ(warnings, expected);
}


// Checks the two steps of routing on their own. The router splits a text into a well and a bore
// label without knowing which bores exist; named_bore then looks that label up in the well.
TEST(LoadWellTops, RoutingOfATextToAWellAndBore) {
    // The router answers with a position in this list, so the order matters to the numbers
    // expected below: W1 is 1, W10 is 2 and A_1 is 3.
    const std::vector<std::string> ids{"A", "W1", "W10", "A_1"};
    const loaders::TopsRouter router(ids);
    struct Case {
        const char* well;
        const char* bore_cell;
        std::optional<std::pair<std::size_t, std::string>> to;
    };
    // The label comes back trimmed but in the file's own letter case, so "w1_ST1 " gives "ST1".
    // "main" is passed on as it stands, because at this step it could still be the label of a real
    // bore. An unknown well gives no result, whatever the bore cell says.
    const Case cases[] = {
        {"W1", "", std::pair<std::size_t, std::string>{1, ""}},
        {"w1_ST1 ", "", std::pair<std::size_t, std::string>{1, "ST1"}},
        {"W1", " st1 ", std::pair<std::size_t, std::string>{1, "st1"}},  // a bore cell names the bore
        {"W10 main", "", std::pair<std::size_t, std::string>{2, "main"}},
        {"A_1_x", "", std::pair<std::size_t, std::string>{3, "x"}},       // the longest identifier named
        {"Ghost", "st1", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto r = router.route(c.well, c.bore_cell);
        // Both sides must agree on having a value before the comparison below dereferences c.to.
        ASSERT_EQ(r.has_value(), c.to.has_value()) << c.well;
        if (r) {
            EXPECT_EQ(std::pair(r->well, r->bore), *c.to) << c.well;
        }
    }
    // "main" names the main bore of a well with no bore labelled so.
    Well plain = Well::make("W", 0, 0, 0);
    plain.sidetrack_entry("st1");
    // Copied before "Main" is added, so the two wells differ in that one bore.
    Well labelled = plain;
    labelled.sidetrack_entry("Main");
    // An empty string means the main bore, while nullopt means the well has no such bore; mixing
    // them up would put stray picks on the main bore. A match returns the stored spelling, so
    // "ST1" gives "st1". On the second well, "main" finds the bore labelled "Main", as a real
    // label goes before the special word.
    const std::pair<const Well*, std::vector<std::pair<const char*, std::optional<std::string>>>> wells[] = {
        {&plain, {{"", ""}, {"ST1", "st1"}, {"main", ""}, {"MAIN", ""}, {"st2", std::nullopt}}},
        {&labelled, {{"main", "Main"}, {"Main", "Main"}}},
    };
    for (const auto& [well, texts] : wells)
        for (const auto& [text, bore] : texts) EXPECT_EQ(loaders::named_bore(*well, text), bore) << text;
}

// CSV picks follow the same routing and storage as Petrel picks, so this test looks at what
// differs: the column names, separators, decimal commas and incomplete rows.
TEST(LoadWellTops, TopsCsvFilesComeThroughTheSameDoor) {
    struct Case {
        const char* name;
        std::string csv;
        std::uint64_t count;
        // The case initialisers depend on this order: the main bore's tops, st1's tops, then the
        // main bore's contacts.
        std::vector<DepthPick> main, st1, contacts;
        std::vector<std::string> warnings;  // after "load_well_tops: '{file}': "
    };
    // In the first case a blank kind means a top, and the bore may stand in its own cell or in the
    // well text. With semicolons between cells, "1000,5" reads as 1000.5. In the last case one of
    // nine rows is stored: five lack a name, a well or a finite MD, where an empty MD cell shows
    // as NaN, and three have another kind, with "fault" and "Fault" named once.
    const Case cases[] = {
        {"well, bore and kind columns",
         "Well,Bore,Name,Kind,MD\nW1,,Top A,top,1000\nW1,st1,Top B,,1100\nW1,MAIN,OWC,Contact,1500\nW1 st1,,Top C,"
         "TOP,1200\n",
         3, {{"Top A", 1000}}, {{"Top B", 1100}, {"Top C", 1200}}, {{"OWC", 1500}}, {}},
        {"semicolons and a decimal comma", " well ; name ; md \nW1;Top A;1000,5\n", 1, {{"Top A", 1000.5}}, {}, {}, {}},
        {"picks without a name, well or depth",
         "well,name,md,kind\nW1,Top A,1000,\nW1,  ,1010,\n,Top B,1020,\nW1,Top C,,\nW1,Top D,nan,\nW1,Top E,-inf,\n"
         "W1,F1,1030,fault\nW1,F2,1040,Fault\nW1,Seal,1050,seal\n",
         1, {{"Top A", 1000}}, {}, {},
         {"5 picks with a blank name or well, or an MD that is no finite number, were left out: well 'W1', name '', "
          "MD 1010; well '', name 'Top B', MD 1020; well 'W1', name 'Top C', MD NaN; well 'W1', name 'Top D', MD NaN; "
          "well 'W1', name 'Top E', MD -inf",
          "3 picks of kind 'fault', 'seal' were left out (a pick's kind is top or contact)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        GeoData project = project_with_wells({{"W1", {"st1"}}});
        const fs::path file = dir.write("tops.csv", c.csv);
        std::vector<std::string> warnings;
        auto n = project.load_well_tops(file, &warnings);
        ASSERT_TRUE(n) << n.error().display();
        EXPECT_EQ(*n, c.count);
        const Well& w = *project.find_well("W1");
        EXPECT_EQ(w.bore("")->tops, c.main);
        EXPECT_EQ(w.bore("st1")->tops, c.st1);
        EXPECT_EQ(w.bore("")->contacts, c.contacts);
        std::vector<std::string> expected;
        for (const auto& t : c.warnings) expected.push_back(fmt::format("load_well_tops: '{}': {}", file.string(), t));
        EXPECT_EQ(warnings, expected);
    }
    // A CSV without a well column cannot say whose picks it holds.
    ScratchDir dir;
    GeoData project = project_with_wells({{"W1", {}}});
    // This header has name and md, so it is taken for a tops file and its missing well column is
    // an error. The "x,y,z" file of the earlier test has neither and gets just a warning.
    const fs::path file = dir.write("tops.csv", "name,md\nTop A,1000\n");
    auto n = project.load_well_tops(file);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error(), Error::parse(fmt::format("load_well_tops: '{}': a tops CSV file names each pick's well in a "
                                                  "'well' column (a well folder's tops CSV file of name and md loads "
                                                  "with its well, through load_well)",
                                                  file.string())));
    EXPECT_TRUE(project.find_well("W1")->bore("")->tops.empty());
}

// One name keeps one spelling across the whole project, so the column cannot list "Tarbert" and
// "TARBERT" as two tops.
TEST(LoadWellTops, OneNameWhateverItsLetterCase) {
    ScratchDir dir;
    GeoData project = project_with_wells({{"W1", {}}, {"W2", {}}, {"W3", {}}});
    ASSERT_EQ(project.load_well_tops(dir.write("a.tops", petrel_file(petrel_pick("W1", "Tarbert", "Horizon", 1000) +
                                                                     petrel_pick("W1", "Ness", "Horizon", 1100)))),
              2u);
    // Held names take the held spelling; a name new to the project takes
    // its first spelling in the file.
    ASSERT_EQ(project.load_well_tops(dir.write("b.tops", petrel_file(petrel_pick("W2", "TARBERT", "Horizon", 900) +
                                                                     petrel_pick("W2", "ness", "Horizon", 950) +
                                                                     petrel_pick("W2", "ETIVE", "Horizon", 990) +
                                                                     petrel_pick("W3", "Etive", "Horizon", 10)))),
              4u);
    // W2's picks were in capitals and small letters but take W1's spellings. ETIVE was new, so the
    // file's first spelling of it stands.
    EXPECT_EQ(project.find_well("W2")->bore("")->tops,
              (std::vector<DepthPick>{{"Tarbert", 900}, {"Ness", 950}, {"ETIVE", 990}}));
    // W3's "Etive" follows the spelling met earlier in the same file, so new names must be settled
    // across wells and not bore by bore.
    EXPECT_EQ(project.find_well("W3")->bore("")->tops, (std::vector<DepthPick>{{"ETIVE", 10}}));
    // ETIVE comes last because W2 holds it at 990, below Ness at 950. Its MD of 10 in W3 has no
    // effect, since W3 holds no other top to compare it with.
    EXPECT_EQ(project.strat_order, (std::vector<std::string>{"Tarbert", "Ness", "ETIVE"}));
    // A revision in another letter case moves the top under its spelling.
    ASSERT_EQ(project.load_well_tops(dir.write("c.tops", petrel_file(petrel_pick("W1", "TARBERT", "Horizon", 1002))),
                                     nullptr, true),
              1u);
    EXPECT_EQ(project.find_well("W1")->bore("")->tops, (std::vector<DepthPick>{{"Tarbert", 1002}, {"Ness", 1100}}));
    EXPECT_EQ(project.strat_order, (std::vector<std::string>{"Tarbert", "Ness", "ETIVE"}));
}

// A pick is checked against the MD range of the bore it lands on. A bore without a trajectory has
// no range to break, so its picks are stored whatever their MD.
TEST(LoadWellTops, PicksBeyondTheirBoresPathAreNotStored) {
    ScratchDir dir;
    GeoData project = project_with_wells({{"W1", {}}, {"W2", {}}});
    // Only W1 gets a path. W2 stays without one so that its pick at 99999 shows the check is
    // skipped there.
    give_path(project, "W1", "", 100, 2000);
    const fs::path file = dir.write(
        "t.tops", petrel_file(petrel_pick("W1", "Top A", "Horizon", 50) + petrel_pick("W1", "Top B", "Horizon", 2500) +
                              petrel_pick("W1", "Top C", "Horizon", 2000) + petrel_pick("W1", "OWC", "Other", 3000) +
                              petrel_pick("W2", "Top A", "Horizon", 99999)));
    std::vector<std::string> warnings;
    // The two are Top C at 2000, as the end of the path still belongs to it, and W2's top. Top A
    // at 50, Top B at 2500 and the contact at 3000 are refused.
    ASSERT_EQ(project.load_well_tops(file, &warnings), 2u);
    EXPECT_EQ(project.find_well("W1")->bore("")->tops, (std::vector<DepthPick>{{"Top C", 2000}}));
    EXPECT_TRUE(project.find_well("W1")->bore("")->contacts.empty());
    EXPECT_EQ(project.find_well("W2")->bore("")->tops, (std::vector<DepthPick>{{"Top A", 99999}}));
    EXPECT_EQ(warnings, std::vector<std::string>{fmt::format(
                            "load_well_tops: '{}': 2 tops and 1 contact lie outside their bore's trajectory and were "
                            "not stored, as add_top refuses them: well 'W1' main bore, top 'Top A' MD 50 (trajectory "
                            "100..2000); well 'W1' main bore, top 'Top B' MD 2500 (trajectory 100..2000); well 'W1' "
                            "main bore, contact 'OWC' MD 3000 (trajectory 100..2000)",
                            file.string())});

    // A well loaded from logs alone stands on a path assumed vertical over
    // them: picks beyond it, and picks on its sidetrack, say so.
    const fs::path folder = dir.path("V");
    fs::create_directories(folder);
    // The first and last depths of this log become the ends of the assumed path, 1600..2330. The
    // gaps between the depths play no part in that range.
    std::ofstream(folder / "V.las") << las2({1600, 1700, 2330});
    std::ofstream(folder / "V_st1.las") << las2({1700, 1800});
    ASSERT_TRUE(project.load_well("V", {3, 4}, 25, folder));
    const fs::path picks = dir.write("v.tops", petrel_file(petrel_pick("V", "X", "Horizon", 500) +
                                                           petrel_pick("V st1", "X", "Horizon", 1750)));
    // Empties the list so that the exact comparison below sees the warnings of the next load
    // alone.
    warnings.clear();
    // The top on st1 is the one stored: that bore has no trajectory, so 1750 is accepted with a
    // warning. The main bore's pick at 500 lies above the assumed start at 1600 and is refused.
    ASSERT_EQ(project.load_well_tops(picks, &warnings), 1u);
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            fmt::format("load_well_tops: '{}': 1 top lies outside its bore's trajectory and was not "
                                        "stored, as add_top refuses it: well 'V' main bore, top 'X' MD 500 "
                                        "(trajectory 1600..2330, assumed vertical)",
                                        picks.string()),
                            fmt::format("load_well_tops: '{}': 1 top of well 'V' lands on its bore 'st1', which has no "
                                        "trajectory, while its main bore has a path assumed vertical from the well "
                                        "head (no survey) (a pick reaches a bore when its well text names it, as 'V' "
                                        "does)",
                                        picks.string())}));
}

// The column is worked out from the tops held at that moment and not from the last file, so loads,
// deletions and tops from crossings can all change it. The steps build on one another and cannot
// be reordered.
TEST(LoadWellTops, TheColumnFollowsEveryTopHeld) {
    ScratchDir dir;
    GeoData project = project_with_wells({{"W1", {}}, {"W2", {}}, {"W3", {}}});
    // The paths cover all the MDs used below. W2 also needs its path near the end, where a
    // position on it is read at 1810.
    for (const char* w : {"W1", "W2", "W3"}) give_path(project, w, "", 0, 3000);
    std::string field;
    for (const char* w : {"W1", "W2", "W3"})
        field += petrel_pick(w, "Draupne", "Horizon", 1800) + petrel_pick(w, "Tarbert", "Horizon", 1850) +
                 petrel_pick(w, "Ness", "Horizon", 1900) + petrel_pick(w, "Etive", "Horizon", 1950);
    ASSERT_EQ(project.load_well_tops(dir.write("field.tops", petrel_file(field))), 12u);
    const std::vector<std::string> column{"Draupne", "Tarbert", "Ness", "Etive"};
    EXPECT_EQ(project.strat_order, column);

    // One more pick of one well takes its place among all the others.
    ASSERT_EQ(project.load_well_tops(dir.write("heather.tops", petrel_file(petrel_pick("W2", "Heather", "Horizon",
                                                                                       1820)))),
              1u);
    // W2 alone holds Heather, at 1820 between Draupne at 1800 and Tarbert at 1850. That one bore
    // is enough to place it for the whole field.
    EXPECT_EQ(project.strat_order, (std::vector<std::string>{"Draupne", "Heather", "Tarbert", "Ness", "Etive"}));
    for (const auto& [id, w] : project.wells) EXPECT_EQ(w.bore("")->strat_order, project.strat_order) << id;

    // One well revised with Ness above Tarbert: the other two outvote it,
    // and the load says so.
    const fs::path revised = dir.write("w2.tops", petrel_file(petrel_pick("W2", "Ness", "Horizon", 1840) +
                                                              petrel_pick("W2", "Tarbert", "Horizon", 1870)));
    std::vector<std::string> warnings;
    // W2 now reads Draupne 1800, Heather 1820, Ness 1840, Tarbert 1870, Etive 1950. Both moved
    // tops count, even though the column keeps Tarbert above Ness by two bores to one.
    ASSERT_EQ(project.load_well_tops(revised, &warnings, true), 2u);
    EXPECT_EQ(project.strat_order, (std::vector<std::string>{"Draupne", "Heather", "Tarbert", "Ness", "Etive"}));
    // Guards the call to back(). Just the last warning is compared, because this revision also
    // leaves out tops W2 holds, such as Draupne, and that is told earlier in the list.
    ASSERT_FALSE(warnings.empty());
    EXPECT_EQ(warnings.back(),
              fmt::format("load_well_tops: '{}': bores disagree on the order of 1 pair of tops; the column takes "
                          "the order most bores hold, or a hint's: 'Tarbert' above 'Ness' (2 bores: 'W1', 'W3'; 1 "
                          "the other way: 'W2')",
                          revised.string()));
    // With W1 gone it is one bore against one: the earlier order holds.
    ASSERT_TRUE(project.delete_well("W1"));
    EXPECT_EQ(project.strat_order, (std::vector<std::string>{"Draupne", "Heather", "Tarbert", "Ness", "Etive"}));
    // And W3 gone too, W2 alone decides.
    ASSERT_TRUE(project.delete_well("W3"));
    EXPECT_EQ(project.strat_order, (std::vector<std::string>{"Draupne", "Heather", "Ness", "Tarbert", "Etive"}));
    EXPECT_EQ(project.find_well("W2")->bore("")->strat_order, project.strat_order);
    // A top deleted everywhere leaves the column.
    EXPECT_EQ(project.delete_well_top("HEATHER"), 1u);
    EXPECT_EQ(project.strat_order, (std::vector<std::string>{"Draupne", "Ness", "Tarbert", "Etive"}));
    // Tops written from crossings join it too.
    SurfaceIntersection hit;
    hit.well = "W2";
    hit.bore = "";
    hit.md = 1810;
    // The position is read from the bore's path at the same MD, so the crossing's two descriptions
    // of one point agree. The dereference relies on W2 having a trajectory that reaches 1810.
    hit.xyz = *project.find_well("W2")->bore("")->xyz(1810);
    ASSERT_TRUE(project._apply_top("Brent", std::vector<SurfaceIntersection>{hit}));
    // Brent at 1810 falls between Draupne at 1800 and Ness at 1840 in W2, the one well left, so it
    // takes second place.
    EXPECT_EQ(project.strat_order, (std::vector<std::string>{"Draupne", "Brent", "Ness", "Tarbert", "Etive"}));
}

}  // namespace
}  // namespace vz
