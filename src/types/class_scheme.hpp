// The one scheme by which every class object of the module is made: a PyType_Spec built
// from a ClassDefinition, the refusing constructor, and lazy, once-only creation that fills the
// class attributes after the class exists.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "call_frame.hpp"
#include "module_error.hpp"

namespace qirex {

// Everything that tells one class from another. Static storage: the interpreter keeps pointers
// to `spec_name`, `getset` and `members` for the life of the class.
struct ClassDefinition {
    std::string_view name;  // __name__ and __qualname__: "OrderStatus"
    const char* spec_name;  // "builtins.OrderStatus", so __module__ is "builtins"
    const char* doc;
    int basic_size;  // the object header and the native fields
    // The class's own slots, each left null when the class has none. They go into the
    // PyType_Spec in this order, between Py_tp_doc and Py_tp_base.
    reprfunc repr = nullptr;
    unaryfunc as_int = nullptr;
    richcmpfunc richcompare = nullptr;
    PyGetSetDef* getset = nullptr;
    destructor dealloc = nullptr;
    // Class attributes: all are made, in this order, before any is stored under its name.
    // Names are NUL-terminated (they go to PyObject_SetAttrString).
    std::span<const std::string_view> attribute_names = {};
    PyResult (*make_attribute)(std::size_t index) = nullptr;
};

// The process-wide slot of one class object. Not copyable.
//
// Lifetime: a LazyClass and its class object live for the whole process, and the class object is
// never released. The interpreter keeps pointers into the static ClassDefinition and its arrays,
// every instance holds its class, the module's cache hands the same classes to every import (a
// re-import on CPython, PyPy's snapshot of the module), and the test-support module makes
// instances of exactly these classes. Single-phase initialisation keeps no per-module state
// that could own and release them; the process's end reclaims them.
//
// Locking: every member is read and written with the interpreter's lock (the GIL) held, since
// every caller runs inside a call from the interpreter; no mutex of ours is needed. The lock can
// pass to another thread only inside the calls that run Python code (building the class, making
// an attribute, storing it), so after each of them the state is read again: the first class
// stored wins, and the first thread to store its attributes wins.
class LazyClass {
public:
    explicit constexpr LazyClass(const ClassDefinition& definition) noexcept
        : definition_(definition) {}
    LazyClass(const LazyClass&) = delete;
    LazyClass& operator=(const LazyClass&) = delete;

    // The class object (borrowed, process lifetime), created and filled on first use. A failure
    // is RuntimeError "An error occurred while initializing class <Name>" whose __cause__ is the
    // failing step's error; a fault passes through unchanged. A request made by the thread that
    // is filling the attributes gets the class at once, attributes not yet filled.
    Result<PyTypeObject*> get();
    // The same for native code that is about to make an instance: a creation failure is printed
    // to standard error and becomes the fault "failed to create type object for <Name>".
    Result<PyTypeObject*> get_for_instance();
    // The class object if it has been created, else null. Never creates it.
    PyTypeObject* created() const noexcept { return type_; }
    // The class object once its attributes are stored, else null. Never creates it.
    PyTypeObject* filled() const noexcept { return filled_ ? type_ : nullptr; }

private:
    Status fill_attributes(PyTypeObject* type);

    const ClassDefinition& definition_;
    PyTypeObject* type_ = nullptr;  // set at most once, never released
    bool filled_ = false;           // set at most once, when the attributes are stored
    // The threads inside fill_attributes now: more than one when the GIL passed between threads
    // while each made its attributes.
    std::vector<std::thread::id> filling_threads_;
};

// A new instance of `type` from its allocation function (the generic one if it has none), with
// the native fields still zero.
PyResult allocate_instance(PyTypeObject* type);

// The deallocation every class shares once its fields are released: frees the object through
// tp_free and drops the reference the instance held on its (heap) class.
void free_instance(PyObject* self) noexcept;

}  // namespace qirex
