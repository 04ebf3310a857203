// Storing elements made in memory (computed, converted, gridded, unpickled)
// in the project under a new name. The value is copied first — it may be a
// view of this very project, looked up under shared access given back at
// once — then the project is taken exclusively for the store, and the
// project's own view of the stored element comes back as a loader hands it
// out: a view for regular and structured surfaces, point sets and polygon
// sets, a detached copy for a triangulated surface.

#include "geodata_adds.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "geodata.hpp"
#include "geodata_edits.hpp"
#include "sources.hpp"

namespace vz::py {

namespace {

PyResult<Ref> add_surface(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(std::string name, a.get<std::string>("name"));
    PyObject* value = a.raw("surface");  // required: the binding has checked it is given
    VZ_ASSIGN_OR_RETURN(SurfaceCopy copy,
                        surface_copy_of(value, "add_surface surface must be Surface, StructuredMeshSurface, or "
                                               "TriSurface"));
    std::shared_ptr<const vz::TriSurface> tri;  // what a triangulated surface is handed back as
    {
        VZ_ASSIGN_OR_RETURN(auto geo, project_exclusive(self));
        vz::GeoData& project = geo->project;
        Result<void> stored = std::visit(
            [&](auto& surface) -> Result<void> {
                using T = std::decay_t<decltype(surface)>;
                if constexpr (std::is_same_v<T, vz::Surface>) {
                    VZ_TRY(project.add_surface(name, std::move(surface)));
                } else if constexpr (std::is_same_v<T, vz::StructuredMeshSurface>) {
                    VZ_TRY(project.add_structured_surface(name, std::move(surface)));
                } else {
                    VZ_ASSIGN_OR_RETURN(const vz::TriSurface* kept, project.add_tri_surface(name, std::move(surface)));
                    tri = std::make_shared<const vz::TriSurface>(*kept);
                }
                return {};
            },
            copy);
        VZ_TRY(from_core(std::move(stored)));
    }
    if (tri) return new_tri_surface(TriSurfacePayload{name_leaf(name), std::move(tri)});
    if (std::holds_alternative<vz::Surface>(copy)) return new_surface_view(std::move(name), Ref::borrow(self));
    return new_structured_surface_view(std::move(name), Ref::borrow(self));
}

/// `add_points` and `add_polygons`: the value parameter `Param` of class P
/// over core values T, stored by `Add`, handed back by `View`.
template <class P, auto TypeFn, const char* Param, class T,
          Result<const T*> (vz::GeoData::*Add)(std::string_view, T), PyResult<Ref> (*View)(std::string, Ref)>
PyResult<Ref> add_element(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(std::string name, a.get<std::string>("name"));
    T copy;
    {
        VZ_ASSIGN_OR_RETURN(auto value, (a.get<ObjectOf<P, TypeFn>>(Param)));
        VZ_ASSIGN_OR_RETURN(copy, owned_copy(value->source));
    }
    {
        VZ_ASSIGN_OR_RETURN(auto geo, project_exclusive(self));
        VZ_TRY(from_core((geo->project.*Add)(name, std::move(copy))));
    }
    return View(std::move(name), Ref::borrow(self));
}

constexpr char kPoints[] = "points";
constexpr char kPolygons[] = "polygons";

}  // namespace

void add_geodata_adds(ClassDef& def) {
    def.method<&add_surface>(
           "add_surface($self, name, surface)\n--\n\n"
           "Store a copy of `surface` (regular, structured or triangulated: gridded,\n"
           "computed or converted in memory) under the new name `name` and return the\n"
           "project's view of it, as `load_surface` does. A name a surface already\n"
           "bears is refused; `replace_surface` writes a changed surface back under it.")
        .method<&add_element<PointSetPayload, &point_set_type, kPoints, vz::PointSet, &vz::GeoData::add_points,
                             &new_point_set_view>>(
            "add_points($self, name, points)\n--\n\n"
            "Store a copy of the `PointSet` `points` under the new name `name` and\n"
            "return the project's view of it. A name a point set already bears is\n"
            "refused; `delete_points` or `rename_points` frees it.")
        .method<&add_element<PolygonSetPayload, &polygon_set_type, kPolygons, vz::PolygonSet,
                             &vz::GeoData::add_polygons, &new_polygon_set_view>>(
            "add_polygons($self, name, polygons)\n--\n\n"
            "Store a copy of the `PolygonSet` `polygons` under the new name `name` and\n"
            "return the project's view of it. A name a polygon set already bears is\n"
            "refused; `delete_polygons` or `rename_polygons` frees it.");
}

}  // namespace vz::py
