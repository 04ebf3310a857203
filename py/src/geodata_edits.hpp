#pragma once
/// Renames, deletions, surface replacement and element tags of `GeoData`.

#include <variant>

#include "core/structured_surface.hpp"
#include "core/surface.hpp"
#include "core/tri_surface.hpp"
#include "frame/frame.hpp"

namespace vz::py {

/// An owned copy of a surface of any of the three kinds.
using SurfaceCopy = std::variant<vz::Surface, vz::StructuredMeshSurface, vz::TriSurface>;

/// Classifies `value` (Surface, then StructuredMeshSurface, then TriSurface)
/// and copies the surface behind it; a view is looked up in its own project
/// under shared access taken and given back here, so it may be a view of the
/// very project the caller changes next. Any other object is a TypeError
/// with the text `refusal`.
PyResult<SurfaceCopy> surface_copy_of(PyObject* value, const char* refusal);

/// Adds the four renames, the four deletions, `replace_surface` and
/// `set_element_tags` to the class.
void add_geodata_edits(ClassDef& def);

}  // namespace vz::py
