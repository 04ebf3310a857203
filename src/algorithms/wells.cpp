#include "algorithms/wells.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <queue>
#include <unordered_map>
#include <utility>

#include "foundation/format.hpp"
#include "foundation/memory.hpp"

namespace vz {

namespace wells {

namespace {

using Node = std::uint32_t;
constexpr Node kNone = std::numeric_limits<Node>::max();

/// A directed graph in compressed rows: the successors of node n are
/// `to[start[n] .. start[n + 1])`, sorted, without repeats.
struct Graph {
    std::vector<std::size_t> start;
    std::vector<Node> to;

    Graph(std::size_t nodes, std::vector<std::pair<Node, Node>>& edges) {
        std::sort(edges.begin(), edges.end());
        edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
        start.assign(nodes + 1, 0);
        for (const auto& e : edges) ++start[e.first + 1];
        for (std::size_t n = 0; n < nodes; ++n) start[n + 1] += start[n];
        to.reserve(edges.size());
        for (const auto& e : edges) to.push_back(e.second);
    }

    std::size_t size() const { return start.size() - 1; }
    std::span<const Node> successors(Node n) const {
        return std::span<const Node>(to).subspan(start[n], start[n + 1] - start[n]);
    }
};

/// The strongly connected components of `g` (Tarjan's method without
/// recursion): the component of every node.
std::vector<Node> components(const Graph& g) {
    const std::size_t n = g.size();
    std::vector<Node> index(n, kNone), low(n, 0), comp(n, kNone);
    std::vector<Node> stack;
    std::vector<char> on_stack(n, 0);
    std::vector<std::pair<Node, std::size_t>> frames;  // node, next successor to visit
    Node next_index = 0, next_comp = 0;
    for (Node root = 0; root < n; ++root) {
        if (index[root] != kNone) continue;
        frames.push_back({root, 0});
        index[root] = low[root] = next_index++;
        stack.push_back(root);
        on_stack[root] = 1;
        while (!frames.empty()) {
            auto& [v, k] = frames.back();
            const auto succ = g.successors(v);
            if (k < succ.size()) {
                const Node w = succ[k++];
                if (index[w] == kNone) {
                    index[w] = low[w] = next_index++;
                    stack.push_back(w);
                    on_stack[w] = 1;
                    frames.push_back({w, 0});
                } else if (on_stack[w]) {
                    low[v] = std::min(low[v], index[w]);
                }
                continue;
            }
            if (low[v] == index[v]) {
                Node w;
                do {
                    w = stack.back();
                    stack.pop_back();
                    on_stack[w] = 0;
                    comp[w] = next_comp;
                } while (w != v);
                ++next_comp;
            }
            const Node done = v;
            frames.pop_back();
            if (!frames.empty()) low[frames.back().first] = std::min(low[frames.back().first], low[done]);
        }
    }
    return comp;
}

/// The votes of the bores on one pair of names (lo < hi by node number).
struct Votes {
    std::uint64_t lo_above = 0;
    std::uint64_t hi_above = 0;
    std::vector<std::size_t> lo_bores;  // the first of the bores holding lo above hi
    std::vector<std::size_t> hi_bores;
    bool fresh = false;
};

std::uint64_t pair_key(Node a, Node b) {
    return (std::uint64_t{std::min(a, b)} << 32) | std::max(a, b);
}

StratColumn infer(std::span<const BorePicks> bores, std::span<const StratHint> hints,
                  std::span<const std::string> precedence, std::size_t& tops) {
    // ---- names: numbered by precedence, then first met -------------------
    std::unordered_map<std::string, Node> met;  // folded name -> first-met number
    std::vector<std::string_view> met_spelling;
    for (const auto& bore : bores)
        for (const auto& pick : bore.picks)
            if (met.emplace(ascii_lower(pick.name), static_cast<Node>(met_spelling.size())).second) {
                met_spelling.push_back(pick.name);
                if (met_spelling.size() >= kNone / 4) throw std::bad_alloc();  // numbered in 32 bits
            }
    const std::size_t n = met_spelling.size();
    tops = n;
    if (n == 0) return {};
    std::vector<Node> id_of_met(n, kNone);
    std::vector<std::string> names;
    names.reserve(n);
    for (const auto& name : precedence) {
        const auto it = met.find(ascii_lower(name));
        if (it == met.end() || id_of_met[it->second] != kNone) continue;
        id_of_met[it->second] = static_cast<Node>(names.size());
        names.push_back(name);
    }
    for (Node m = 0; m < n; ++m)
        if (id_of_met[m] == kNone) {
            id_of_met[m] = static_cast<Node>(names.size());
            names.emplace_back(met_spelling[m]);
        }
    const auto id_of = [&](std::string_view name) -> Node {
        const auto it = met.find(ascii_lower(name));
        return it == met.end() ? kNone : id_of_met[it->second];
    };

    // ---- each bore's names at their shallowest picks, by depth -----------
    std::vector<Node> seq_id;
    std::vector<double> seq_md;
    std::vector<std::size_t> seq_start{0};
    {
        std::vector<std::size_t> slot(n, SIZE_MAX);  // a name's place in the current bore
        std::vector<std::pair<double, Node>> one;
        for (const auto& bore : bores) {
            one.clear();
            for (const auto& pick : bore.picks) {
                if (std::isnan(pick.md)) continue;
                const Node id = id_of(pick.name);
                if (slot[id] == SIZE_MAX) {
                    slot[id] = one.size();
                    one.push_back({pick.md, id});
                } else {
                    one[slot[id]].first = std::min(one[slot[id]].first, pick.md);
                }
            }
            for (const auto& [md, id] : one) slot[id] = SIZE_MAX;
            std::sort(one.begin(), one.end());
            for (const auto& [md, id] : one) {
                seq_id.push_back(id);
                seq_md.push_back(md);
            }
            seq_start.push_back(seq_id.size());
        }
    }

    // ---- the bores' orders as one graph -----------------------------------
    // Consecutive depths of a bore are joined name to name; where several
    // names share a depth, through one extra node between the two depths, so
    // that the edges stay as many as the picks.
    std::vector<std::pair<Node, Node>> edges;
    Node nodes = static_cast<Node>(n);
    for (std::size_t b = 0; b < bores.size(); ++b) {
        std::size_t g = seq_start[b];
        const std::size_t end = seq_start[b + 1];
        while (g < end) {
            std::size_t h = g;
            while (h < end && seq_md[h] == seq_md[g]) ++h;  // [g, h): one depth
            std::size_t i = h;
            while (i < end && seq_md[i] == seq_md[h]) ++i;  // [h, i): the next
            if (h == end) break;
            const std::size_t upper = h - g, lower = i - h;
            if (upper * lower <= upper + lower) {
                for (std::size_t u = g; u < h; ++u)
                    for (std::size_t v = h; v < i; ++v) edges.push_back({seq_id[u], seq_id[v]});
            } else {
                const Node between = nodes++;
                for (std::size_t u = g; u < h; ++u) edges.push_back({seq_id[u], between});
                for (std::size_t v = h; v < i; ++v) edges.push_back({between, seq_id[v]});
            }
            g = h;
        }
    }
    const Graph held(nodes, edges);
    edges = {};
    const std::vector<Node> block = components(held);
    std::vector<std::size_t> block_size(nodes, 0);
    for (Node v = 0; v < nodes; ++v) ++block_size[block[v]];
    const auto in_block = [&](Node v) { return block_size[block[v]] > 1; };

    // ---- votes inside the blocks ------------------------------------------
    std::unordered_map<std::uint64_t, Votes> votes;
    {
        std::vector<std::tuple<Node, double, Node>> caught;  // block, md, name
        for (std::size_t b = 0; b < bores.size(); ++b) {
            caught.clear();
            for (std::size_t k = seq_start[b]; k < seq_start[b + 1]; ++k)
                if (in_block(seq_id[k])) caught.emplace_back(block[seq_id[k]], seq_md[k], seq_id[k]);
            std::stable_sort(caught.begin(), caught.end(),
                             [](const auto& x, const auto& y) { return std::get<0>(x) < std::get<0>(y); });
            for (std::size_t i = 0; i < caught.size(); ++i)
                for (std::size_t j = i + 1; j < caught.size() && std::get<0>(caught[j]) == std::get<0>(caught[i]);
                     ++j) {
                    if (!(std::get<1>(caught[i]) < std::get<1>(caught[j]))) continue;
                    const Node upper = std::get<2>(caught[i]), lower = std::get<2>(caught[j]);
                    Votes& v = votes[pair_key(upper, lower)];
                    const bool lo = upper < lower;
                    ++(lo ? v.lo_above : v.hi_above);
                    auto& listed = lo ? v.lo_bores : v.hi_bores;
                    if (listed.size() < StratDisagreement::kListed) listed.push_back(b);
                    v.fresh = v.fresh || bores[b].fresh;
                }
        }
    }

    // ---- the order the data settle ----------------------------------------
    // Across blocks every bore agrees: each block enters after all that leads
    // into it (through an entry node) and leaves before all that follows it
    // (through an exit node). Inside a block each voted pair takes its
    // majority; a hint decides a pair the bores disagree on, precedence a
    // tie.
    std::vector<Node> entry(nodes, kNone), exit(nodes, kNone);  // by block
    Node total = nodes;
    for (Node v = 0; v < n; ++v)
        if (in_block(v) && entry[block[v]] == kNone) {
            entry[block[v]] = total++;
            exit[block[v]] = total++;
        }
    for (Node u = 0; u < nodes; ++u)
        for (const Node v : held.successors(u)) {
            if (block[u] == block[v]) continue;  // inside a block: the votes decide
            edges.push_back({in_block(u) ? exit[block[u]] : u, in_block(v) ? entry[block[v]] : v});
        }
    for (Node v = 0; v < n; ++v)
        if (in_block(v)) {
            edges.push_back({entry[block[v]], v});
            edges.push_back({v, exit[block[v]]});
        }
    std::vector<char> hint_used(hints.size(), 0);
    std::vector<std::pair<Node, Node>> hint_ids(hints.size(), {kNone, kNone});
    for (std::size_t h = 0; h < hints.size(); ++h) hint_ids[h] = {id_of(hints[h].above), id_of(hints[h].below)};
    std::vector<std::pair<std::uint64_t, const Votes*>> split;  // the disagreements, with whether hinted
    std::vector<char> split_hinted;
    for (const auto& [key, v] : votes) {
        const Node lo = static_cast<Node>(key >> 32), hi = static_cast<Node>(key & 0xffffffffu);
        bool lo_first = v.lo_above >= v.hi_above;  // a tie: the lower number
        bool hinted = false;
        if (v.lo_above > 0 && v.hi_above > 0) {
            for (std::size_t h = 0; h < hints.size(); ++h) {
                const auto [a, b] = hint_ids[h];
                if (pair_key(a, b) != key || a == b || a == kNone || b == kNone) continue;
                hint_used[h] = 1;
                if (!hinted) lo_first = a == lo;
                hinted = true;
            }
            split.push_back({key, &v});
            split_hinted.push_back(hinted);
        }
        edges.push_back(lo_first ? std::pair{lo, hi} : std::pair{hi, lo});
    }
    const Graph data(total, edges);

    // ---- hints on what the data leave open --------------------------------
    // Each is tested against the data alone: a hint the data contradict,
    // directly or through other names, is skipped.
    std::vector<std::pair<Node, Node>> hinted_edges;
    {
        std::vector<char> seen(total, 0);
        std::vector<Node> stack;
        for (std::size_t h = 0; h < hints.size(); ++h) {
            const auto [above, below] = hint_ids[h];
            if (hint_used[h] || above == kNone || below == kNone || above == below) continue;
            std::fill(seen.begin(), seen.end(), 0);
            stack.assign(1, below);
            seen[below] = 1;
            bool reached = false;
            while (!stack.empty() && !reached) {
                const Node at = stack.back();
                stack.pop_back();
                for (const Node s : data.successors(at)) {
                    if (s == above) reached = true;
                    if (!seen[s]) {
                        seen[s] = 1;
                        stack.push_back(s);
                    }
                }
            }
            if (!reached) hinted_edges.push_back({above, below});
        }
    }
    for (Node u = 0; u < total; ++u)
        for (const Node v : data.successors(u)) edges.push_back({u, v});
    edges.insert(edges.end(), hinted_edges.begin(), hinted_edges.end());
    const Graph all(total, edges);
    edges = {};

    // ---- placing ----------------------------------------------------------
    // The first name (by number) whose predecessors are all placed; helper
    // nodes as soon as theirs are. Where only cycles remain (a majority that
    // runs round, or hints against each other), the first name none of
    // whose predecessors outside its cycle is unplaced goes next.
    const std::vector<Node> cycle = components(all);
    std::vector<std::uint32_t> outer(total, 0), inner(total, 0);
    for (Node u = 0; u < total; ++u)
        for (const Node v : all.successors(u)) ++(cycle[u] == cycle[v] ? inner[v] : outer[v]);
    std::priority_queue<std::uint64_t, std::vector<std::uint64_t>, std::greater<>> ready;  // helpers first
    const auto rank = [&](Node v) { return v < n ? (std::uint64_t{1} << 32) | v : std::uint64_t{v}; };
    std::priority_queue<Node, std::vector<Node>, std::greater<>> open;  // names with no outer predecessor left
    for (Node v = 0; v < total; ++v) {
        if (outer[v] == 0 && inner[v] == 0) ready.push(rank(v));
        if (outer[v] == 0 && v < n) open.push(v);
    }
    std::vector<char> placed(total, 0);
    StratColumn out;
    out.order.reserve(n);
    std::vector<std::size_t> position(n, 0);
    while (out.order.size() < n) {
        Node pick = kNone;
        while (!ready.empty() && pick == kNone) {
            const auto r = ready.top();
            ready.pop();
            const Node v = static_cast<Node>(r & 0xffffffffu);
            if (!placed[v]) pick = v;
        }
        while (pick == kNone) {
            const Node v = open.top();
            open.pop();
            if (!placed[v]) pick = v;
        }
        placed[pick] = 1;
        if (pick < n) {
            position[pick] = out.order.size();
            out.order.push_back(names[pick]);
        }
        for (const Node s : all.successors(pick)) {
            if (placed[s]) continue;
            if (cycle[s] == cycle[pick]) {
                if (inner[s] > 0) --inner[s];
            } else if (outer[s] > 0 && --outer[s] == 0 && s < n) {
                open.push(s);
            }
            if (outer[s] == 0 && inner[s] == 0) ready.push(rank(s));
        }
    }

    // ---- the disagreements, in column order --------------------------------
    for (std::size_t k = 0; k < split.size(); ++k) {
        const auto [key, v] = split[k];
        const Node lo = static_cast<Node>(key >> 32), hi = static_cast<Node>(key & 0xffffffffu);
        const bool lo_first = position[lo] < position[hi];
        StratDisagreement d;
        d.above = names[lo_first ? lo : hi];
        d.below = names[lo_first ? hi : lo];
        d.with_column = lo_first ? v->lo_above : v->hi_above;
        d.against = lo_first ? v->hi_above : v->lo_above;
        d.with_bores = lo_first ? v->lo_bores : v->hi_bores;
        d.against_bores = lo_first ? v->hi_bores : v->lo_bores;
        d.hinted = split_hinted[k];
        d.fresh = v->fresh;
        out.disagreements.push_back(std::move(d));
    }
    std::unordered_map<std::string_view, std::size_t> at;
    for (std::size_t k = 0; k < out.order.size(); ++k) at.emplace(out.order[k], k);
    std::sort(out.disagreements.begin(), out.disagreements.end(),
              [&](const StratDisagreement& x, const StratDisagreement& y) {
                  return std::pair(at[x.above], at[x.below]) < std::pair(at[y.above], at[y.below]);
              });
    return out;
}

}  // namespace

Result<StratColumn> infer_strat_order(std::span<const BorePicks> bores, std::span<const StratHint> hints,
                                      std::span<const std::string> precedence) {
    std::size_t tops = 0;
    return guard_memory([&]() -> Result<StratColumn> { return infer(bores, hints, precedence, tops); },
                        [&] { return memory_error(fmt::format("the stratigraphic order of {} tops", tops)); });
}

}  // namespace wells

}  // namespace vz
