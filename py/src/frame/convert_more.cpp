/*
 * Converts Python arguments to C++ values, and looks up dict entries and makes bytes for the way
 * back. The converters defined here return a PyResult, so the first bad item ends the conversion
 * with its exception and no partial result. Bytes copies what bytes_view reads in place, while
 * ByteBuffer owns a buffer export that ends in Release, whether the object is destroyed or passes
 * the export on through keep().
 */
#include "frame/convert_more.hpp"

#include <fmt/format.h>

namespace vz::py {

PyResult<StrDict> FromPy<StrDict>::convert(PyObject* obj) {
    if (!PyDict_Check(obj)) return raise(not_instance(obj, "dict"));
    StrDict out;
    out.entries.reserve(static_cast<std::size_t>(PyDict_Size(obj)));
    // PyDict_Next walks the dict's own table in insertion order; the text
    // conversions below run no Python code, so the dict cannot change under
    // the walk.
    Py_ssize_t pos = 0;
    PyObject *key = nullptr, *value = nullptr;
    while (PyDict_Next(obj, &pos, &key, &value)) {
        VZ_ASSIGN_OR_RETURN(std::string k, from_py<std::string>(key));
        VZ_ASSIGN_OR_RETURN(std::string v, from_py<std::string>(value));
        out.entries.emplace_back(std::move(k), std::move(v));
    }
    return out;
}

PyResult<Bytes> FromPy<Bytes>::convert(PyObject* obj) {
    VZ_ASSIGN_OR_RETURN(auto view, bytes_view(obj));
    // Copied, so the result no longer depends on obj staying alive, as the view does.
    return Bytes{std::vector<std::uint8_t>(view.begin(), view.end())};
}

PyResult<std::span<const std::uint8_t>> bytes_view(PyObject* obj) {
    if (!PyBytes_Check(obj)) return raise(not_instance(obj, "bytes"));
    char* data = nullptr;
    Py_ssize_t size = 0;
    // With a size pointer given, content holding NUL bytes is accepted; with a null one the call
    // would refuse it.
    if (PyBytes_AsStringAndSize(obj, &data, &size) < 0) return raise_pending();
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size));
}

PyResult<ByteBuffer> ByteBuffer::of(PyObject* obj) {
    if (!PyObject_CheckBuffer(obj)) {
        return raise(PyErr::type_error(fmt::format("a bytes-like object is required, not '{}'", type_name(obj))));
    }
    ByteBuffer out;
    // On the heap, so the Py_buffer the exporter filled keeps its address when the ByteBuffer
    // moves.
    out.view_.reset(new Py_buffer{});
    // On failure nothing is exported (the view's object is left null).
    if (PyObject_GetBuffer(obj, out.view_.get(), PyBUF_SIMPLE) < 0) return raise_pending();
    return out;
}

std::span<const std::uint8_t> ByteBuffer::bytes() const {
    return {static_cast<const std::uint8_t*>(view_->buf), static_cast<std::size_t>(view_->len)};
}

bool ByteBuffer::read_only() const { return view_->readonly != 0; }

std::shared_ptr<const void> ByteBuffer::keep() && {
    // release() leaves view_ null, so bytes() and read_only() must not be called after this.
    return std::shared_ptr<Py_buffer>(view_.release(), [](Py_buffer* view) {
        const PyGILState_STATE lock = PyGILState_Ensure();
        Release{}(view);
        PyGILState_Release(lock);
    });
}

void ByteBuffer::Release::operator()(Py_buffer* view) const {
    // obj is null after a failed export, and then only the struct is freed.
    if (view->obj) PyBuffer_Release(view);
    delete view;
}

PyResult<std::vector<std::optional<std::string>>> FromPy<std::vector<std::optional<std::string>>>::convert(
    PyObject* obj) {
    return sequence_of<std::optional<std::string>>(obj);
}

PyResult<Ref> dict_lookup(const Dict& d, std::string_view key) {
    VZ_ASSIGN_OR_RETURN(Ref k, to_py(key));
    PyObject* v = PyDict_GetItemWithError(d.obj.get(), k.get());
    if (!v) {
        // Null without an exception means the key is absent; with one, the lookup itself failed.
        if (PyErr_Occurred()) return raise_pending();
        return Ref();
    }
    // Borrowed from the dict: held, since converting it may run Python code
    // that changes the dict.
    return Ref::borrow(v);
}

PyResult<Ref> to_py(const Bytes& v) {
    return checked(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(v.data.data()),
                                             static_cast<Py_ssize_t>(v.data.size())));
}

}  // namespace vz::py
