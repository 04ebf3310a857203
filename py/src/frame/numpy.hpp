#pragma once
/// numpy arrays in and out. numpy is no dependency of the package: it is
/// imported when a member that hands out or takes an array is called, and
/// its absence is an ImportError that says how to install it.
///
/// Arrays go out as new C-ordered arrays that the caller's data is copied
/// into through their buffer (one copy, no Python object per element); they
/// come in through the numeric buffer path of convert.hpp, numpy's own
/// conversion serving what that path leaves out (half floats, foreign byte
/// order, nested lists).

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "frame/py_err.hpp"
#include "frame/ref.hpp"

namespace vz::py::numpy {

/// The numpy module, or ImportError "{what} requires numpy — `pip install
/// numpy`" when it cannot be imported.
PyResult<Ref> module(std::string_view what);

/// A new array of `shape` and `dtype` (a numpy type name: "float64",
/// "uint32") with its memory writable at `data`; the memory belongs to the
/// array and lives as long as it does.
struct NewArray {
    Ref array;
    char* data = nullptr;
};
PyResult<NewArray> empty(PyObject* np, std::string_view dtype, std::initializer_list<std::size_t> shape);

/// A new array of `shape` holding a copy of `items` (which holds exactly the
/// shape's number of elements, each of the dtype's size, in C order).
template <class T>
PyResult<Ref> copy_of(PyObject* np, std::string_view dtype, std::span<const T> items,
                      std::initializer_list<std::size_t> shape) {
    VZ_ASSIGN_OR_RETURN(NewArray out, empty(np, dtype, shape));
    if (!items.empty()) std::memcpy(out.data, items.data(), items.size_bytes());
    return std::move(out.array);
}

/// The numbers of the array-like `values` (a numpy array of any numeric
/// dtype and layout, a masked array, nested sequences) as float64 in C
/// order, for an expected 2-D shape (rows, cols): a masked array's masked
/// elements are NaN. ValueError "{what}: values of shape {shape} do not fit
/// {expected}" for another shape, "{what}: values of dtype {dtype} are not
/// numbers" for any dtype but booleans, integers and floats (strings,
/// objects, complex numbers, dates); numpy's own errors (ragged nested
/// lists) as it raises them.
PyResult<std::vector<double>> float64_values(PyObject* np, PyObject* values, std::size_t rows, std::size_t cols,
                                             std::string_view what, std::string_view expected);

/// The arguments of `__array__(dtype=None, copy=None)`: `array` (a fresh
/// array of the object's numbers) cast to `dtype` when one is given. A copy
/// is always made, so `copy=False` is a ValueError naming `what`.
PyResult<Ref> as_requested(Ref array, PyObject* dtype, PyObject* copy, std::string_view what);

}  // namespace vz::py::numpy
