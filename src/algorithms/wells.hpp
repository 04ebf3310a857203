#pragma once
/// The stratigraphic column of a field: one list of top names, shallowest
/// first, inferred from the formation-top picks of every bore and the
/// user's ordering hints ("A < B": A lies above B).
///
/// Each bore holds a name at its shallowest pick (a fault may repeat a
/// formation below; its first pick is where the hole enters it) and so
/// orders every two of its names at different depths. Where all bores that
/// hold two names agree, their order is the column's. Where bores disagree,
/// the names caught in the disagreement (the names that the bores' orders
/// put in a cycle) form a block: nothing outside the block is ordered against
/// what every bore holds, and inside it each pair takes the order most bores
/// hold. A hint decides a pair the bores disagree on, and orders a pair that
/// no bore orders, directly or through other names; it never overrides what
/// every bore holds. Remaining ties (a pair held both ways by as many bores,
/// names no bore relates) go to the name that comes first in `precedence`,
/// then to the name met first.
///
/// Names match ASCII case-insensitively; the column spells each as
/// `precedence` does, else as first met.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/strat.hpp"
#include "core/well.hpp"
#include "foundation/result.hpp"

namespace vz {

namespace wells {

/// The formation-top picks of one bore, viewed (the caller keeps them alive
/// for the call). Picks with a NaN md are left out.
struct BorePicks {
    /// The well's identifier and the bore's label, for the caller's messages.
    std::string_view well;
    std::string_view bore;
    std::span<const DepthPick> picks;
    /// The caller's mark for the bores its operation changed; carried into
    /// each disagreement such a bore takes part in.
    bool fresh = false;
};

/// Two names that some bores hold one way and others the other way.
struct StratDisagreement {
    /// How many bores of each side the lists keep.
    static constexpr std::size_t kListed = 10;
    /// The pair as the column orders it.
    std::string above;
    std::string below;
    /// The bores holding the column's order, and those holding the other.
    std::uint64_t with_column = 0;
    std::uint64_t against = 0;
    /// The first `kListed` bores of each side, as indices into the input,
    /// in input order.
    std::vector<std::size_t> with_bores;
    std::vector<std::size_t> against_bores;
    /// A hint decided the pair.
    bool hinted = false;
    /// A bore marked `fresh` holds one of the two orders.
    bool fresh = false;

    bool operator==(const StratDisagreement&) const = default;
};

/// The inferred column and the pairs the bores disagree on, the latter in
/// column order (by the rank of `above`, then of `below`).
struct StratColumn {
    std::vector<std::string> order;
    std::vector<StratDisagreement> disagreements;

    bool operator==(const StratColumn&) const = default;
};

/// The column of `bores` under `hints` (names as in the picks, matched
/// ASCII case-insensitively; hints naming no pick are skipped), ties going
/// first to the names of `precedence` in its order (the column as it stood:
/// an earlier load's order holds until the bores outvote it), then to the
/// names in the order first met over the bores and their picks. Time and
/// memory grow with the number of picks (and their logarithm), plus, for
/// each bore, the square of its names caught in one disagreement. Fails only
/// when that cannot be held in memory (`OutOfRange` "the stratigraphic order
/// of {} tops does not fit in memory").
Result<StratColumn> infer_strat_order(std::span<const BorePicks> bores, std::span<const StratHint> hints,
                                      std::span<const std::string> precedence = {});

}  // namespace wells

}  // namespace vz
