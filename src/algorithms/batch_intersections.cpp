#include "algorithms/batch_intersections.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "core/surface.hpp"
#include "core/trajectory.hpp"
#include "core/well.hpp"
#include "expected_macros.hpp"
#include "foundation/format.hpp"

namespace vz::intersections {
namespace {

/// -1, 0 or 1 for absent-first, byte-wise name order.
int compare_names(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (!a || !b) return static_cast<int>(a.has_value()) - static_cast<int>(b.has_value());
    const int c = a->compare(*b);
    return (c > 0) - (c < 0);
}

/// Below this many positioned bores a batch searches each bore from scratch:
/// a single search indexes only the triangles within its trajectory's reach,
/// which for a few wells costs less than indexing the whole mesh once.
constexpr std::size_t kPrepareFromBores = 4;

/// The crossing search of every bore of one batch. A regular surface's
/// lattice is walked in place with the index kept with the surface; any
/// other surface is turned into one mesh for the whole batch (the surface is
/// only read, so every bore would be given the same mesh anyway), prepared
/// once for many bores and searched from scratch for a few. Every way gives
/// identical crossings and errors.
class BatchSearch {
public:
    /// The surface's mesh error, if its mesh is needed and cannot be built.
    static Result<std::unique_ptr<BatchSearch>> make(const TriangleMeshSource& surface, double tolerance,
                                                     std::size_t bores) {
        auto search = std::unique_ptr<BatchSearch>(new BatchSearch(tolerance));
        if (const Surface* regular = surface.regular_surface()) {
            if (auto index = lattice_index(*regular)) {
                search->regular_ = regular;
                search->index_ = std::move(index);
                return search;
            }
        }
        VZ_ASSIGN_OR_RETURN(search->mesh_, surface.triangle_mesh());
        if (bores >= kPrepareFromBores)
            search->prepared_.emplace(
                PreparedMesh::prepare(search->mesh_.vertices, search->mesh_.triangles, tolerance));
        return search;
    }

    Result<std::vector<Crossing>> operator()(std::span<const double> mds, const Trajectory& trajectory) const {
        if (index_) return intersect_trajectory_with_lattice(mds, trajectory, *regular_, *index_, tolerance_);
        if (!prepared_)
            return intersect_trajectory_with_mesh(mds, trajectory, mesh_.vertices, mesh_.triangles, tolerance_);
        // A mesh that could not be prepared carries the error every search
        // would give.
        if (!*prepared_) return fail(prepared_->error());
        return intersect_trajectory_with_mesh(mds, trajectory, **prepared_);
    }

private:
    explicit BatchSearch(double tolerance) : tolerance_(tolerance) {}

    double tolerance_;
    const Surface* regular_ = nullptr;
    std::shared_ptr<const LatticeCrossingIndex> index_;
    TriangleMesh mesh_;  // the prepared mesh views it, so the search is never moved
    std::optional<Result<PreparedMesh>> prepared_;
};

/// The bore's crossings on its active trajectory, as `Sidetrack::intersections`
/// (all) or `Sidetrack::intersection` (single) give them.
Result<std::vector<SurfaceIntersection>> query_bore(const Sidetrack& bore, const BatchSearch& search, bool all) {
    std::vector<SurfaceIntersection> out;
    const Trajectory* t = bore.active_trajectory();
    if (t == nullptr) return out;
    const std::vector<double> mds = t->mds();
    VZ_ASSIGN_OR_RETURN(const auto found, search(mds, *t));
    out.reserve(found.size());
    for (const auto& c : found) {
        SurfaceIntersection rec;
        rec.md = c.md;
        rec.xyz = {c.x, c.y, c.z};
        out.push_back(std::move(rec));
    }
    if (all) return out;
    VZ_ASSIGN_OR_RETURN(auto single, select_single_crossing(std::move(out)));
    std::vector<SurfaceIntersection> one;
    if (single) one.push_back(std::move(*single));
    return one;
}

std::string failure_reason(const std::string& text) {
    if (text.find("coplanar") != std::string::npos) return "coplanar";
    if (text.find("crosses the surface") != std::string::npos) return "multiple_intersections";
    return "intersection_error";
}

}  // namespace

bool cmp_hits_well_bore_md(const SurfaceIntersection& a, const SurfaceIntersection& b) {
    if (const int c = compare_names(a.well, b.well); c != 0) return c < 0;
    if (const int c = compare_names(a.bore, b.bore); c != 0) return c < 0;
    return total_less(a.md, b.md);
}

Result<WellIntersectionBatch> intersect_wells_with_surface(std::span<const std::reference_wrapper<const Well>> wells,
                                                           const TriangleMeshSource& surface, double tolerance,
                                                           bool all) {
    std::size_t bores = 0;
    for (const Well& well : wells)
        for (const auto& [label, bore] : well.bores) bores += bore.has_trajectory() ? 1 : 0;
    VZ_ASSIGN_OR_RETURN(const auto search_ptr, BatchSearch::make(surface, tolerance, bores));
    const BatchSearch& search = *search_ptr;
    WellIntersectionBatch batch;
    for (const Well& well : wells) {
        bool queried = false;
        // Bores that hold logs or tops without a trajectory (a sidetrack
        // whose survey was not loaded): told beside the well's positioned
        // bores, rather than passed over as if they missed the surface.
        std::vector<WellIntersectionRow> untraced;
        for (const auto& [label, bore] : well.bores) {
            if (!bore.has_trajectory()) {
                if (!bore.logs.empty() || !bore.tops.empty())
                    untraced.push_back({well.name, label, "missing_trajectory", "bore has no trajectory"});
                continue;
            }
            queried = true;
            auto hits = query_bore(bore, search, all);
            if (!hits) {
                std::string text = hits.error().display();
                batch.failed.push_back({well.name, label, failure_reason(text), std::move(text)});
                continue;
            }
            if (hits->empty()) {
                batch.skipped.push_back({well.name, label, "outside_or_no_intersection",
                                         "trajectory does not intersect the finite surface geometry"});
                continue;
            }
            for (auto& h : *hits) batch.hits.push_back(std::move(h).with_identity(well.name, label, std::nullopt));
        }
        if (!queried)
            batch.skipped.push_back({well.name, "", "missing_trajectory", "well has no positioned bore"});
        else
            batch.skipped.insert(batch.skipped.end(), untraced.begin(), untraced.end());
    }
    std::stable_sort(batch.hits.begin(), batch.hits.end(), cmp_hits_well_bore_md);
    return batch;
}

}  // namespace vz::intersections
