// Depth arguments of one number or many (see depth_arrays.hpp).

#include "depth_arrays.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#include "frame/builders.hpp"
#include "frame/numpy.hpp"
#include "frame/pycall.hpp"

namespace vz::py {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

/// Whether `obj` is taken as many depths: a sequence or an object that
/// exports a buffer, but never a `str` or `bytes` (whose characters are no
/// depths).
bool array_like(PyObject* obj) {
    if (PyUnicode_Check(obj) || PyBytes_Check(obj) || PyByteArray_Check(obj)) return false;
    return PySequence_Check(obj) || PyObject_CheckBuffer(obj);
}

/// A new float64 array of `n` elements, reshaped to `shape` and `extra`
/// more axes; its memory for the caller to fill.
PyResult<numpy::NewArray> shaped(const Depths& d, std::size_t n, std::size_t width) {
    VZ_ASSIGN_OR_RETURN(numpy::NewArray out, width == 1 ? numpy::empty(d.np.get(), "float64", {n})
                                                        : numpy::empty(d.np.get(), "float64", {n, width}));
    if (PyTuple_Size(d.shape.get()) == 1) return out;
    Ref shape = d.shape;
    if (width != 1) {
        VZ_ASSIGN_OR_RETURN(Ref last, py_tuple(width));
        VZ_ASSIGN_OR_RETURN(shape, checked(PySequence_Concat(d.shape.get(), last.get())));
    }
    // The reshaped array is a view of the same memory.
    VZ_ASSIGN_OR_RETURN(out.array, call_method(out.array.get(), "reshape", py_tuple(std::move(shape))));
    return out;
}

}  // namespace

PyResult<Depths> depths_arg(const Args& a, std::string_view name, std::string_view what) {
    Depths d;
    PyObject* obj = a.raw(name);
    if (!obj || !array_like(obj)) {
        VZ_ASSIGN_OR_RETURN(d.scalar, a.get<double>(name));
        return d;
    }
    VZ_ASSIGN_OR_RETURN(d.np, numpy::module(what));
    if (!PyObject_CheckBuffer(obj)) {
        // A sequence is read item by item, as every sequence argument is
        // (whatever length it claims); its answers are one axis.
        VZ_ASSIGN_OR_RETURN(d.values, a.get<std::vector<double>>(name));
        VZ_ASSIGN_OR_RETURN(d.shape, py_tuple(d.values.size()));
        return d;
    }
    // An array keeps its shape; a numpy scalar or a 0-d array is one depth.
    DictBuilder kwargs;
    kwargs.add("dtype", "float64");
    VZ_ASSIGN_OR_RETURN(Ref array,
                        call_method(d.np.get(), "asarray", py_tuple(Ref::borrow(obj)), std::move(kwargs).build()));
    VZ_ASSIGN_OR_RETURN(d.shape, get_attr(array.get(), "shape"));
    if (PyTuple_Size(d.shape.get()) == 0) {
        const double v = PyFloat_AsDouble(array.get());
        if (v == -1.0 && PyErr_Occurred()) return raise_pending();
        d.scalar = v;
        return d;
    }
    VZ_ASSIGN_OR_RETURN(Ref flat, call_method(array.get(), "ravel", py_tuple()));
    if (auto values = buffer_values(flat.get(), 1)) {
        d.values = std::move(*values);
    } else {
        VZ_ASSIGN_OR_RETURN(d.values, from_py<std::vector<double>>(flat.get()));
    }
    return d;
}

PyResult<Ref> depths_array(const Depths& d, std::span<const double> values) {
    VZ_ASSIGN_OR_RETURN(numpy::NewArray out, shaped(d, values.size(), 1));
    if (!values.empty()) std::memcpy(out.data, values.data(), values.size_bytes());
    return std::move(out.array);
}

PyResult<Ref> points_array(const Depths& d, std::span<const Xyz> points) {
    static_assert(sizeof(Xyz) == 3 * sizeof(double));
    VZ_ASSIGN_OR_RETURN(numpy::NewArray out, shaped(d, points.size(), 3));
    if (!points.empty()) std::memcpy(out.data, points.data(), points.size_bytes());
    return std::move(out.array);
}

std::vector<double> tvds_at(const Trajectory* t, std::span<const double> md) {
    std::vector<double> out(md.size(), kNaN);
    if (!t) return out;
    std::vector<Xyz> p(md.size());
    t->positions_at_md(md, p);
    for (std::size_t i = 0; i < md.size(); ++i) out[i] = p[i][2];
    return out;
}

std::vector<Xyz> xyzs_at(const Trajectory* t, std::span<const double> md) {
    std::vector<Xyz> out(md.size(), Xyz{kNaN, kNaN, kNaN});
    if (!t) return out;
    t->positions_at_md(md, out);
    for (Xyz& p : out) p[2] = -p[2];
    return out;
}

std::vector<double> mds_at(const Trajectory* t, std::span<const double> tvd) {
    std::vector<double> out(tvd.size(), kNaN);
    if (t) t->mds_at_tvd(tvd, out);
    return out;
}

}  // namespace vz::py
