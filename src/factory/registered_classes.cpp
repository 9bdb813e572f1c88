#include "factory/registered_classes.hpp"

#include <string>
#include <string_view>

namespace qirex::factory {

RegisteredClasses g_registered;

namespace {}  // namespace

bool has_text_attribute(PyTypeObject* type, const char* attribute, std::string_view expected) {
    auto text = type_name_text(type, attribute);
    return text && *text == expected;
}

ModuleError differs(std::string_view name, std::string_view what) {
    std::string message = "qirex.";
    message += name;
    message += " is not the class qirex_factory was built for (";
    message += what;
    message += "): qirex was replaced or tampered with, or comes from another build";
    return ModuleError::lazy(PyExc_ImportError, std::move(message));
}

namespace {

// The attribute `name` of qirex (a new reference), or ImportError when it has none.
PyResult class_attribute(PyObject* qirex, std::string_view name) {
    PyRef cls = PyRef::steal(PyObject_GetAttrString(qirex, name.data()));
    if (!cls) {
        if (!clear_unless_interrupt()) return unexpected(fetch_error());
        return unexpected(differs(name, "missing"));
    }
    return cls;
}

// qirex's class `name`, checked by `check`: a new reference, or ImportError naming the class.
template <class Check>
Status take_class(PyObject* qirex, std::string_view name, Check&& check, PyTypeObject*& out) {
    auto cls = class_attribute(qirex, name);
    if (!cls) return unexpected(std::move(cls).error());
    if (!PyType_Check(cls->get())) return unexpected(differs(name, "not a class"));
    auto* type = reinterpret_cast<PyTypeObject*>(cls->get());
    if (!has_text_attribute(type, "__name__", name) ||
        !has_text_attribute(type, "__module__", "builtins")) {
        if (PyErr_Occurred() != nullptr) return unexpected(fetch_error());
        return unexpected(differs(name, "another name"));
    }
    if (auto checked = check(cls->get()); !checked) return checked;
    out = reinterpret_cast<PyTypeObject*>(cls->release());
    return {};
}

// qirex raises its PanicException for every fault; safe_float faults on every valid call (it is
// not yet implemented). The class that call raises is qirex's own: when it is a BaseException named
// qirex_runtime.PanicException, this shared object raises that class too. When the call raises
// nothing of the kind, this shared object creates a class of the same module and name on first
// need, as it would have.
void adopt_qirex_panic_class(PyObject* qirex) {
    PyRef probe = PyRef::steal(PyObject_GetAttrString(qirex, "safe_float"));
    PyRef result;
    if (probe) result = PyRef::steal(PyObject_CallFunction(probe.get(), "di", 0.0, 0));
    if (result) return;
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyRef t = PyRef::steal(type), v = PyRef::steal(value), tb = PyRef::steal(traceback);
    if (t && PyType_Check(t.get()) &&
        PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(t.get()),
                         reinterpret_cast<PyTypeObject*>(PyExc_BaseException)) &&
        !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(t.get()),
                          reinterpret_cast<PyTypeObject*>(PyExc_Exception)) &&
        has_text_attribute(reinterpret_cast<PyTypeObject*>(t.get()), "__module__",
                           "qirex_runtime") &&
        has_text_attribute(reinterpret_cast<PyTypeObject*>(t.get()), "__name__",
                           "PanicException")) {
        adopt_panic_exception_type(t.get());
    }
    if (PyErr_Occurred() != nullptr) PyErr_Clear();
}

}  // namespace

Status find_registered_classes() {
    PyRef qirex = PyRef::steal(PyImport_ImportModule("qirex"));
    if (!qirex) return unexpected(fetch_error());
    if (!PyModule_Check(qirex.get())) {
        return unexpected(ModuleError::lazy(
            PyExc_ImportError, "qirex is not a module: qirex_factory needs the qirex extension"));
    }
    if (auto ready = prepare_class_checks(qirex.get()); !ready) return ready;
    RegisteredClasses found;
    for (std::size_t i = 0; i < kRecordCount; ++i) {
        const auto id = static_cast<RecordId>(i);
        const auto check = [id](PyObject* cls) { return check_record_class(cls, id); };
        if (auto taken = take_class(qirex.get(), kRecordNames[i], check, found.records[i]);
            !taken) {
            return taken;
        }
    }
    for (std::size_t i = 0; i < kEnumCount; ++i) {
        const auto id = static_cast<EnumId>(i);
        const auto check = [id](PyObject* cls) { return check_enum_class(cls, id); };
        if (auto taken = take_class(qirex.get(), enum_table(id).name, check, found.enums[i]);
            !taken) {
            return taken;
        }
    }
    adopt_qirex_panic_class(qirex.get());
    // A second initialisation (CPython re-runs it after `del sys.modules[...]`) takes the classes
    // again; the first ones stay alive, as every class of qirex does.
    g_registered = found;
    return {};
}

}  // namespace qirex::factory
