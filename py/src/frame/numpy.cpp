#include "frame/numpy.hpp"

#include <fmt/format.h>

#include "frame/builders.hpp"
#include "frame/convert.hpp"
#include "frame/pycall.hpp"

namespace vz::py::numpy {

namespace {

/// `str(obj)`.
PyResult<std::string> text_of(PyObject* obj) {
    VZ_ASSIGN_OR_RETURN(Ref s, checked(PyObject_Str(obj)));
    return from_py<std::string>(s.get());
}

/// True when `shape` is the tuple (rows, cols).
bool is_shape(PyObject* shape, std::size_t rows, std::size_t cols) {
    if (!PyTuple_Check(shape) || PyTuple_Size(shape) != 2) return false;
    const std::size_t want[] = {rows, cols};
    for (Py_ssize_t k = 0; k < 2; ++k) {
        const unsigned long long v = PyLong_AsUnsignedLongLong(PyTuple_GetItem(shape, k));
        if (PyErr_Occurred()) {
            PyErr_Clear();
            return false;
        }
        if (v != want[k]) return false;
    }
    return true;
}

}  // namespace

PyResult<Ref> module(std::string_view what) {
    auto np = import_module("numpy");
    if (!np) return raise(PyErr::new_err(PyExc_ImportError, fmt::format("{} requires numpy \xe2\x80\x94 `pip install numpy`", what)));
    return np;
}

PyResult<NewArray> empty(PyObject* np, std::string_view dtype, std::initializer_list<std::size_t> shape) {
    std::vector<PyResult<Ref>> dims;
    for (const std::size_t n : shape) dims.push_back(to_py(static_cast<std::uint64_t>(n)));
    VZ_ASSIGN_OR_RETURN(Ref array, call_method(np, "empty", py_tuple(tuple_of(std::move(dims)), dtype)));
    Py_buffer view{};
    if (PyObject_GetBuffer(array.get(), &view, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS) < 0) return raise_pending();
    // The array owns its memory and nothing else holds it: the address stays
    // good while the array lives.
    char* data = static_cast<char*>(view.buf);
    PyBuffer_Release(&view);
    return NewArray{std::move(array), data};
}

PyResult<std::vector<double>> float64_values(PyObject* np, PyObject* values, std::size_t rows, std::size_t cols,
                                             std::string_view what, std::string_view expected) {
    VZ_ASSIGN_OR_RETURN(Ref ma, get_attr(np, "ma"));
    VZ_ASSIGN_OR_RETURN(Ref masked_test, call_method(ma.get(), "isMaskedArray", py_tuple(Ref::borrow(values))));
    const int masked = PyObject_IsTrue(masked_test.get());
    if (masked < 0) return raise_pending();
    // The numbers as numpy holds them (a masked array's data under its mask).
    VZ_ASSIGN_OR_RETURN(Ref array, masked ? call_method(ma.get(), "getdata", py_tuple(Ref::borrow(values)))
                                          : call_method(np, "asarray", py_tuple(Ref::borrow(values))));
    VZ_ASSIGN_OR_RETURN(Ref dtype, get_attr(array.get(), "dtype"));
    VZ_ASSIGN_OR_RETURN(Ref kind_obj, get_attr(dtype.get(), "kind"));
    // Booleans, signed and unsigned integers and floats are numbers; complex
    // numbers, strings, objects and dates are not.
    const bool numeric = PyUnicode_Check(kind_obj.get()) &&
                         (PyUnicode_CompareWithASCIIString(kind_obj.get(), "b") == 0 ||
                          PyUnicode_CompareWithASCIIString(kind_obj.get(), "i") == 0 ||
                          PyUnicode_CompareWithASCIIString(kind_obj.get(), "u") == 0 ||
                          PyUnicode_CompareWithASCIIString(kind_obj.get(), "f") == 0);
    if (!numeric) {
        VZ_ASSIGN_OR_RETURN(std::string name, text_of(dtype.get()));
        return raise(PyErr::value_error(fmt::format("{}: values of dtype {} are not numbers", what, name)));
    }
    VZ_ASSIGN_OR_RETURN(Ref shape, get_attr(array.get(), "shape"));
    if (!is_shape(shape.get(), rows, cols)) {
        VZ_ASSIGN_OR_RETURN(std::string got, text_of(shape.get()));
        return raise(PyErr::value_error(fmt::format("{}: values of shape {} do not fit {}", what, got, expected)));
    }
    if (masked) {
        // Masked nodes are undefined: numpy fills them with NaN in a float64
        // copy, which the buffer path then reads.
        VZ_ASSIGN_OR_RETURN(Ref as_float, call_method(values, "astype", py_tuple("float64")));
        VZ_ASSIGN_OR_RETURN(array, call_method(ma.get(), "filled", py_tuple(std::move(as_float), Py_NAN)));
    }
    if (auto out = buffer_values(array.get(), 2)) return std::move(*out);
    // Element types the buffer path leaves out (half floats, foreign byte
    // order): numpy converts them.
    VZ_ASSIGN_OR_RETURN(Ref converted, call_method(array.get(), "astype", py_tuple("float64")));
    if (auto out = buffer_values(converted.get(), 2)) return std::move(*out);
    return raise(PyErr::system_error(fmt::format("{}: numpy gave no readable float64 array", what)));
}

PyResult<Ref> as_requested(Ref array, PyObject* dtype, PyObject* copy, std::string_view what) {
    if (copy && copy != Py_None) {
        const int wants = PyObject_IsTrue(copy);
        if (wants < 0) return raise_pending();
        if (wants == 0)
            return raise(PyErr::value_error(fmt::format(
                "{} keeps its values in its own memory: an array of them is always a copy (copy=False cannot be "
                "honoured)",
                what)));
    }
    if (!dtype || dtype == Py_None) return array;
    return call_method(array.get(), "astype", py_tuple(Ref::borrow(dtype)));
}

}  // namespace vz::py::numpy
