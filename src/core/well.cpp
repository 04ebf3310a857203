/*
 * Forwards well-level reads and top changes to one chosen bore, and answers the per-bore questions
 * about trajectories, logs, contacts and surface crossings. Reads go through accessor_bore, which
 * falls back from one choice to the next and ends in an absent value or an empty list when no bore
 * is found. Top changes first pass guard_multibore and then resolve_bore, so an ambiguous or
 * missing bore comes back as an error before anything is changed. Both routes share default_bore
 * and the ordered bores map, whose main bore is created by make.
 */
#include "core/well.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "foundation/format.hpp"

namespace vz {

namespace {

/// The bores of a well, read only, in bore order.
template <class F>
void for_each_bore(const OrderedMap<std::string, Sidetrack>& bores, F&& f) {
    for (auto it = bores.begin(); it != bores.end(); ++it) f(it->second);
}

// The list holds only the named bores: a well with bores "", "A" and "B" ends its message with
// "(bores: A, B)", and one with just the main bore with "(bores: )".
Error no_bore(const Well& well, std::string_view label) {
    return Error::not_found(fmt::format("well '{}' has no bore '{}' (bores: {})", well.name, label,
                                        fmt::join(well.named_bore_labels(), ", ")));
}

}  // namespace

// ---- Sidetrack: trajectories, positions ------------------------------------

const Trajectory* Sidetrack::active_trajectory() const {
    // The bound check also covers a bore without trajectories, since active = 0 is not below a
    // size of 0.
    if (active < trajectories.size()) return &trajectories[static_cast<std::size_t>(active)];
    return nullptr;
}

Result<const Trajectory*> Sidetrack::push_trajectory(const TrajectorySource& source) {
    // The trajectory is built before the bore is touched: a failure returns here, with
    // trajectories and active as they were.
    VZ_ASSIGN_OR_RETURN(Trajectory t, Trajectory::from_source(source, head[0], head[1], kb));
    trajectories.push_back(std::move(t));
    active = trajectories.size() - 1;
    return &trajectories.back();
}

std::optional<double> Sidetrack::tvd(double md) const {
    if (const Trajectory* t = active_trajectory()) return t->tvd(md);
    return std::nullopt;
}

std::optional<Xyz> Sidetrack::xyz(double md) const {
    if (const Trajectory* t = active_trajectory()) return t->xyz(md);
    return std::nullopt;
}

// ---- Sidetrack: logs and contacts ------------------------------------------

void Sidetrack::push_log(Log log) { logs.push_back(std::move(log)); }

void Sidetrack::remove_logs_named(std::string_view mnemonic) {
    std::erase_if(logs, [&](const Log& l) { return iequals_ascii(l.mnemonic, mnemonic); });
}

std::optional<LogView> Sidetrack::log(std::string_view mnemonic) const {
    // Mnemonics may repeat, and the earliest pushed log wins. A newer log of the same mnemonic
    // stays hidden until remove_logs_named has dropped the older one, so replacing a log means
    // removing first and pushing second.
    for (const Log& l : logs)
        if (iequals_ascii(l.mnemonic, mnemonic)) return l.view();
    return std::nullopt;
}

void Sidetrack::add_contacts(std::vector<DepthPick> rows) {
    contacts.reserve(contacts.size() + rows.size());
    for (auto& r : rows) contacts.push_back(std::move(r));
}

std::optional<DepthPick> Sidetrack::contact(std::string_view name) const {
    for (const DepthPick& c : contacts)
        if (iequals_ascii(c.name, name)) return c;
    return std::nullopt;
}

// ---- Sidetrack: surface crossings ------------------------------------------

Result<void> Sidetrack::check_intersection(const SurfaceIntersection& hit) const {
    // A crossing without bore identity skips this test and is judged by its position alone.
    if (hit.bore && *hit.bore != label) {
        return fail(Error::geometry_mismatch(
            fmt::format("intersection belongs to bore '{}', not '{}'", *hit.bore, label)));
    }
    // A bore without an active trajectory is treated like an md without a position, so both give
    // the out-of-range error.
    const Trajectory* t = active_trajectory();
    const std::optional<Xyz> p = t ? t->position_at_md(hit.md) : std::nullopt;
    if (!p) {
        return fail(
            Error::out_of_range(fmt::format("intersection MD {} is outside bore '{}'", num(hit.md), label)));
    }
    const double dx = (*p)[0] - hit.xyz[0];
    const double dy = (*p)[1] - hit.xyz[1];
    // The trajectory position counts z positive down while the crossing holds an elevation, hence
    // the negation: z = 1500 against an elevation of -1500 gives dz = 0.
    const double dz = -(*p)[2] - hit.xyz[2];
    const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
    const double scale = std::max({std::abs((*p)[0]), std::abs((*p)[1]), std::abs((*p)[2])});
    // The relative part takes over once the largest coordinate exceeds 1000: at 500000 the
    // tolerance is 5e-4, while at 200 the floor of 1e-6 applies.
    const double tolerance = std::max(1e-9 * scale, 1e-6);
    // Written as "not within" so that a NaN difference is refused as well.
    if (!(d <= tolerance)) {
        return fail(Error::geometry_mismatch(fmt::format(
            "intersection XYZ does not match bore '{}' at MD {} (difference {})", label, num(hit.md), num(d))));
    }
    return {};
}

// ---- Well: bores -------------------------------------------------------------

Well Well::make(std::string name, double head_x, double head_y, double kb, std::optional<std::string> crs) {
    Well w;
    w.name = std::move(name);
    w.head = {head_x, head_y};
    w.kb = kb;
    w.crs = std::move(crs);
    // Must follow the head and kb assignments, because new_bore copies them as they stand; called
    // earlier, the main bore would keep zeros.
    w.sidetrack_entry("");
    return w;
}

const Sidetrack* Well::sidetrack(std::string_view label) const {
    auto it = bores.find(std::string(label));
    return it == bores.end() ? nullptr : &it->second;
}

Sidetrack* Well::sidetrack(std::string_view label) {
    auto it = bores.find(std::string(label));
    return it == bores.end() ? nullptr : &it.value();
}

Sidetrack Well::new_bore(std::string_view label) const {
    Sidetrack bore;
    bore.label = std::string(label);
    bore.head = head;
    bore.kb = kb;
    return bore;
}

Sidetrack& Well::sidetrack_entry(std::string_view label) {
    std::string key(label);
    auto it = bores.find(key);
    // Moving key does not disturb new_bore(label), which reads the caller's view and not the moved
    // string.
    if (it == bores.end()) it = bores.emplace(std::move(key), new_bore(label)).first;
    return it.value();
}

bool Well::is_multibore() const {
    int carrying = 0;
    // Counts bores, not trajectories: one bore holding three trajectories adds 1.
    for_each_bore(bores, [&](const Sidetrack& b) { carrying += b.has_trajectory() ? 1 : 0; });
    return carrying >= 2;
}

// The views point into the labels stored in bores, so they must not be kept beyond the well or the
// bores they name.
std::vector<std::string_view> Well::named_bore_labels() const {
    std::vector<std::string_view> out;
    for (auto it = bores.begin(); it != bores.end(); ++it)
        if (!it->second.label.empty()) out.push_back(it->second.label);
    return out;
}

Result<void> Well::set_default_bore(std::string_view label) {
    // The lookup comes before the assignment, so an unknown label leaves the earlier default in
    // place.
    if (sidetrack(label) == nullptr) return fail(no_bore(*this, label));
    default_bore = std::string(label);
    return {};
}

namespace {

/// The only bore carrying a trajectory, or null when none or several do.
template <class WellT>
auto only_positioned_bore(WellT& well) -> decltype(&well.bores.begin()->second) {
    decltype(&well.bores.begin()->second) found = nullptr;
    int carrying = 0;
    for (auto it = well.bores.begin(); it != well.bores.end(); ++it) {
        if (!it->second.has_trajectory()) continue;
        ++carrying;
        found = &it->second;
    }
    // With several carrying bores, found points at the last of them, so the count decides whether
    // it may be returned.
    return carrying == 1 ? found : nullptr;
}

}  // namespace

const Sidetrack* Well::accessor_bore() const {
    if (default_bore) {
        // A default label that has no bore is not an error here; the search goes on with the next
        // choice, unlike in resolve_bore.
        if (const Sidetrack* b = sidetrack(*default_bore)) return b;
    }
    if (const Sidetrack* b = only_positioned_bore(*this)) return b;
    // Reached when no bore or several carry a trajectory. With trajectories on "A" and "B" and no
    // default, reads use the main bore even if it has none.
    return main_bore();
}

Result<Sidetrack*> Well::resolve_bore() {
    // Starts empty, which is the main bore's label, so that bore is taken when neither branch
    // below sets another.
    std::string_view label;
    if (default_bore) {
        label = *default_bore;
    } else if (const Sidetrack* only = only_positioned_bore(std::as_const(*this))) {
        label = only->label;
    }
    // The choice is carried as a label and looked up again to get a writable bore; a default label
    // without a bore fails here instead of falling back.
    Sidetrack* bore = sidetrack(label);
    if (bore == nullptr) return fail(no_bore(*this, label));
    return bore;
}

Result<const Sidetrack*> Well::intersection_bore() const {
    if (is_multibore() && !default_bore) {
        return fail(Error::unsupported(
            fmt::format("well '{}' has multiple bores; select one with sidetrack(...) or set_default_bore(...) "
                        "before this operation",
                        name)));
    }
    // A success can still hold null, when accessor_bore finds not even a main bore.
    return accessor_bore();
}

// ---- Well: reads through the accessor bore -----------------------------------

std::optional<LogView> Well::log(std::string_view mnemonic) const {
    const Sidetrack* b = accessor_bore();
    return b ? b->log(mnemonic) : std::nullopt;
}

const std::vector<DepthPick>& Well::tops() const {
    // A lasting empty list, so that a reference can be returned when there is no bore. Otherwise
    // the caller gets the bore's own vector and sees its later changes.
    static const std::vector<DepthPick> kNone;
    const Sidetrack* b = accessor_bore();
    return b ? b->tops : kNone;
}

const std::vector<DepthPick>& Well::contacts() const {
    static const std::vector<DepthPick> kNone;
    const Sidetrack* b = accessor_bore();
    return b ? b->contacts : kNone;
}

std::optional<DepthPick> Well::contact(std::string_view name_) const {
    const Sidetrack* b = accessor_bore();
    return b ? b->contact(name_) : std::nullopt;
}

std::optional<double> Well::tvd(double md) const {
    const Sidetrack* b = accessor_bore();
    return b ? b->tvd(md) : std::nullopt;
}

std::optional<Xyz> Well::xyz(double md) const {
    const Sidetrack* b = accessor_bore();
    return b ? b->xyz(md) : std::nullopt;
}

std::optional<double> Well::md_at_tvd(double tvd_) const {
    const Sidetrack* b = accessor_bore();
    const Trajectory* t = b ? b->active_trajectory() : nullptr;
    return t ? t->md_at_tvd(tvd_) : std::nullopt;
}

std::optional<Zone> Well::top_interval(std::string_view top_name) const {
    const Sidetrack* b = accessor_bore();
    return b ? b->zone_of_top(top_name) : std::nullopt;
}

// ---- Well: top changes -------------------------------------------------------

namespace {

/// Refuses a well-level top change on a well whose bore is ambiguous.
Result<void> guard_multibore(const Well& well, std::string_view operation) {
    // Needed ahead of resolve_bore, which would not report the ambiguity but settle on the main
    // bore.
    if (well.is_multibore() && !well.default_bore) {
        return fail(Error::unsupported(fmt::format(
            "well '{}' has multiple bores; select a default bore before {}", well.name, operation)));
    }
    return {};
}

/// Refuses a crossing found on another well; a crossing without well
/// identity passes.
Result<void> check_hit_well(const Well& well, const SurfaceIntersection& hit) {
    if (hit.well && *hit.well != well.name) {
        return fail(Error::geometry_mismatch(
            fmt::format("intersection belongs to well '{}', not '{}'", *hit.well, well.name)));
    }
    return {};
}

}  // namespace

Result<void> Well::add_top_md(std::string_view top_name, double md) {
    VZ_TRY(guard_multibore(*this, "add_top"));
    VZ_ASSIGN_OR_RETURN(Sidetrack * bore, resolve_bore());
    return bore->add_top(top_name, md);
}

Result<void> Well::replace_top_md(std::string_view top_name, double md) {
    VZ_TRY(guard_multibore(*this, "replace_top"));
    VZ_ASSIGN_OR_RETURN(Sidetrack * bore, resolve_bore());
    return bore->replace_top(top_name, md);
}

Result<DepthPick> Well::remove_top(std::string_view top_name) {
    VZ_TRY(guard_multibore(*this, "remove_top"));
    VZ_ASSIGN_OR_RETURN(Sidetrack * bore, resolve_bore());
    return bore->remove_top(top_name);
}

Result<void> Well::add_top_hit(std::string_view top_name, const SurfaceIntersection& hit) {
    // The well identity is tested first, so a crossing from another well is reported as such even
    // when the bore is ambiguous too.
    VZ_TRY(check_hit_well(*this, hit));
    VZ_TRY(guard_multibore(*this, "add_top"));
    VZ_ASSIGN_OR_RETURN(Sidetrack * bore, resolve_bore());
    return bore->add_top_hit(top_name, hit);
}

Result<void> Well::replace_top_hit(std::string_view top_name, const SurfaceIntersection& hit) {
    VZ_TRY(check_hit_well(*this, hit));
    VZ_TRY(guard_multibore(*this, "replace_top"));
    VZ_ASSIGN_OR_RETURN(Sidetrack * bore, resolve_bore());
    return bore->replace_top_hit(top_name, hit);
}

void Well::set_strat_order(const std::vector<std::string>& names) {
    // Each bore receives its own copy of the names. A bore created later starts with an empty
    // order, since new_bore sets only label, head and kb.
    for (auto it = bores.begin(); it != bores.end(); ++it) it.value().set_strat_order(names);
}

std::string bore_where(std::string_view well, std::string_view label) {
    return label.empty() ? fmt::format("well '{}'", well) : fmt::format("well '{}' bore '{}'", well, label);
}

}  // namespace vz
