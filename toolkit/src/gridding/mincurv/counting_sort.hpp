#pragma once
/// A stable sort of items by a small integer key, by counting: linear in the
/// items and the keys' span, where a comparison sort would take n log n.

#include <cstddef>
#include <vector>

namespace vz::gridding::mincurv {

/// `items` sorted stably by key(item), an integer from 0 to `span` - 1.
template <class T, class Key>
void sort_by(std::vector<T>& items, std::size_t span, Key key) {
    std::vector<std::size_t> start(span + 1, 0);
    for (const T& t : items) ++start[key(t) + 1];
    for (std::size_t k = 0; k < span; ++k) start[k + 1] += start[k];
    std::vector<T> out(items.size());
    for (const T& t : items) out[start[key(t)]++] = t;
    items.swap(out);
}

}  // namespace vz::gridding::mincurv
