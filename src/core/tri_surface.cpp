/*
 * Holds one primary value per node of a triangulated shell, plus named attribute lanes of the same
 * length, and turns them into points, display lanes or gridded surfaces. Lane setters check
 * everything before they store anything, so a failed call leaves both lanes and history untouched.
 * Successful edits append to the history, while derived objects start a history that refers back
 * to this one.
 */
#include "core/tri_surface.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "core/surface_convert.hpp"
#include "core/shell/lane_rules.hpp"

namespace vz {

namespace {

// For example, "TriSurface::set_attr: 5 lane values for 6 shell nodes".
Error count_error(std::string_view context, std::size_t values, std::size_t nodes) {
    return Error::geometry_mismatch(fmt::format("{}: {} lane values for {} shell nodes", context, values, nodes));
}

}  // namespace

// The null test must come first because the count test dereferences the shell. The result starts
// with no primary metadata and no attributes.
Result<TriSurface> TriSurface::from_shell(SharedMeshShell shell, std::vector<double> values) {
    if (!shell) return fail(Error::geometry_mismatch("TriSurface::from_shell: no shell"));
    if (values.size() != shell->node_count())
        return fail(count_error("TriSurface::from_shell", values.size(), shell->node_count()));
    return TriSurface{std::move(shell), std::move(values), std::nullopt, {}, History::make("tri_surface.from_shell")};
}

// Overwriting an existing lane keeps its metadata, so the new values must still suit its kind; a
// new name gets metadata derived from the name, which can itself fail.
Result<void> TriSurface::set_attr(std::string_view name, std::vector<double> lane_values) {
    if (lane_values.size() != shell->node_count())
        return fail(count_error("TriSurface::set_attr", lane_values.size(), shell->node_count()));
    if (auto it = attributes.find(std::string(name)); it != attributes.end()) {
        const AttributeMetadata& meta = it->second.metadata;
        // A categorical lane accepts whole numbers and non-finite values: 1, 2, NaN passes, while
        // 1.5 is refused.
        if (meta.kind == AttributeKind::Categorical && !lane_rules::whole_or_nonfinite(lane_values))
            return fail(lane_rules::categorical_error(meta.id));
        it.value().values = std::move(lane_values);
    } else {
        VZ_ASSIGN_OR_RETURN(auto meta, AttributeMetadata::for_lane(name));
        attributes.insert({std::string(name), TriLane{std::move(meta), std::move(lane_values)}});
    }
    history.push(fmt::format("tri_surface.set_attr(name={})", name));
    return {};
}

// Unlike set_attr, this replaces the metadata of an existing lane together with its values, so the
// lane's kind can change.
Result<void> TriSurface::set_attr_with_metadata(std::string_view name, std::vector<double> lane_values,
                                                AttributeMetadata metadata) {
    if (lane_values.size() != shell->node_count())
        return fail(count_error("TriSurface::set_attr_with_metadata", lane_values.size(), shell->node_count()));
    VZ_TRY(metadata.validate());
    // Keeps the lane's key and its metadata id identical, since errors elsewhere report the id
    // while lookups use the key.
    if (metadata.id != name) return fail(lane_rules::id_mismatch_error(metadata.id, name));
    if (metadata.kind == AttributeKind::Categorical && !lane_rules::whole_or_nonfinite(lane_values))
        return fail(lane_rules::categorical_error(metadata.id));
    // Both arguments are moved from here on, so every check that reads them has to stand above.
    TriLane lane{std::move(metadata), std::move(lane_values)};
    if (auto it = attributes.find(std::string(name)); it != attributes.end())
        it.value() = std::move(lane);
    else
        attributes.insert({std::string(name), std::move(lane)});
    history.push(fmt::format("tri_surface.set_attr_with_metadata(name={})", name));
    return {};
}

// The lane's values and metadata become the primary ones of a new surface on the same shell. The
// other attributes are not carried over, and an unknown name gives an absent result.
std::optional<TriSurface> TriSurface::as_attr_surface(std::string_view name) const {
    auto it = attributes.find(std::string(name));
    if (it == attributes.end()) return std::nullopt;
    return TriSurface{shell, it->second.values, it->second.metadata, {},
                      History::derive(history, fmt::format("tri_surface.as_attr_surface(name={})", name))};
}

// The pointer refers into the stored lane, so do not hold it across a later change to the
// attributes.
const AttributeMetadata* TriSurface::attr_metadata(std::string_view name) const {
    auto it = attributes.find(std::string(name));
    return it == attributes.end() ? nullptr : &it->second.metadata;
}

const std::vector<double>* TriSurface::attr(std::string_view name) const {
    auto it = attributes.find(std::string(name));
    return it == attributes.end() ? nullptr : &it->second.values;
}

// The names are views of the stored keys and must not outlive those attribute entries.
std::vector<std::string_view> TriSurface::attr_names() const {
    std::vector<std::string_view> names;
    names.reserve(attributes.size());
    for (const auto& [name, lane] : attributes) names.emplace_back(name);
    return names;
}

BBox TriSurface::bbox() const {
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Starts inverted so that the first real coordinate replaces each bound: x values 3, NaN, 7
    // give 3..7. An axis without any number stays inverted, from inf to -inf.
    BBox b{inf, inf, -inf, -inf};
    // fmin/fmax skip a NaN operand, so each coordinate counts on its own.
    for (const NodeXY& p : shell->nodes()) {
        b.xmin = std::fmin(b.xmin, p[0]);
        b.xmax = std::fmax(b.xmax, p[0]);
        b.ymin = std::fmin(b.ymin, p[1]);
        b.ymax = std::fmax(b.ymax, p[1]);
    }
    return b;
}

Stats TriSurface::stats() const { return Stats::from_values(values); }

std::vector<std::array<double, 3>> TriSurface::points() const {
    const auto& nodes = shell->nodes();
    // The shorter length bounds the loop, so neither list is read past its end. Values are copied
    // as they are, NaN included.
    const std::size_t n = std::min(nodes.size(), values.size());
    std::vector<std::array<double, 3>> out;
    out.reserve(n);
    for (std::size_t k = 0; k < n; ++k) out.push_back({nodes[k][0], nodes[k][1], values[k]});
    return out;
}

PointSet TriSurface::to_points() const {
    PointSet out = PointSet::from_coords(points());
    // Replaces whatever history the new point set came with by one derived from this surface.
    out.history = History::derive(history, "tri_surface.to_points()");
    return out;
}

Result<DisplayLane> TriSurface::display_lane(const std::optional<std::string>& attr_name) const {
    // No name selects the primary values; an unknown name is an error rather than a fall back to
    // them.
    if (!attr_name) return DisplayLane{values, "values"};
    auto it = attributes.find(*attr_name);
    if (it == attributes.end()) return fail(Error::not_found(fmt::format("no attribute layer '{}'", *attr_name)));
    return DisplayLane{it->second.values, *attr_name};
}

// Grids the primary values and every attribute lane onto the target in one call. An error from
// collecting or gridding the lanes ends the call without a partial surface.
Result<Surface> TriSurface::resample(const GridGeometry& target, GriddingMethod method,
                                     std::vector<std::string>* warnings) const {
    const auto& nodes = shell->nodes();
    const auto primary = surface_convert::finite_samples(nodes, values);
    std::vector<std::string> names;
    names.reserve(attributes.size());
    for (const auto& [name, lane] : attributes) names.push_back(name);
    VZ_ASSIGN_OR_RETURN(auto lanes, surface_convert::collect_mesh_lanes(names, *this, nodes));
    VZ_ASSIGN_OR_RETURN(
        auto out, surface_convert::resample_mesh_lanes(primary, primary_metadata, lanes, target, method, warnings));
    out.primary_metadata = primary_metadata;
    out.history = History::derive(history, fmt::format("tri_surface.resample(ncol={}, nrow={}, method={})",
                                                       target.ncol, target.nrow, gridding_method_name(method)));
    return out;
}

}  // namespace vz
