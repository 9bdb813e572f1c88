#include "types/class_scheme.hpp"

#include <structmember.h>  // PyMemberDef

#include <algorithm>
#include <array>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>

#include "call_frame.hpp"
#include "embedded/pypy/class_attributes.py.hpp"
#include "python_source.hpp"

namespace qirex {

namespace {

// Whatever the arguments: TypeError "No constructor defined for <__name__>".
PyResult refuse_construction(PyTypeObject* type, PyObject* /*args*/, PyObject* /*kwargs*/) {
    auto name = type_name_text(type, "__name__");
    if (!name && PyErr_Occurred() != nullptr) return unexpected(fetch_error());  // an interrupt
    std::string message = "No constructor defined for ";
    message += name.value_or("<unknown>");
    return unexpected(ModuleError::lazy(PyExc_TypeError, std::move(message)));
}

// ---- PyPy only. PyPy lets Python code subclass a class that lacks Py_TPFLAGS_BASETYPE and gives
// the instances of every class a __dict__, so that `member.note = 1` would succeed and change a
// member shared by the whole process. A refusing __init_subclass__ and a refusing tp_setattro
// make both fail as they do on CPython (the empty __dict__ itself stays readable). Neither is
// on the path of a read, and a field read costs the same with them.

PyResult refuse_subclass(PyObject* base) {
    std::string message = "type '";
    message += reinterpret_cast<PyTypeObject*>(base)->tp_name;
    message += "' is not an acceptable base type";
    return unexpected(ModuleError::lazy(PyExc_TypeError, std::move(message)));
}

// Bound to the class itself (self) and wrapped in classmethod: called as
// __init_subclass__(subclass, **kwargs).
PyObject* refuse_subclass_frame(PyObject* self, PyObject* /*args*/, PyObject* /*kwargs*/) noexcept {
    return run_frame([&] { return refuse_subclass(self); });
}

PyMethodDef g_refuse_subclass = {
    "__init_subclass__",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&refuse_subclass_frame)),
    METH_VARARGS | METH_KEYWORDS, nullptr};

// Puts `method`, bound to the class and wrapped by `wrap` (PyClassMethod_New, PyStaticMethod_New),
// into the class dict under its name.
Status add_bound_method(PyObject* type, PyMethodDef& method, PyObject* (*wrap)(PyObject*)) {
    PyRef function = PyRef::steal(PyCFunction_NewEx(&method, type, nullptr));
    if (!function) return unexpected(fetch_error());
    PyRef wrapped = PyRef::steal(wrap(function.get()));
    if (!wrapped) return unexpected(fetch_error());
    if (PyObject_SetAttrString(type, method.ml_name, wrapped.get()) != 0) {
        return unexpected(fetch_error());
    }
    return {};
}

// Calling the class: PyPy reaches tp_new through a C function of its own (tp_new_wrapper), which
// aborts the process, or raises SystemError, when its stack check fires while it converts its
// arguments, before tp_new runs (tests/reliability/pypy_first_crossing/ shows it without qirex).
// A `__new__` in the class dict, a function of ours bound to the class and wrapped in
// staticmethod, is what the call finds instead: it refuses as tp_new does, with RecursionError
// near the end of the stack.
PyObject* refuse_construction_frame(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    return run_frame(
        [&] { return refuse_construction(reinterpret_cast<PyTypeObject*>(self), args, kwargs); });
}

PyMethodDef g_refuse_construction = {
    "__new__",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&refuse_construction_frame)),
    METH_VARARGS | METH_KEYWORDS, nullptr};

// PyPy's object.__setattr__(x, "__class__", C) passes by tp_setattro and gives x another class of
// the module: the interpreter then takes it for a C whose fields may lie past the end of x's
// memory. The module's own code reads the class it made x with and is not misled, but a READONLY
// member of C, which the interpreter reads itself, would be. A READONLY `__class__` member, found
// in the class before object's, refuses the assignment; it reads the object's class.
PyMemberDef* with_class_member(const PyMemberDef* members) {
    std::size_t n = 0;
    while (members != nullptr && members[n].name != nullptr) ++n;
    // Process lifetime, like the class that keeps a pointer to it. Not `new PyMemberDef[n + 2]`,
    // whose length check needs a newer libstdc++ than manylinux2014 has (CXXABI_1.3.8).
    auto* all = static_cast<PyMemberDef*>(::operator new(sizeof(PyMemberDef) * (n + 2)));
    std::uninitialized_fill_n(all, n + 2, PyMemberDef{});
    for (std::size_t i = 0; i < n; ++i) all[i] = members[i];
    all[n] = {"__class__", T_OBJECT, offsetof(PyObject, ob_type), READONLY,
              "The class of the object; it cannot be changed."};
    return all;
}

