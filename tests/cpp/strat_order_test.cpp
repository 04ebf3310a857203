// The stratigraphic column inferred from the picks of many bores: agreement,
// majorities where bores disagree, hints, precedence, and its cost.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "algorithms/wells.hpp"
#include "child_process.hpp"
#include "foundation/format.hpp"

namespace vz {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using Bores = std::vector<std::vector<DepthPick>>;

std::vector<wells::BorePicks> views(const Bores& bores, std::size_t fresh_from = SIZE_MAX) {
    std::vector<wells::BorePicks> out;
    for (std::size_t b = 0; b < bores.size(); ++b) out.push_back({"", "", bores[b], b >= fresh_from});
    return out;
}

Result<wells::StratColumn> infer(const Bores& bores, const std::vector<StratHint>& hints = {},
                                 const std::vector<std::string>& precedence = {}) {
    return wells::infer_strat_order(views(bores), hints, precedence);
}

/// A bore picking `names` at 1000, 1010, ... in the order given.
std::vector<DepthPick> bore(std::initializer_list<const char*> names) {
    std::vector<DepthPick> picks;
    double md = 1000.0;
    for (const char* n : names) picks.push_back({n, md += 10.0});
    return picks;
}

TEST(StratOrder, Cases) {
    struct Case {
        const char* name;
        Bores bores;
        std::vector<StratHint> hints;
        std::vector<std::string> precedence;
        std::vector<std::string> order;
    };
    const Case cases[] = {
        {"no picks", {}, {}, {}, {}},
        {"no picks, hints and precedence ignored", {{}, {}}, {{"A", "B"}}, {"A"}, {}},
        {"depth decides, not the order of the picks", {{{"B", 1100}, {"A", 1000}}}, {}, {}, {"A", "B"}},
        {"an unrelated top keeps its first-met place", {bore({"A", "B"}), {{"C", 900}}}, {}, {}, {"A", "B", "C"}},
        {"a chain across bores", {{{"C", 1200}, {"B", 1100}}, {{"B", 500}, {"A", 400}}}, {}, {}, {"A", "B", "C"}},
        {"equal depths order nothing", {{{"B", 1000}, {"A", 1000}}, {{"A", 5}, {"B", 5}}}, {}, {}, {"B", "A"}},
        {"a NaN depth orders nothing", {{{"B", kNaN}, {"A", 1000}}}, {}, {}, {"B", "A"}},
        {"a repeated name stands at its shallowest pick", {{{"A", 1000}, {"B", 900}, {"A", 800}}}, {}, {}, {"A", "B"}},
        // Bores that disagree: the majority decides, whoever came first.
        {"the majority of bores", {bore({"B", "A"}), bore({"A", "B"}), bore({"A", "B"})}, {}, {}, {"A", "B"}},
        {"a tie goes to the first met", {bore({"A", "B"}), bore({"B", "A"})}, {}, {}, {"A", "B"}},
        {"a tie goes to the earlier column", {bore({"A", "B"}), bore({"B", "A"})}, {}, {"b"}, {"b", "A"}},
        {"the earlier column yields to a majority", {bore({"A", "B"}), bore({"A", "B"}), bore({"B", "A"})}, {}, {"B"},
         {"A", "B"}},
        // One bore picks the deepest top above the shallowest: the names
        // between are caught in the disagreement, and each pair still takes
        // what most bores hold.
        {"a misplaced pick in one bore",
         {bore({"U", "D", "T", "N", "E"}), bore({"D", "T", "N", "E", "U"}), bore({"D", "T", "N", "E", "U"})},
         {},
         {},
         {"D", "T", "N", "E", "U"}},
        // Names outside a disagreement keep the side every bore holds them
        // on, though no bore relates X and Y to the block directly in full.
        {"a disagreement stays between what all bores put above and below it",
         {{{"X", 1}, {"A", 2}, {"B", 3}}, {{"B", 1}, {"A", 2}, {"Y", 3}}, {{"A", 1}, {"B", 2}}},
         {},
         {"Y"},
         {"X", "A", "B", "Y"}},
        // B's place in the tied pair A, B is no firmer than A's: what lies
        // below B alone lies below the pair.
        {"a name below one name of a disagreement stays below all of it",
         {bore({"A", "B"}), bore({"B", "A"}), bore({"B", "Y"})},
         {},
         {"B", "Y"},
         {"B", "A", "Y"}},
        // A majority that runs round (A over B, B over C, C over A, each two
        // bores to one) is broken at the first met.
        {"a majority in a cycle", {bore({"A", "B", "C"}), bore({"B", "C", "A"}), bore({"C", "A", "B"})}, {}, {},
         {"A", "B", "C"}},
        // Hints.
        {"a hint against every bore is ignored", {bore({"A", "B"})}, {{"B", "A"}}, {}, {"A", "B"}},
        {"a hint against the bores through other names is ignored", {bore({"A", "B"}), bore({"B", "C"})},
         {{"C", "A"}}, {}, {"A", "B", "C"}},
        {"a hint orders what no bore orders", {bore({"A", "B"}), {{"C", 900}}}, {{"C", "A"}}, {}, {"C", "A", "B"}},
        {"a hint decides a disagreement, against the majority",
         {bore({"A", "B"}), bore({"A", "B"}), bore({"B", "A"})}, {{"b", "a"}}, {}, {"B", "A"}},
        {"hints naming no pick, or one name twice, are skipped", {{{"A", 1000}}, {{"B", 900}}},
         {{"Z", "A"}, {"B", "b"}}, {}, {"A", "B"}},
        {"hints against each other form a cycle broken at the first met", {{{"D", 10}}, {{"C", 20}}},
         {{"C", "D"}, {"D", "C"}}, {}, {"D", "C"}},
        // Each hint is tested against the bores alone: the third is added
        // although the first two lead from A to C.
        {"earlier hints are not followed when a later one is tested", {{{"C", 1}}, {{"B", 1}}, {{"A", 1}}},
         {{"A", "B"}, {"B", "C"}, {"C", "A"}}, {}, {"C", "A", "B"}},
        // Letter case: one name, spelled as the earlier column, else as met.
        {"names in any letter case are one", {bore({"Tarbert", "Ness"}), bore({"NESS", "tarbert"}),
                                              bore({"TARBERT", "ness"})},
         {}, {"TarBert"}, {"TarBert", "Ness"}},
    };
    for (const auto& c : cases) {
        auto column = infer(c.bores, c.hints, c.precedence);
        ASSERT_TRUE(column) << c.name << ": " << column.error().display();
        EXPECT_EQ(column->order, c.order) << c.name;
    }
}

TEST(StratOrder, DisagreementsNameTheBoresOnEachSide) {
    Bores bores = {bore({"D", "T", "N"}), bore({"D", "N", "T"}), bore({"D", "T", "N"}), bore({"D", "T", "N"})};
    auto column = wells::infer_strat_order(views(bores, 1), {}, {});
    ASSERT_TRUE(column);
    EXPECT_EQ(column->order, (std::vector<std::string>{"D", "T", "N"}));
    wells::StratDisagreement told;
    told.above = "T";
    told.below = "N";
    told.with_column = 3;
    told.against = 1;
    told.with_bores = {0, 2, 3};
    told.against_bores = {1};
    told.fresh = true;  // bore 1 is marked
    EXPECT_EQ(column->disagreements, std::vector<wells::StratDisagreement>{told});

    // Only bore 0 marked: it holds one side, so the pair is still fresh; a
    // pair no marked bore takes part in is not.
    column = wells::infer_strat_order(views({bore({"A", "B"}), bore({"B", "A"}), {{"C", 1}}}, 2), {}, {});
    ASSERT_TRUE(column);
    ASSERT_EQ(column->disagreements.size(), 1u);
    EXPECT_FALSE(column->disagreements[0].fresh);
    EXPECT_EQ(column->disagreements[0].with_column, column->disagreements[0].against);

    // The lists keep the first bores of each side; the counts all.
    Bores many(25, bore({"A", "B"}));
    many.push_back(bore({"B", "A"}));
    column = infer(many);
    ASSERT_TRUE(column);
    ASSERT_EQ(column->disagreements.size(), 1u);
    const auto& d = column->disagreements[0];
    EXPECT_EQ(d.with_column, 25u);
    EXPECT_EQ(d.with_bores, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(d.against_bores, std::vector<std::size_t>{25});
    EXPECT_FALSE(d.hinted);
}

// The column by the letter of its definition, every pair of names of every
// bore compared: slow, but plainly right, the reference for the inference
// through consecutive names and the blocks of a disagreement.
std::vector<std::string> column_by_definition(const Bores& bores, const std::vector<StratHint>& hints,
                                              const std::vector<std::string>& precedence) {
    std::vector<std::string> names;
    std::unordered_map<std::string, std::size_t> id;
    for (const auto& p : precedence)
        for (const auto& b : bores)
            for (const auto& pick : b)
                if (iequals_ascii(pick.name, p) && id.emplace(ascii_lower(p), names.size()).second) names.push_back(p);
    for (const auto& b : bores)
        for (const auto& pick : b)
            if (id.emplace(ascii_lower(pick.name), names.size()).second) names.push_back(pick.name);
    const std::size_t n = names.size();
    using Matrix = std::vector<std::vector<int>>;
    Matrix votes(n, std::vector<int>(n, 0));
    for (const auto& b : bores) {
        std::unordered_map<std::size_t, double> at;
        for (const auto& pick : b) {
            if (std::isnan(pick.md)) continue;
            const std::size_t k = id[ascii_lower(pick.name)];
            at[k] = at.contains(k) ? std::min(at[k], pick.md) : pick.md;
        }
        for (const auto& [x, mx] : at)
            for (const auto& [y, my] : at)
                if (mx < my) ++votes[x][y];
    }
    const auto closure = [&](const Matrix& edges) {
        Matrix r = edges;
        for (std::size_t k = 0; k < n; ++k)
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t j = 0; j < n; ++j)
                    if (r[i][k] && r[k][j]) r[i][j] = 1;
        return r;
    };
    Matrix held(n, std::vector<int>(n, 0));
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) held[i][j] = votes[i][j] > 0;
    const Matrix reach = closure(held);
    const auto same_block = [&](std::size_t i, std::size_t j) { return i == j || (reach[i][j] && reach[j][i]); };
    const auto hint_id = [&](const std::string& s) {
        const auto it = id.find(ascii_lower(s));
        return it == id.end() ? n : it->second;
    };
    Matrix data(n, std::vector<int>(n, 0));
    std::vector<char> used(hints.size(), 0);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            if (i == j) continue;
            if (!same_block(i, j)) {
                // Whole blocks follow each other as any of their names do.
                for (std::size_t x = 0; x < n; ++x)
                    for (std::size_t y = 0; y < n; ++y)
                        if (same_block(x, i) && same_block(y, j) && held[x][y]) data[i][j] = 1;
                continue;
            }
            if (votes[i][j] + votes[j][i] == 0) continue;
            bool i_first = votes[i][j] > votes[j][i] || (votes[i][j] == votes[j][i] && i < j);
            if (votes[i][j] > 0 && votes[j][i] > 0)
                for (std::size_t h = hints.size(); h-- > 0;) {
                    const std::size_t a = hint_id(hints[h].above), b = hint_id(hints[h].below);
                    if ((a == i && b == j) || (a == j && b == i)) {
                        i_first = a == i;
                        used[h] = 1;
                    }
                }
            if (i_first) data[i][j] = 1;
        }
    Matrix all = data;
    const Matrix data_reach = closure(data);
    for (std::size_t h = 0; h < hints.size(); ++h) {
        const std::size_t a = hint_id(hints[h].above), b = hint_id(hints[h].below);
        if (used[h] || a == n || b == n || a == b || data_reach[b][a]) continue;
        all[a][b] = 1;
    }
    const Matrix all_reach = closure(all);
    const auto same_cycle = [&](std::size_t i, std::size_t j) {
        return i == j || (all_reach[i][j] && all_reach[j][i]);
    };
    std::vector<char> placed(n, 0);
    std::vector<std::string> order;
    const auto waiting = [&](std::size_t v, bool outer_only) {
        for (std::size_t u = 0; u < n; ++u)
            if (all[u][v] && !placed[u] && (!outer_only || !same_cycle(u, v))) return true;
        return false;
    };
    while (order.size() < n) {
        std::size_t pick = n;
        for (std::size_t v = 0; v < n && pick == n; ++v)
            if (!placed[v] && !waiting(v, false)) pick = v;
        for (std::size_t v = 0; v < n && pick == n; ++v)
            if (!placed[v] && !waiting(v, true)) pick = v;
        placed[pick] = 1;
        order.push_back(names[pick]);
    }
    return order;
}

