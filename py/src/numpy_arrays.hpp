#pragma once
/// The numpy doors of the value classes: `to_numpy` on each (and
/// `__array__`, `from_numpy` on `Surface`). Each class definition adds its
/// members with one call; the members live in numpy_arrays.cpp, except
/// `LogView.to_numpy`, which resolves its view as the rest of log_view.cpp
/// does.

#include "frame/class_def.hpp"

namespace vz::py {

void add_surface_numpy(ClassDef& def);             // to_numpy, __array__, from_numpy
void add_structured_surface_numpy(ClassDef& def);  // to_numpy
void add_tri_surface_numpy(ClassDef& def);         // to_numpy
void add_point_set_numpy(ClassDef& def);           // to_numpy

}  // namespace vz::py
