/*
 * Gathers the parts of a Python class and turns them into a heap type through PyType_FromSpec. The
 * builder calls append to vectors and return no error: a docstring that does not parse leaves its
 * message in definition_error_, the chain carries on, and create() fails with it before any type
 * is made. Otherwise create() builds the method table, ends each array with a null entry, makes
 * the type and then sets the class attributes on it.
 */
#include "frame/class_def.hpp"

#include <fmt/format.h>

#include "frame/module_add.hpp"

namespace vz::py {

ClassDef::ClassDef(const char* name, const char* doc, int basicsize, void* dealloc)
    : name_(name), qualified_(fmt::format("{}.{}", kPublicModule, name)), doc_(doc), basicsize_(basicsize) {
    slots_.push_back({Py_tp_dealloc, dealloc});
}

ClassDef& ClassDef::add_method(const char* doc, CallableKind kind, PyCFunction entry, const Signature*& sig_cell,
                               int extra_flags) {
    auto sig = Signature::parse(doc ? doc : "", kind, name_);
    if (!sig) {
        // The first error is kept, so later bad docstrings do not hide it.
        if (definition_error_.empty()) definition_error_ = sig.error();
        return *this;
    }
    // The name is read here, before the next statement moves the signature out of sig.
    method_entries_.push_back({sig->name(), entry, METH_FASTCALL | METH_KEYWORDS | extra_flags, doc});
    sig_cell = new Signature(std::move(*sig));  // read by the entry point for the life of the process
    return *this;
}

void ClassDef::set_constructor(const Signature*& sig_cell, void* entry) {
    auto sig = Signature::parse(doc_ ? doc_ : "", CallableKind::Constructor, name_);
    if (!sig) {
        if (definition_error_.empty()) definition_error_ = sig.error();
        return;
    }
    sig_cell = new Signature(std::move(*sig));
    // Without this flag create() disallows instantiation; a Py_tp_new added through slot() does
    // not set it.
    has_new_ = true;
    slots_.push_back({Py_tp_new, entry});
}

// Keeps just the parsed signature; the caller adds the Py_tp_call slot even when parsing fails,
// which is harmless because create() then stops first.
void ClassDef::set_call_signature(const char* doc, const Signature*& sig_cell) {
    auto sig = Signature::parse(doc ? doc : "", CallableKind::Method, name_);
    if (!sig) {
        if (definition_error_.empty()) definition_error_ = sig.error();
        return;
    }
    sig_cell = new Signature(std::move(*sig));
}

ClassDef& ClassDef::slot(int id, void* fn) {
    slots_.push_back({id, fn});
    return *this;
}

ClassDef& ClassDef::class_attribute(const char* name, PyResult<Ref> (*make)(PyTypeObject*)) {
    attributes_.emplace_back(name, make);
    return *this;
}

PyResult<PyTypeObject*> ClassDef::create() {
    auto failed = [&](PyErr cause) {
        return raise(
            PyErr::runtime_error(fmt::format("An error occurred while initializing class {}", name_))
                .set_cause(std::move(cause)));
    };
    if (!definition_error_.empty()) return failed(PyErr::system_error(definition_error_));

    // These entries borrow the strings in method_entries_, so that vector must not grow
    // afterwards: reallocation would leave the name pointers dangling.
    for (const MethodEntry& m : method_entries_) methods_.push_back({m.name.c_str(), m.fn, m.flags, m.doc});
    std::vector<PyType_Slot> slots = slots_;
    bool has_compare = false, has_hash = false;
    for (const PyType_Slot& s : slots_) {
        has_compare |= s.slot == Py_tp_richcompare;
        has_hash |= s.slot == Py_tp_hash;
    }
    // Comparing without hashing: equal objects could hash differently, so
    // such classes are unhashable rather than hashed by identity.
    if (has_compare && !has_hash) slots.push_back({Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)});
    if (doc_ && *doc_) slots.push_back({Py_tp_doc, const_cast<char*>(doc_)});
    if (!methods_.empty()) {
        // The terminator goes in before data() is taken, since push_back may move the array. Two
        // methods give three entries.
        methods_.push_back({nullptr, nullptr, 0, nullptr});
        slots.push_back({Py_tp_methods, methods_.data()});
    }
    if (!getsets_.empty()) {
        getsets_.push_back({nullptr, nullptr, nullptr, nullptr, nullptr});
        slots.push_back({Py_tp_getset, getsets_.data()});
    }
    slots.push_back({0, nullptr});
    slots_ = std::move(slots);  // the class object keeps pointing at them

    // No Py_TPFLAGS_BASETYPE: the classes are final. No dict or weakref
    // offsets: instances get neither.
    unsigned int flags = Py_TPFLAGS_DEFAULT;
    if (!has_new_) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
    PyType_Spec spec{qualified_.c_str(), basicsize_, 0, flags, slots_.data()};
    PyObject* type = PyType_FromSpec(&spec);
    if (!type) return failed(PyErr::fetch());
    Ref owned = Ref::steal(type);

    for (const auto& [attr, make] : attributes_) {
        // The TypeCell is still empty at this point, so make must use the type passed to it;
        // asking the cell would start a second definition.
        auto value = make(reinterpret_cast<PyTypeObject*>(type));
        if (value && PyObject_SetAttrString(type, attr, value->get()) == 0) continue;
        // A present value means that setting the attribute failed, leaving a Python exception to
        // fetch; otherwise make's own error is the cause.
        PyErr cause = value ? PyErr::fetch() : std::move(value.error());
        return raise(
            PyErr::runtime_error(fmt::format("An error occurred while initializing `{}.{}`", name_, attr))
                .set_cause(std::move(cause)));
    }
    return reinterpret_cast<PyTypeObject*>(owned.release());
}

}  // namespace vz::py