// On random bores with shared and repeated names, equal and NaN depths,
// disagreements, hints and an earlier column, the inference gives the
// column of the definition.
TEST(StratOrder, MatchesTheDefinitionOnRandomBores) {
    std::mt19937 rng(66);
    const std::vector<std::string> spellings = {"T", "t"};
    for (int trial = 0; trial < 3000; ++trial) {
        const int name_count = 1 + static_cast<int>(rng() % 9);
        const int depth_levels = 1 + static_cast<int>(rng() % 9);
        Bores bores(1 + rng() % 6);
        for (auto& b : bores)
            for (std::size_t k = rng() % 8; k > 0; --k) {
                const double md = rng() % 13 == 0 ? kNaN : 1000.0 + 10.0 * static_cast<double>(rng() % depth_levels);
                b.push_back({spellings[rng() % 2] + std::to_string(rng() % name_count), md});
            }
        std::vector<StratHint> hints;
        for (std::size_t k = rng() % 4; k > 0; --k)
            hints.push_back({"T" + std::to_string(rng() % (name_count + 1)), "T" + std::to_string(rng() % name_count)});
        std::vector<std::string> precedence;
        for (std::size_t k = rng() % 4; k > 0; --k) precedence.push_back("T" + std::to_string(rng() % name_count));
        auto column = infer(bores, hints, precedence);
        ASSERT_TRUE(column) << column.error().display();
        ASSERT_EQ(column->order, column_by_definition(bores, hints, precedence)) << "trial " << trial;
    }
}

