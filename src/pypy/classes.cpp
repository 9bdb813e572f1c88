// PyPy: qirex's eleven classes, made by src/pypy/classes.py from the tables of src/types/ at the
// first request (the module's registration), and then kept for the life of the process. Built in
// place of src/types/enums.cpp and records.cpp, whose C classes CPython keeps.
#include <cstddef>
#include <optional>
#include <type_traits>

#include "embedded/pypy/classes.py.hpp"
#include "helpers/datetime_interchange.hpp"
#include "py_str.hpp"
#include "pypy/datetimes.hpp"
#include "pypy/functions.hpp"
#include "python_source.hpp"
#include "types/enums.hpp"
#include "types/records.hpp"

namespace qirex {

namespace {

// The namespace of classes.py, also in sys.modules under this name: qirex_factory takes what its
// makers need from there.
constexpr const char* kNamespace = "qirex._classes";

// The enumeration classes and the record classes, each a tuple in registration order; null until
// made.
PyObject* g_enums = nullptr;
PyObject* g_records = nullptr;

PyResult text(std::string_view value) {
    PyRef made = new_str(value);
    if (!made) return unexpected(fetch_error());
    return made;
}

// `made`, or the error of the call that failed to make it.
PyResult checked(PyObject* made) {
    if (made == nullptr) return unexpected(fetch_error());
    return PyRef::steal(made);
}

// A tuple of what `make(i)` gives for i in [0, n).
template <class Make>
PyResult tuple_of(std::size_t n, Make&& make) {
    PyRef tuple = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(n)));
    if (!tuple) return unexpected(fetch_error());
    for (std::size_t i = 0; i < n; ++i) {
        PyResult item = make(i);
        if (!item) return item;
        PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), item->release());
    }
    return tuple;
}

// (name, docstring, member names, member reprs) per enumeration.
PyResult enum_tables() {
    return tuple_of(kEnumCount, [](std::size_t i) -> PyResult {
        const EnumTable& table = kEnumTables[i];
        const auto id = static_cast<EnumId>(i);
        PyRef name = new_str(table.name);
        PyRef doc = new_str(table.doc);
        auto members =
            tuple_of(table.members.size(), [&](std::size_t m) { return text(table.members[m]); });
        auto reprs = tuple_of(table.members.size(), [&](std::size_t m) {
            return text(member_repr(id, static_cast<enum_value_t>(m)));
        });
        if (!name || !doc) return unexpected(fetch_error());
        if (!members) return members;
        if (!reprs) return reprs;
        return checked(PyTuple_Pack(4, name.get(), doc.get(), members->get(), reprs->get()));
    });
}

// What a field of type Value holds, as classes.py names it: a kind, or its enumeration's index.
template <class Value>
PyResult field_kind() {
    if constexpr (std::is_same_v<Value, double>) return text("float64");
    if constexpr (std::is_same_v<Value, std::int64_t>) return text("int64");
    if constexpr (std::is_same_v<Value, std::int32_t>) return text("int32");
    if constexpr (std::is_same_v<Value, Utf8Text>) return text("text");
    if constexpr (std::is_same_v<Value, UtcDateTime>) return text("date");
    if constexpr (requires { Value::kEnum; }) {
        return checked(PyLong_FromLong(static_cast<long>(Value::kEnum)));
    }
}

// (name, docstring, fields) for one record, each field (name, docstring, kind).
template <const auto& Table>
PyResult record_table() {
    PyRef fields = PyRef::steal(
        PyTuple_New(static_cast<Py_ssize_t>(std::remove_cvref_t<decltype(Table)>::kFieldCount)));
    if (!fields) return unexpected(fetch_error());
    Py_ssize_t n = 0;
    std::optional<ModuleError> failure;
    std::apply(
        [&](const auto&... field) {
            const auto add = [&](const auto& f) {
                if (failure) return;
                PyRef name = new_str(f.name);
                PyRef doc = new_str(f.doc);
                auto kind = field_kind<typename std::remove_cvref_t<decltype(f)>::Value>();
                if (!kind) {
                    failure.emplace(std::move(kind).error());
                    return;
                }
                auto entry = name && doc
                                 ? checked(PyTuple_Pack(3, name.get(), doc.get(), kind->get()))
                                 : checked(nullptr);
                if (!entry) {
                    failure.emplace(std::move(entry).error());
                    return;
                }
                PyTuple_SET_ITEM(fields.get(), n++, entry->release());
            };
            (add(field), ...);
        },
        Table.fields);
    if (failure) return unexpected(std::move(*failure));
    PyRef name = new_str(Table.name);
    PyRef doc = new_str(Table.doc);
    if (!name || !doc) return unexpected(fetch_error());
    return checked(PyTuple_Pack(3, name.get(), doc.get(), fields.get()));
}

PyResult record_tables() {
    constexpr PyResult (*kTables[])() = {
#define QIREX_RECORD_TABLE(Name) &record_table<k##Name##Table>,
        QIREX_RECORDS(QIREX_RECORD_TABLE)
#undef QIREX_RECORD_TABLE
    };
    return tuple_of(kRecordCount, [&](std::size_t i) { return kTables[i](); });
}

// Makes every class, once: classes.py run in its namespace, which goes into sys.modules, and its
// install() called with the tables. A failure leaves nothing made, and the next request tries
// again.
Status make_classes() {
    if (g_records != nullptr) return {};
    auto names = pypy::datetime_names();
    if (!names) return unexpected(std::move(names).error());
    auto arguments = argument_names();
    if (!arguments) return unexpected(std::move(arguments).error());
    static PyObject* module = nullptr;
    auto made = lasting_source_module(module, kNamespace, embedded::kPypyClassesSource);
    if (!made) return unexpected(std::move(made).error());
    auto enums = enum_tables();
    if (!enums) return unexpected(std::move(enums).error());
    auto records = record_tables();
    if (!records) return unexpected(std::move(records).error());
    auto classes =
        call_global(*made, "install", {enums->get(), records->get(), *names, *arguments});
    if (!classes) return unexpected(std::move(classes).error());
    if (PyDict_SetItemString(PyImport_GetModuleDict(), kNamespace, *made) != 0) {
        return unexpected(fetch_error());
    }
    if (g_records == nullptr) {  // installing runs Python code, which may let a thread in
        g_enums = new_ref(PyTuple_GET_ITEM(classes->get(), 0));
        g_records = new_ref(PyTuple_GET_ITEM(classes->get(), 1));
    }
    return {};
}

}  // namespace

Result<PyObject*> enum_class_object(EnumId id) {
    if (auto made = make_classes(); !made) return unexpected(std::move(made).error());
    return PyTuple_GET_ITEM(g_enums, static_cast<Py_ssize_t>(id));
}

Result<PyObject*> record_class_object(RecordId id) {
    if (auto made = make_classes(); !made) return unexpected(std::move(made).error());
    return PyTuple_GET_ITEM(g_records, static_cast<Py_ssize_t>(id));
}

}  // namespace qirex