ModuleError attribute_error(std::initializer_list<std::string_view> parts) {
    std::string message;
    for (std::string_view part : parts) message += part;
    return ModuleError::lazy(PyExc_AttributeError, std::move(message));
}

// Assigning or deleting an attribute fails with the interpreter's messages: a getset field is not
// writable, a member field is read-only, any other name is read-only (the class has it) or
// missing (an object without __dict__).
Status refuse_attribute(PyObject* self, PyObject* name, PyObject* /*value*/) {
    // Only names are compared here: on PyPy 7.3, taking a getset descriptor into C
    // (PyObject_GetAttr on the class, _PyType_Lookup) crashes the interpreter.
    PyTypeObject* type = Py_TYPE(self);
    const std::string attribute = text_of(name);
    for (const PyGetSetDef* field = type->tp_getset; field != nullptr && field->name != nullptr;
         ++field) {
        if (attribute == field->name) {
            return unexpected(attribute_error(
                {"attribute '", attribute, "' of '", type->tp_name, "' objects is not writable"}));
        }
    }
    for (const PyMemberDef* member = type->tp_members; member != nullptr && member->name != nullptr;
         ++member) {
        // `x.__class__ = C` keeps the wording of a class attribute (with_class_member).
        if (attribute == member->name && attribute != "__class__") {
            return unexpected(attribute_error({"readonly attribute"}));
        }
    }
    if (PyObject_HasAttr(reinterpret_cast<PyObject*>(type), name)) {
        return unexpected(attribute_error(
            {"'", type->tp_name, "' object attribute '", attribute, "' is read-only"}));
    }
    return unexpected(
        attribute_error({"'", type->tp_name, "' object has no attribute '", attribute, "'"}));
}

// ---- Creation.

PyResult build_class(const ClassDefinition& d) {
    // Py_tp_doc, up to seven own slots, base, new, dealloc, PyPy's setattro, the terminator.
    std::array<PyType_Slot, 13> slots{};
    std::size_t n = 0;
    auto add = [&](int id, void* pointer) {
        if (pointer != nullptr) slots[n++] = {id, pointer};
    };
    add(Py_tp_doc, const_cast<char*>(d.doc));
    add(Py_tp_repr, reinterpret_cast<void*>(d.repr));
    add(Py_nb_int, reinterpret_cast<void*>(d.as_int));
    add(Py_tp_richcompare, reinterpret_cast<void*>(d.richcompare));
    add(Py_tp_getset, d.getset);
    add(Py_tp_members, kIsPyPy ? with_class_member(d.members) : d.members);
    add(Py_tp_descr_get, reinterpret_cast<void*>(d.descr_get));
    add(Py_tp_descr_set, reinterpret_cast<void*>(d.descr_set));
    add(Py_tp_base, &PyBaseObject_Type);
    add(Py_tp_new, reinterpret_cast<void*>(&construct_frame<refuse_construction>));
    add(Py_tp_dealloc, reinterpret_cast<void*>(d.dealloc));
    if constexpr (kIsPyPy)
        add(Py_tp_setattro, reinterpret_cast<void*>(&setattr_frame<&refuse_attribute>));

    PyType_Spec spec = {d.spec_name, d.basic_size, 0, Py_TPFLAGS_DEFAULT, slots.data()};
    PyRef type = PyRef::steal(PyType_FromSpec(&spec));
    if (!type) return unexpected(fetch_error());
    if constexpr (kIsPyPy) {
        if (auto added = add_bound_method(type.get(), g_refuse_subclass, PyClassMethod_New);
            !added) {
            return unexpected(std::move(added).error());
        }
        if (auto added = add_bound_method(type.get(), g_refuse_construction, PyStaticMethod_New);
            !added) {
            return unexpected(std::move(added).error());
        }
    }
    return type;
}