// Many picks of few names cost the names, not the picks; a bore of 100,000
// distinct tops, and one where they disagree with another bore in full, are
// answered within a small memory budget. Under an address-space limit
// neither lets an allocation failure escape.
TEST(StratOrder, LargeBoresAreAnsweredInBoundedMemory) {
    VZ_SKIP_WITHOUT_ADDRESS_LIMIT();
    const std::string report = testing::run_with_memory_budget(std::size_t{512} << 20, []() -> std::string {
        Bores repeated(1);
        for (int k = 0; k < 100000; ++k) repeated[0].push_back({"T" + std::to_string(k % 3), 3000.0 - k % 3 * 1000});
        auto few = infer(repeated);
        if (!few) return few.error().display();
        if (few->order != std::vector<std::string>{"T2", "T1", "T0"}) return "wrong order of three names";

        // Distinct tops listed deepest first: the column reverses them.
        const int n = 100000;
        Bores distinct(1);
        for (int k = 0; k < n; ++k) distinct[0].push_back({"T" + std::to_string(k), static_cast<double>(n - k)});
        auto many = infer(distinct, {{"T0", "T1"}});
        if (!many) return many.error().display();
        if (many->order.size() != static_cast<std::size_t>(n)) return "wrong size";
        for (int k = 0; k < n; ++k)
            if (many->order[static_cast<std::size_t>(k)] != "T" + std::to_string(n - 1 - k)) return "wrong order";

        // Two bores of 1,000 tops in opposite orders: one block, every pair
        // tied and told.
        Bores opposite(2);
        for (int k = 0; k < 1000; ++k) {
            opposite[0].push_back({"T" + std::to_string(k), static_cast<double>(k)});
            opposite[1].push_back({"T" + std::to_string(k), static_cast<double>(-k)});
        }
        auto both = infer(opposite);
        if (!both) return both.error().display();
        if (both->disagreements.size() != 1000u * 999u / 2) return "wrong number of disagreements";
        return "";
    });
    EXPECT_EQ(report, "");
}

}  // namespace
}  // namespace vz
