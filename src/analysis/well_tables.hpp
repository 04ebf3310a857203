#pragma once
/// Zone tables: one log curve summarised per formation zone and per bore,
/// optionally net-conditioned, in a tidy form or an aggregate form that opens
/// every zone with a row pooling all its bores.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/interpret.hpp"
#include "core/well.hpp"
#include "foundation/statistics.hpp"

namespace vz {

/// Net conditioning of a zone table: the conditioning curves and cutoffs.
struct NetConditioning {
    std::string phi;
    std::string sw;
    Cutoffs cutoffs;
    std::optional<std::string> vsh;
};

/// The core result of a zone table. Row r is zone[r], bore[r] and
/// stats[s][r] for every statistic s (in the requested name order); NaN marks
/// an undefined value. `zone_order` is present in the tidy form (the zones
/// with rows, in first-met order) and absent in the aggregate form.
struct ZoneTable {
    std::vector<std::string> zone;
    std::vector<std::string> bore;
    std::vector<std::vector<double>> stats;
    std::optional<std::vector<std::string>> zone_order;

    bool is_aggregate() const { return !zone_order.has_value(); }
};

namespace well_tables {

/// One bore of a zone table: the label written into its rows, the bore, and
/// the identifier of the well holding it (for messages).
struct BoreRow {
    std::string label;
    const Sidetrack* bore = nullptr;
    std::string well;
};

/// Per zone × bore statistics of `curve`. `stat_names` are among "mean",
/// "sum", "count", "min", "max", "std", "p10", "p50", "p90", "samples",
/// "gross", "net", "logged" and "ntg" (the caller rejects others). A zone
/// filter keeps the zones whose ASCII-lowered name is in the lowered
/// filter. A zone's samples and the md span each stands for inside it are
/// `zone_samples`: cut at the zone's top and base, so a zone's spans never
/// exceed its thickness, and a zone the curve covers has a sample even
/// where it lies between two. With `weighted`, each sample weighs its span;
/// net conditioning keeps the net samples with those same spans, so a net
/// bed between removed ones counts only its own thickness. "logged" is the
/// sum of the spans of the samples with a value, "net" of those of them
/// that pass the cutoffs (all of them without conditioning), "ntg" net over
/// logged (0 where no sample is net); a zone without the curve has NaN for
/// each. The aggregate form's pooled rows use the same weights; their
/// "gross", "net" and "logged" are the means of the zone's cells (NaN cells
/// left out), their "ntg" the sum of the cells' net over the sum of their
/// logged. Zones are grouped ASCII case-insensitively, each under the
/// spelling first met. Bores without trajectories give no rows; empty cells
/// are dropped unless `include_empty`. `aggregate` gives the aggregate form.
/// Never fails.
ZoneTable zone_table(std::span<const BoreRow> bores, std::string_view curve, std::span<const std::string> stat_names,
                     const std::optional<std::vector<std::string>>& zone_filter, bool include_empty, bool aggregate,
                     bool weighted, const std::optional<NetConditioning>& net);

/// The zone order re-ranked by a stratigraphic column (shallow to deep):
/// zones the column names (ASCII case-insensitively) come first, in column
/// order; the others follow in their given order. Never fails.
std::vector<std::string> order_by_column(std::span<const std::string> zones, std::span<const std::string> column);

/// A table ordered by a stratigraphic column: the tidy form's zone order
/// (its rows stay bore by bore), or the aggregate form's per-zone row blocks
/// (each still opened by its pooled row), by `order_by_column`; a zone the
/// column names takes the column's spelling. Never fails.
void order_table_by_column(ZoneTable& table, std::span<const std::string> column);

/// One field of `stats` by name ("count" and "samples" both give the count);
/// NaN for any other name, "gross" included.
double stat_by_name(const Stats& stats, std::string_view name);

/// Thickness weights of samples at the given mds (in order): the half-span
/// to each neighbour, the full span to the only neighbour at either end. A
/// lone sample has no neighbour here to take a span from: NaN.
std::vector<double> thickness_weights(std::span<const double> md);

/// The weights of the samples of one zone [`top`, `base`), the `count`
/// samples from index `first` of a curve whose mds are `curve_md`: each
/// sample stands for the span half-way to its neighbours, cut at the zone's
/// top and base. The first and last sample of the zone reach its top and
/// base where the curve goes on beyond them; where the curve ends inside the
/// zone, its end sample stands for half its step beyond itself (a curve of
/// one sample for the whole zone). So the weights add up to the zone's
/// thickness wherever the curve covers the zone, and never to more. The
/// weights are lengths in the curve's md unit.
std::vector<double> zone_weights(std::span<const double> curve_md, std::size_t first, std::size_t count, double top,
                                 double base);

/// The samples of a curve one zone [`top`, `base`) holds, as a run of
/// indices into `curve_md` with the span each stands for inside the zone.
struct ZoneSamples {
    std::size_t first = 0;
    std::vector<double> spans;  // one per sample from `first`
};

/// The samples of the zone [`top`, `base`) of a curve whose mds are
/// `curve_md`: those within it (with `deepest`, the bore's deepest zone,
/// also one at its base, the bore's deepest sample), weighed by
/// `zone_weights`; in a zone of some thickness that lies between two
/// samples and so holds none, the two whose spans, half-way to each
/// neighbour, reach into it, each weighing the part it covers (a sample
/// whose span does not reach it left out). A zone beyond the curve's ends
/// holds none. Never fails.
ZoneSamples zone_samples(std::span<const double> curve_md, double top, double base, bool deepest);

}  // namespace well_tables
}  // namespace vz
