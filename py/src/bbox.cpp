/*
 * Wraps a box of four numbers in a Python class with read-only access to each number and a text
 * form. bbox_type hands out the class object, and new_bbox goes through it first, so a box can be
 * made before anything else has asked for the class.
 */
#include "bbox.hpp"

#include <fmt/format.h>

#include "foundation/format.hpp"
#include "frame/frame.hpp"

namespace vz::py {

namespace {

constexpr const char* kDoc = "An axis-aligned 2-D bounding box (read-only).";

// The member pointer is a template argument, so each getter is its own plain function and needs no
// stored data.
template <double vz::BBox::*Field>
PyResult<double> field(PyObject* self) {
    return payload<vz::BBox>(self).*Field;
}

PyResult<std::string> repr(PyObject* self) {
    const vz::BBox& b = payload<vz::BBox>(self);
    return fmt::format("BBox(xmin={}, ymin={}, xmax={}, ymax={})", num(b.xmin), num(b.ymin), num(b.xmax),
                       num(b.ymax));
}

}  // namespace

PyResult<PyTypeObject*> bbox_type() {
    static TypeCell cell;
    return cell.get([] {
        return ClassDef::of<vz::BBox>("BBox", kDoc)
            .getter<&field<&vz::BBox::xmin>>("xmin", "Smallest x.")
            .getter<&field<&vz::BBox::ymin>>("ymin", "Smallest y.")
            .getter<&field<&vz::BBox::xmax>>("xmax", "Largest x.")
            .getter<&field<&vz::BBox::ymax>>("ymax", "Largest y.")
            .repr<&repr>();
    });
}

PyResult<Ref> new_bbox(vz::BBox box) {
    VZ_ASSIGN_OR_RETURN(PyTypeObject * type, bbox_type());
    return create_instance(type, box);
}

}  // namespace vz::py
