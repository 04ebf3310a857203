#pragma once
/// A stable sort of items by a small integer key, by counting: linear in the
/// items and the keys' span, where a comparison sort would take n log n.
/// The items are counted and placed in consecutive shares on the team's
/// threads, each share's items of a key placed after those of the shares
/// before it: a stable order is unique, so the result is the same on any
/// number of threads.

#include <algorithm>
#include <cstddef>
#include <vector>

#include "parallel/team.hpp"

namespace vz::gridding::mincurv {

/// Where each of n items goes when sorted stably by key(k) (k the item's
/// index, the key an integer from 0 to `span` - 1): put(k, at) for each.
template <class Key, class Put>
void counting_places(std::size_t n, std::size_t span, Key key, Put put, parallel::Team& team) {
    // A share is worth a thread where its items outnumber the keys it counts.
    const std::size_t shares = std::clamp<std::size_t>(n / std::max<std::size_t>(span, 1), 1, team.size());
    const std::size_t per = (n + shares - 1) / std::max<std::size_t>(shares, 1);
    // start[s * span + k]: where share s's first item of key k goes.
    std::vector<std::size_t> start(shares * span, 0);
    team.for_each_chunk(shares, 1, [&](std::size_t s, std::size_t) {
        std::size_t* count = &start[s * span];
        for (std::size_t m = s * per, end = std::min(n, m + per); m < end; ++m) ++count[key(m)];
    });
    std::size_t at = 0;
    for (std::size_t k = 0; k < span; ++k)
        for (std::size_t s = 0; s < shares; ++s) {
            const std::size_t c = start[s * span + k];
            start[s * span + k] = at;
            at += c;
        }
    team.for_each_chunk(shares, 1, [&](std::size_t s, std::size_t) {
        std::size_t* next = &start[s * span];
        for (std::size_t m = s * per, end = std::min(n, m + per); m < end; ++m) put(m, next[key(m)]++);
    });
}

/// `items` sorted stably by key(item), an integer from 0 to `span` - 1. The
/// sorted items are written into a vector of items' own type, whose every
/// element is written: one that leaves its elements unset (`FillVector`)
/// is not zeroed first.
template <class Items, class Key>
void sort_by(Items& items, std::size_t span, Key key, parallel::Team& team) {
    Items out(items.size());
    counting_places(
        items.size(), span, [&](std::size_t m) { return key(items[m]); },
        [&](std::size_t m, std::size_t at) { out[at] = items[m]; }, team);
    items.swap(out);
}

/// The indices 0 to n - 1 sorted stably by key(k), into `order` (sized to n).
template <class Order, class Key>
void order_by(std::size_t n, std::size_t span, Key key, Order& order, parallel::Team& team) {
    order.resize(n);
    counting_places(
        n, span, key, [&](std::size_t m, std::size_t at) { order[at] = typename Order::value_type(m); }, team);
}

}  // namespace vz::gridding::mincurv