// RuntimeError `message` with `cause` as its __cause__. A fault is not an exception of the
// interpreter and cannot be a cause: it passes unchanged.
ModuleError wrap_in_runtime_error(std::string message, ModuleError&& cause) {
    if (cause.is_fault()) return std::move(cause);
    PyObject* raised = cause.materialize();
    if (raised == nullptr) return api_call_failed();
    ModuleError error = ModuleError::lazy(PyExc_RuntimeError, std::move(message));
    error.set_cause(raised);
    return error;
}

ModuleError step_failed(std::string_view class_name, std::string_view member, ModuleError&& cause) {
    std::string message = "An error occurred while initializing `";
    message += class_name;
    message += '.';
    message += member;
    message += '`';
    return wrap_in_runtime_error(std::move(message), std::move(cause));
}

ModuleError creation_failed(std::string_view class_name, ModuleError&& cause) {
    std::string message = "An error occurred while initializing class ";
    message += class_name;
    return wrap_in_runtime_error(std::move(message), std::move(cause));
}

// Keeps the current thread in a filling list for its own lifetime.
class FillingMark {
public:
    FillingMark(std::vector<std::thread::id>& threads, std::thread::id self)
        : threads_(threads), self_(self) {
        threads_.push_back(self_);
    }
    ~FillingMark() { threads_.erase(std::find(threads_.begin(), threads_.end(), self_)); }
    FillingMark(const FillingMark&) = delete;
    FillingMark& operator=(const FillingMark&) = delete;

private:
    std::vector<std::thread::id>& threads_;
    std::thread::id self_;
};

}  // namespace

Result<PyTypeObject*> LazyClass::get() {
    if (filled_) return type_;
    if (type_ == nullptr) {
        auto built = build_class(definition_);
        if (!built) return unexpected(creation_failed(definition_.name, std::move(built).error()));
        // Building runs Python code and may let another thread in: the first class stored wins,
        // and a later one is dropped here.
        if (type_ == nullptr) type_ = reinterpret_cast<PyTypeObject*>(built->release());
    }
    PyTypeObject* type = type_;
    const std::thread::id self = std::this_thread::get_id();
    // Making an attribute (an enumeration member) asks for its own class again.
    if (std::find(filling_threads_.begin(), filling_threads_.end(), self) !=
        filling_threads_.end()) {
        return type;
    }
    if (filled_) return type;
    Status filled = [&] {
        FillingMark mark(filling_threads_, self);
        return fill_attributes(type);
    }();
    if (!filled) return unexpected(creation_failed(definition_.name, std::move(filled).error()));
    return type;
}

Status LazyClass::fill_attributes(PyTypeObject* type) {
    const std::span<const std::string_view> names = definition_.attribute_names;
    std::vector<PyRef> made;
    made.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto attribute = definition_.make_attribute(i);
        if (!attribute) {
            return unexpected(
                step_failed(definition_.name, names[i], std::move(attribute).error()));
        }
        made.push_back(std::move(*attribute));
    }
    if (filled_) return {};  // another thread stored its attributes first; ours are dropped
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (PyObject_SetAttrString(reinterpret_cast<PyObject*>(type), names[i].data(),
                                   made[i].get()) != 0) {
            return unexpected(step_failed(definition_.name, "__dict__", fetch_error()));
        }
    }
    filled_ = true;
    return {};
}

Result<PyTypeObject*> LazyClass::get_for_instance() {
    auto type = get();
    if (type) return type;
    ModuleError error = std::move(type).error();
    if (error.is_fault()) return unexpected(std::move(error));
    std::move(error).raise();
    PyErr_PrintEx(0);
    std::string message = "failed to create type object for ";
    message += definition_.name;
    return unexpected(ModuleError::fault(std::move(message)));
}

PyObject* allocate_instance_or_null(PyTypeObject* type) noexcept {
    const allocfunc allocate = type->tp_alloc != nullptr ? type->tp_alloc : PyType_GenericAlloc;
    return allocate(type, 0);
}

PyResult allocate_instance(PyTypeObject* type) {
    PyObject* instance = allocate_instance_or_null(type);
    if (instance == nullptr) return unexpected(fetch_error());
    return PyRef::steal(instance);
}

Result<PyObject*> class_attributes_module() {
    static PyObject* module = nullptr;
    return lasting_source_module(module, "qirex._class_attributes",
                                 embedded::kPypyClassAttributesSource);
}

void free_instance(PyObject* self) noexcept {
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);  // instances of a heap class hold a reference to it
}

}  // namespace qirex
