#pragma once
/// LAS files and headers of the well family: `Sidetrack.save_las` and the
/// `las_header` properties of `Sidetrack` and `Well`.

#include "frame/class_def.hpp"

namespace vz::py {

/// Adds the property `las_header` to the `Well` class (its main bore's).
void add_well_las(ClassDef& def);
/// Adds the property `las_header` and the method `save_las` to the
/// `Sidetrack` class.
void add_sidetrack_las(ClassDef& def);

}  // namespace vz::py
