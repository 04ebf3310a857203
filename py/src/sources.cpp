/*
 * Builds the payloads of new map and scattered-data objects and passes them to the class
 * factories. An owned object gets the core value itself, moved in; a view gets a stored name and a
 * `GeoData` reference. Nothing here looks that name up, so a missing element shows when the view
 * is used.
 */
#include "sources.hpp"

namespace vz::py {

namespace {

template <class Payload, class T>
Payload owned_payload(T value, std::optional<std::string> name) {
    return Payload{Source<T>::owned(std::move(value)), std::move(name)};
}

// `T` cannot be deduced from the arguments, so callers name it.
template <class Payload, class T>
Payload view_payload(std::string stored_name, Ref geo) {
    // Taken before `stored_name` is moved away on the next line. The full name finds the element;
    // the leaf is for display.
    std::string leaf = name_leaf(stored_name);
    return Payload{Source<T>::in_geo(std::move(stored_name), std::move(geo)), std::move(leaf)};
}

}  // namespace

PyResult<Ref> new_owned_surface(vz::Surface value, std::optional<std::string> name) {
    return new_surface(owned_payload<SurfacePayload>(std::move(value), std::move(name)));
}
PyResult<Ref> new_owned_structured_surface(vz::StructuredMeshSurface value, std::optional<std::string> name) {
    return new_structured_surface(owned_payload<StructuredSurfacePayload>(std::move(value), std::move(name)));
}
PyResult<Ref> new_owned_tri_surface(vz::TriSurface value, std::optional<std::string> name) {
    // `TriSurfacePayload` has no `Source`, so `owned_payload` does not fit. The value is shared as
    // const, and `make_owned` does not apply to it.
    return new_tri_surface(
        TriSurfacePayload{std::move(name), std::make_shared<const vz::TriSurface>(std::move(value))});
}
PyResult<Ref> new_owned_point_set(vz::PointSet value, std::optional<std::string> name) {
    return new_point_set(owned_payload<PointSetPayload>(std::move(value), std::move(name)));
}
PyResult<Ref> new_owned_polygon_set(vz::PolygonSet value, std::optional<std::string> name) {
    return new_polygon_set(owned_payload<PolygonSetPayload>(std::move(value), std::move(name)));
}

PyResult<Ref> new_surface_view(std::string stored_name, Ref geo) {
    return new_surface(view_payload<SurfacePayload, vz::Surface>(std::move(stored_name), std::move(geo)));
}
PyResult<Ref> new_structured_surface_view(std::string stored_name, Ref geo) {
    return new_structured_surface(
        view_payload<StructuredSurfacePayload, vz::StructuredMeshSurface>(std::move(stored_name), std::move(geo)));
}
PyResult<Ref> new_point_set_view(std::string stored_name, Ref geo) {
    return new_point_set(view_payload<PointSetPayload, vz::PointSet>(std::move(stored_name), std::move(geo)));
}
PyResult<Ref> new_polygon_set_view(std::string stored_name, Ref geo) {
    return new_polygon_set(view_payload<PolygonSetPayload, vz::PolygonSet>(std::move(stored_name), std::move(geo)));
}

}  // namespace vz::py
