#pragma once
/// More argument conversions (see convert.hpp for the conventions): a dict of
/// texts, bytes, a bytes-like buffer read in place, and sequences of optional
/// texts.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frame/convert.hpp"

namespace vz::py {

/// A `dict[str, str]` argument: the entries in the dict's own order.
struct StrDict {
    std::vector<std::pair<std::string, std::string>> entries;
};

/// A `bytes` argument (subclasses of bytes too; bytearray, memoryview and
/// other buffers are refused): its content.
struct Bytes {
    std::vector<std::uint8_t> data;
};

/// A dict (or subclass) whose keys and values are all `str`; a wrong
/// container reads "'{}' object is not an instance of 'dict'", a wrong key
/// or value "'{}' object is not an instance of 'str'".
template <>
struct FromPy<StrDict> {
    static PyResult<StrDict> convert(PyObject* obj);
};
/// `bytes` or a subclass; anything else "'{}' object is not an instance of
/// 'bytes'".
template <>
struct FromPy<Bytes> {
    static PyResult<Bytes> convert(PyObject* obj);
};
/// The content of `bytes` or a subclass, read in place (valid while `obj`
/// lives); anything else "'{}' object is not an instance of 'bytes'".
PyResult<std::span<const std::uint8_t>> bytes_view(PyObject* obj);
/// The content of a bytes-like argument (`bytes`, `bytearray`, a
/// `memoryview`, an `mmap`, any object exporting a contiguous buffer), read
/// in place: the object's export is held while this lives, so its memory
/// neither moves nor goes meanwhile. Anything else "a bytes-like object is
/// required, not '{}'"; a buffer that is not contiguous raises the
/// exporter's error. Made and released with the interpreter lock held.
class ByteBuffer {
public:
    static PyResult<ByteBuffer> of(PyObject* obj);
    std::span<const std::uint8_t> bytes() const;
    /// True when the exporter promises the content never changes (a `bytes`,
    /// a read-only `mmap` or view): then it may be read without the
    /// interpreter lock, no Python code being able to write it meanwhile.
    bool read_only() const;
    /// The export handed on, to be held by what reads the content after
    /// this call returns (a grid read in place): released when the last
    /// copy of the pointer goes, in whichever thread, the interpreter lock
    /// taken for it then.
    std::shared_ptr<const void> keep() &&;

private:
    struct Release {
        void operator()(Py_buffer* view) const;
    };
    std::unique_ptr<Py_buffer, Release> view_;
};
/// A sequence (not a `str` itself) whose items are `str` or None.
template <>
struct FromPy<std::vector<std::optional<std::string>>> {
    static PyResult<std::vector<std::optional<std::string>>> convert(PyObject* obj);
};

/// The value under the str `key` in the dict's own table (a subclass's
/// __missing__ is not consulted); an empty Ref when the key is absent.
PyResult<Ref> dict_lookup(const Dict& d, std::string_view key);

/// bytes from raw content.
PyResult<Ref> to_py(const Bytes& v);

}  // namespace vz::py
