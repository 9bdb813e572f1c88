#include "factory/registered_classes.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "types/enums.hpp"
#include "types/records.hpp"

namespace qirex::factory {

RegisteredClasses g_registered;

namespace {

ModuleError differs(std::string_view name, std::string_view what) {
    std::string message = "qirex.";
    message += name;
    message += " is not the class qirex_factory was built for (";
    message += what;
    message += "): qirex was replaced or tampered with, or comes from another build";
    return ModuleError::lazy(PyExc_ImportError, std::move(message));
}

bool has_text_attribute(PyTypeObject* type, const char* attribute, std::string_view expected) {
    auto text = type_name_text(type, attribute);
    return text && *text == expected;
}

// The class attributes whose names do not begin with "__", in the class dict's order; an
// interrupt while reading them is the error.
Result<std::vector<std::string>> own_attribute_names(PyObject* cls) {
    std::vector<std::string> names;
    PyRef dict = PyRef::steal(PyObject_GetAttrString(cls, "__dict__"));
    if (!dict) return unexpected(fetch_error());
    PyRef keys = PyRef::steal(PyMapping_Keys(dict.get()));
    if (!keys) return unexpected(fetch_error());
    const Py_ssize_t n = PyList_Size(keys.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* key = PyList_GetItem(keys.get(), i);  // borrowed
        Py_ssize_t size = 0;
        const char* text =
            key != nullptr && PyUnicode_Check(key) ? PyUnicode_AsUTF8AndSize(key, &size) : nullptr;
        if (text == nullptr) {
            if (PyErr_Occurred() != nullptr) return unexpected(fetch_error());
            continue;
        }
        std::string name(text, static_cast<std::size_t>(size));
        if (!name.starts_with("__")) names.push_back(std::move(name));
    }
    return names;
}

// Name, flags and instance size: what every class of qirex shares.
Status check_class_object(PyObject* object, std::string_view name, std::size_t basic_size) {
    if (!PyType_Check(object)) return unexpected(differs(name, "not a class"));
    auto* type = reinterpret_cast<PyTypeObject*>(object);
    if (!has_text_attribute(type, "__name__", name) ||
        !has_text_attribute(type, "__module__", "builtins")) {
        if (PyErr_Occurred() != nullptr) return unexpected(fetch_error());
        return unexpected(differs(name, "another name"));
    }
    // qirex's classes are heap classes that cannot be subclassed.
    if ((type->tp_flags & Py_TPFLAGS_BASETYPE) != 0 ||
        (type->tp_flags & Py_TPFLAGS_HEAPTYPE) == 0) {
        return unexpected(differs(name, "other flags"));
    }
    if (static_cast<std::size_t>(type->tp_basicsize) != basic_size || type->tp_itemsize != 0) {
        return unexpected(differs(name, "another instance layout"));
    }
    return {};
}

// The record class's attributes are exactly its fields; on CPython, whose tp_getset is qirex's
// table, in declared order as well.
template <const auto& Table>
Status check_fields(PyObject* cls) {
    constexpr std::size_t kCount = std::remove_cvref_t<decltype(Table)>::kFieldCount;
    const auto expected = std::apply(
        [](const auto&... field) { return std::array<std::string_view, kCount>{field.name...}; },
        Table.fields);
    auto names = own_attribute_names(cls);
    if (!names) return unexpected(std::move(names).error());
    bool same = names->size() == kCount;
    for (const std::string& name : *names) {
        same = same && std::find(expected.begin(), expected.end(), name) != expected.end();
    }
    if constexpr (!kIsPyPy) {
        const PyGetSetDef* getset = reinterpret_cast<PyTypeObject*>(cls)->tp_getset;
        for (std::size_t i = 0; same && i < kCount; ++i) {
            same = getset != nullptr && getset[i].name != nullptr && getset[i].name == expected[i];
        }
        same = same && getset[kCount].name == nullptr;
    }
    if (!same) return unexpected(differs(Table.name, "other fields"));
    return {};
}

// Every member is an instance of the class holding its place in the declared order.
Status check_members(PyObject* cls, EnumId id) {
    const EnumTable& table = enum_table(id);
    for (std::size_t i = 0; i < table.members.size(); ++i) {
        PyRef member = PyRef::steal(PyObject_GetAttrString(cls, table.members[i].data()));
        if (!member) {
            if (!clear_unless_interrupt()) return unexpected(fetch_error());
            return unexpected(differs(table.name, "other members"));
        }
        if (Py_TYPE(member.get()) != reinterpret_cast<PyTypeObject*>(cls) ||
            reinterpret_cast<const EnumObject*>(member.get())->value != i) {
            return unexpected(differs(table.name, "other members"));
        }
    }
    return {};
}

// The attribute `name` of qirex (a new reference), or ImportError when it has none.
PyResult class_attribute(PyObject* qirex, std::string_view name) {
    PyRef cls = PyRef::steal(PyObject_GetAttrString(qirex, name.data()));
    if (!cls) {
        if (!clear_unless_interrupt()) return unexpected(fetch_error());
        return unexpected(differs(name, "missing"));
    }
    return cls;
}

template <const auto& Table>
Status take_record_class(PyObject* qirex, PyTypeObject*& out) {
    auto cls = class_attribute(qirex, Table.name);
    if (!cls) return unexpected(std::move(cls).error());
    if (auto checked =
            check_class_object(cls->get(), Table.name, sizeof(RecordObject<FieldsOf<Table>>));
        !checked) {
        return checked;
    }
    if (auto checked = check_fields<Table>(cls->get()); !checked) return checked;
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
    RegisteredClasses found;
#define QIREX_TAKE_RECORD(Name)                                                    \
    if (auto taken = take_record_class<k##Name##Table>(                            \
            qirex.get(), found.records[static_cast<std::size_t>(RecordId::Name)]); \
        !taken) {                                                                  \
        return taken;                                                              \
    }
    QIREX_RECORDS(QIREX_TAKE_RECORD)
#undef QIREX_TAKE_RECORD
    for (std::size_t i = 0; i < kEnumCount; ++i) {
        const auto id = static_cast<EnumId>(i);
        auto cls = class_attribute(qirex.get(), enum_table(id).name);
        if (!cls) return unexpected(std::move(cls).error());
        if (auto checked = check_class_object(cls->get(), enum_table(id).name, sizeof(EnumObject));
            !checked) {
            return checked;
        }
        if (auto checked = check_members(cls->get(), id); !checked) return checked;
        found.enums[i] = reinterpret_cast<PyTypeObject*>(cls->release());
    }
    adopt_qirex_panic_class(qirex.get());
    // A second initialisation (CPython re-runs it after `del sys.modules[...]`) takes the classes
    // again; the first ones stay alive, as every class of qirex does.
    g_registered = found;
    return {};
}

}  // namespace qirex::factory
