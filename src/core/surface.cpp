/*
 * Builds surfaces from a lattice and a value array, edits their attribute lanes and interpolates
 * their primary values. The two make factories and the lane setters compare an array's shape with
 * the lattice before they store it, and failures go back to the caller as Result errors. The lane
 * setters finish their checks before they touch the lane map or the history, so a refused call
 * leaves the surface as it was. Factories start a fresh history, while promoting a lane or
 * resampling extends the source's.
 */
#include "core/surface.hpp"

#include <cmath>
#include <new>

#include <fmt/format.h>

#include "foundation/format.hpp"
#include "gridding/resample.hpp"

namespace vz {

namespace {

/// True when `values` has the lattice's shape (and a consistent length).
bool shape_matches(const GridGeometry& geom, const Grid2& values) {
    std::size_t n = 0;
    // The product is tested for overflow because a wrapped count could equal the array's length:
    // with a 64-bit size, 2^32 columns by 2^32 rows wraps to 0 and would match an empty array.
    return values.ncol() == geom.ncol && values.nrow() == geom.nrow &&
           !__builtin_mul_overflow(values.ncol(), values.nrow(), &n) && n == values.size();
}

Error shape_error(std::string_view context, const GridGeometry& geom, const Grid2& values) {
    return Error::geometry_mismatch(fmt::format("{}: values shape [{}, {}] != grid (ncol={}, nrow={})", context,
                                                values.ncol(), values.nrow(), geom.ncol, geom.nrow));
}

/// A categorical lane holds no finite value with a fractional part.
bool whole_or_nonfinite(const Grid2& values) {
    for (double v : values.values())
        if (std::isfinite(v) && v != std::trunc(v)) return false;
    return true;
}

Error categorical_error(std::string_view name) {
    return Error::parse(fmt::format("categorical attribute '{}' values must be integers or NaN", name));
}

}  // namespace

Result<std::size_t> checked_node_count(const GridGeometry& geom, std::string_view context) {
    // Each axis on its own too: a lattice of no columns and 2^60 rows holds
    // no value, yet every walk over its rows would run for ever.
    std::uint64_t n = 0;
    // Axes within the cap can still multiply past 64 bits, so the overflow test stays needed, and
    // it must come before the last comparison because it fills n. The cap itself is allowed: 2^20
    // columns by 2^17 rows gives exactly 2^37 and passes.
    if (geom.ncol > kMaxGridNodes || geom.nrow > kMaxGridNodes || __builtin_mul_overflow(geom.ncol, geom.nrow, &n) ||
        n > kMaxGridNodes)
        return fail(Error::out_of_range(
            fmt::format("{}: grid (ncol={}, nrow={}) is too large", context, geom.ncol, geom.nrow)));
    return static_cast<std::size_t>(n);
}

std::optional<std::string> lattice_fault(const GridGeometry& geom, const LatticeFieldNames& names) {
    // The order here decides which fault is reported first, and the zero test below picks the
    // increments by their positions 2 and 3.
    const std::pair<std::string_view, double> fields[] = {{names.xori, geom.xori},
                                                          {names.yori, geom.yori},
                                                          {names.xinc, geom.xinc},
                                                          {names.yinc, geom.yinc},
                                                          {names.rotation, geom.rotation_deg}};
    for (const auto& [field, value] : fields)
        if (!std::isfinite(value)) return fmt::format("{} {} is not a finite number", field, num(value));
    // Negative zero compares equal to 0.0, so it is refused as well, while a negative spacing
    // passes.
    for (const auto& [field, value] : {fields[2], fields[3]})
        if (value == 0.0) return fmt::format("{} is 0: the nodes need a nonzero spacing", field);
    return std::nullopt;
}

Result<SurfaceData> SurfaceData::make(const GridGeometry& geom, Grid2 values) {
    if (!shape_matches(geom, values))
        return fail(Error::geometry_mismatch(fmt::format("surface values shape [{}, {}] != grid (ncol={}, nrow={})",
                                                         values.ncol(), values.nrow(), geom.ncol, geom.nrow)));
    // A matching shape does not bound the axes: an empty array of 0 columns by 2^60 rows passes
    // the test above and is refused only here.
    VZ_TRY(checked_node_count(geom, "surface values"));
    return SurfaceData{geom, std::move(values), {}};
}

Result<Surface> Surface::make(const GridGeometry& geom, Grid2 values) {
    if (!shape_matches(geom, values)) return fail(shape_error("Surface::new", geom, values));
    VZ_TRY(checked_node_count(geom, "Surface::new"));
    return Surface{geom, std::move(values), std::nullopt, {}, History::make("surface.new")};
}

// The primary values are taken over as they stand, so the record must already meet the conditions
// that SurfaceData::make checks.
Result<Surface> Surface::import(SurfaceData data) {
    Surface s{data.geom, std::move(data.values), std::nullopt, {}, History::make("surface.import")};
    // The record was passed by value, so its arrays can be moved out. Each lane adds its own
    // history entry: two attributes leave three entries, the import first.
    for (auto it = data.attributes.begin(); it != data.attributes.end(); ++it)
        VZ_TRY(s.set_attr(it->first, std::move(it.value())));
    return s;
}

Result<Surface> Surface::constant(const GridGeometry& geom, double value) {
    VZ_ASSIGN_OR_RETURN(const std::size_t n, checked_node_count(geom, "Surface::constant"));
    std::vector<double> data;
    // A count within the cap can still ask for up to 1 TiB, so a failed allocation is turned into
    // the same error as an oversized lattice instead of escaping as an exception.
    try {
        data.assign(n, value);
    } catch (const std::bad_alloc&) {
        return fail(Error::out_of_range(
            fmt::format("Surface::constant: grid (ncol={}, nrow={}) is too large", geom.ncol, geom.nrow)));
    }
    Grid2 values(static_cast<std::size_t>(geom.ncol), static_cast<std::size_t>(geom.nrow), std::move(data));
    return Surface{geom, std::move(values), std::nullopt, {},
                   History::make(fmt::format("surface.constant(value={})", num(value)))};
}

Result<void> Surface::set_attr(std::string_view name, Grid2 lane_values) {
    if (!shape_matches(geom, lane_values)) return fail(shape_error("Surface::set_attr", geom, lane_values));
    const std::string key(name);
    auto it = attributes.find(key);
    if (it != attributes.end()) {
        // The stored metadata decides whether whole numbers are required, since the caller passes
        // none.
        if (it->second.metadata.kind == AttributeKind::Categorical && !whole_or_nonfinite(lane_values))
            return fail(categorical_error(name));
        it.value().values = std::move(lane_values);
    } else {
        // Building the metadata can fail, so it happens before the map is changed.
        VZ_ASSIGN_OR_RETURN(AttributeMetadata md, AttributeMetadata::for_lane(name));
        attributes.insert({key, AttributeLane{std::move(md), std::move(lane_values)}});
    }
    history.push(fmt::format("surface.set_attr(name={})", name));
    return {};
}

Result<void> Surface::set_attr_with_metadata(std::string_view name, Grid2 lane_values, AttributeMetadata metadata) {
    if (!shape_matches(geom, lane_values))
        return fail(shape_error("Surface::set_attr_with_metadata", geom, lane_values));
    VZ_TRY(metadata.validate());
    if (metadata.id != name)
        return fail(
            Error::parse(fmt::format("attribute metadata id '{}' must match lane name '{}'", metadata.id, name)));
    // The incoming metadata decides here, not that of a lane being replaced, so a replacement may
    // change the lane's kind.
    if (metadata.kind == AttributeKind::Categorical && !whole_or_nonfinite(lane_values))
        return fail(categorical_error(name));
    const std::string key(name);
    // Metadata and values are moved from here on, so checks that read them must stay above.
    AttributeLane lane{std::move(metadata), std::move(lane_values)};
    auto it = attributes.find(key);
    if (it != attributes.end())
        it.value() = std::move(lane);
    else
        attributes.insert({key, std::move(lane)});
    history.push(fmt::format("surface.set_attr_with_metadata(name={})", name));
    return {};
}

std::optional<Surface> Surface::as_attr_surface(std::string_view name) const {
    auto it = attributes.find(std::string(name));
    if (it == attributes.end()) return std::nullopt;
    // The lane's metadata goes along as primary metadata, so a categorical lane is still resampled
    // by nearest node after promotion.
    return Surface{geom, it->second.values, it->second.metadata, {},
                   History::derive(history, fmt::format("surface.as_attr_surface(name={})", name))};
}

// The pointer refers to storage inside this surface and must not outlive it. A later set_attr on
// the same lane replaces the values seen through it.
const Grid2* Surface::attr(std::string_view name) const {
    auto it = attributes.find(std::string(name));
    return it == attributes.end() ? nullptr : &it->second.values;
}

const AttributeMetadata* Surface::attr_metadata(std::string_view name) const {
    auto it = attributes.find(std::string(name));
    return it == attributes.end() ? nullptr : &it->second.metadata;
}

std::vector<std::string_view> Surface::attr_names() const {
    std::vector<std::string_view> names;
    names.reserve(attributes.size());
    // Binding by reference matters: views into a copied key would dangle once the iteration ended.
    for (const auto& [name, lane] : attributes) names.emplace_back(name);
    return names;
}

std::optional<double> Surface::sample(double x, double y) const {
    // A single point is treated as a lattice of one node at (x, y), so sampling and resampling
    // share one kernel.
    const GridGeometry target{x, y, 1.0, 1.0, 1, 1, 0.0, false};
    // The final false asks for bilinear weighting whatever the primary metadata says, unlike
    // resample: halfway between nodes holding 2 and 4 the result is 3, even for categories.
    auto out = gridding::resample(values.values(), values.ncol(), values.nrow(), geom.lattice(), target.lattice(),
                                  false);
    // Kernel errors and undefined results both become an absent value, so the caller cannot tell
    // them apart.
    if (!out || out->size() != 1 || !std::isfinite((*out)[0])) return std::nullopt;
    return (*out)[0];
}

Result<Surface> Surface::resample(const GridGeometry& target) const {
    // The kernel's own source checks (shape, then a degenerate lattice) come
    // first; only a sound source is asked whether the target can be held.
    const bool sound_source = values.ncol() == geom.ncol && values.nrow() == geom.nrow && geom.ncol != 0 &&
                              geom.nrow != 0 && geom.xinc != 0.0 && geom.yinc != 0.0;
    if (sound_source) VZ_TRY(checked_node_count(target, "Surface::resample"));
    // Averaging category codes would invent categories: halfway between 1 and 3 lies 2, which
    // neither node holds.
    const bool nearest = primary_metadata && primary_metadata->kind == AttributeKind::Categorical;
    VZ_ASSIGN_OR_RETURN(std::vector<double> out, gridding::resample(values.values(), values.ncol(), values.nrow(),
                                                                    geom.lattice(), target.lattice(), nearest));
    Grid2 grid(static_cast<std::size_t>(target.ncol), static_cast<std::size_t>(target.nrow), std::move(out));
    return Surface{target, std::move(grid), primary_metadata, {},
                   History::derive(history, fmt::format("surface.resample(ncol={}, nrow={})", target.ncol,
                                                        target.nrow))};
}

}  // namespace vz
