#include "types/class_scheme.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "call_frame.hpp"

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

// ---- Creation.

PyResult build_class(const ClassDefinition& d) {
    // Py_tp_doc, up to four own slots, base, new, dealloc, the terminator.
    std::array<PyType_Slot, 9> slots{};
    std::size_t n = 0;
    auto add = [&](int id, void* pointer) {
        if (pointer != nullptr) slots[n++] = {id, pointer};
    };
    add(Py_tp_doc, const_cast<char*>(d.doc));
    add(Py_tp_repr, reinterpret_cast<void*>(d.repr));
    add(Py_nb_int, reinterpret_cast<void*>(d.as_int));
    add(Py_tp_richcompare, reinterpret_cast<void*>(d.richcompare));
    add(Py_tp_getset, d.getset);
    add(Py_tp_base, &PyBaseObject_Type);
    add(Py_tp_new, reinterpret_cast<void*>(&construct_frame<refuse_construction>));
    add(Py_tp_dealloc, reinterpret_cast<void*>(d.dealloc));

    PyType_Spec spec = {d.spec_name, d.basic_size, 0, Py_TPFLAGS_DEFAULT, slots.data()};
    PyRef type = PyRef::steal(PyType_FromSpec(&spec));
    if (!type) return unexpected(fetch_error());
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

PyResult allocate_instance(PyTypeObject* type) {
    const allocfunc allocate = type->tp_alloc != nullptr ? type->tp_alloc : PyType_GenericAlloc;
    PyObject* instance = allocate(type, 0);
    if (instance == nullptr) return unexpected(fetch_error());
    return PyRef::steal(instance);
}

void free_instance(PyObject* self) noexcept {
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);  // instances of a heap class hold a reference to it
}

}  // namespace qirex
