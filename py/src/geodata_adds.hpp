#pragma once
/// Storing computed elements in a `GeoData` project: `add_surface`,
/// `add_points` and `add_polygons`.

#include "frame/frame.hpp"

namespace vz::py {

/// Adds `add_surface`, `add_points` and `add_polygons` to the class.
void add_geodata_adds(ClassDef& def);

}  // namespace vz::py
