#include "types/reductions.hpp"

#include <array>
#include <cstddef>
#include <tuple>
#include <type_traits>

#include "call_frame.hpp"
#include "embedded/types/reductions.py.hpp"
#include "py_str.hpp"
#include "python_source.hpp"
#include "types/record_tables.hpp"

namespace qirex {

namespace {

template <class Value>
inline constexpr bool kIsEnumField = false;
template <EnumId E>
inline constexpr bool kIsEnumField<EnumValue<E>> = true;

template <const auto& Table>
inline constexpr auto kFieldNames =
    std::apply([](const auto&... field) { return std::array{field.name...}; }, Table.fields);

template <const auto& Table>
inline constexpr auto kIsEnumFields = std::apply(
    [](const auto&... field) {
        return std::array{kIsEnumField<typename std::remove_cvref_t<decltype(field)>::Value>...};
    },
    Table.fields);

// (the field names in declared order, the names of the enumeration fields) of a record table,
// as reductions.py's install() takes them.
template <const auto& Table>
PyResult field_names() {
    PyRef all = PyRef::steal(PyList_New(0));
    PyRef enums = PyRef::steal(PyList_New(0));
    if (!all || !enums) return unexpected(fetch_error());
    for (std::size_t i = 0; i < kFieldNames<Table>.size(); ++i) {
        PyRef name = new_ascii_str(kFieldNames<Table>[i]);
        if (!name || PyList_Append(all.get(), name.get()) != 0 ||
            (kIsEnumFields<Table>[i] && PyList_Append(enums.get(), name.get()) != 0)) {
            return unexpected(fetch_error());
        }
    }
    PyRef all_tuple = PyRef::steal(PyList_AsTuple(all.get()));
    PyRef enums_tuple = PyRef::steal(PyList_AsTuple(enums.get()));
    if (!all_tuple || !enums_tuple) return unexpected(fetch_error());
    PyRef pair = PyRef::steal(PyTuple_Pack(2, all_tuple.get(), enums_tuple.get()));
    if (!pair) return unexpected(fetch_error());
    return pair;
}

struct RecordFields {
    std::string_view name;
    PyResult (*names)();
};

constexpr RecordFields kRecordFields[] = {
#define QIREX_RECORD_FIELDS(Name) {k##Name##Table.name, &field_names<k##Name##Table>},
    QIREX_RECORDS(QIREX_RECORD_FIELDS)
#undef QIREX_RECORD_FIELDS
};

// The module of reductions.py once its reductions are registered: process lifetime.
PyObject* g_reductions = nullptr;

// Runs reductions.py and registers its reductions for the classes of `module`, once; the module
// it ran in.
Result<PyObject*> installed_reductions(PyObject* module) {
    if (g_reductions != nullptr) return g_reductions;
    PyRef records = PyRef::steal(PyDict_New());
    if (!records) return unexpected(fetch_error());
    for (const RecordFields& record : kRecordFields) {
        PyRef name = new_ascii_str(record.name);
        if (!name) return unexpected(fetch_error());
        auto names = record.names();
        if (!names) return unexpected(std::move(names).error());
        if (PyDict_SetItem(records.get(), name.get(), names->get()) != 0) {
            return unexpected(fetch_error());
        }
    }
    auto reductions = new_source_module("qirex._reductions");
    if (!reductions) return unexpected(std::move(reductions).error());
    if (auto ran = run_source(reductions->get(), embedded::kTypesReductionsSource); !ran) {
        return unexpected(std::move(ran).error());
    }
    auto installed = call_global(reductions->get(), "install", {module, records.get()});
    if (!installed) return unexpected(std::move(installed).error());
    // Another thread may have installed them meanwhile: both registered alike, the last stays.
    if (g_reductions == nullptr) g_reductions = reductions->release();
    return g_reductions;
}

// CPython: the reduction of every class until the first pickle or copy, bound to the module. Its
// first call registers reductions.py's in its place, so that the source is compiled then and not
// at import (CPython's first compile in a process costs more than the whole import did); this and
// any later call (a pickler that copied copyreg's table before, as multiprocessing's does) hand
// the object to them.
PyObject* first_reduction(PyObject* module, PyObject* object) noexcept {
    return run_frame([&]() -> PyResult {
        auto reductions = installed_reductions(module);
        if (!reductions) return unexpected(std::move(reductions).error());
        return call_global(*reductions, "reduce", {object});
    });
}

PyMethodDef g_first_reduction = {"reduce", &first_reduction, METH_O, nullptr};

// Registers `reduction` with copyreg for every class among the names of `module`'s __all__.
Status register_with_copyreg(PyObject* module, PyObject* reduction) {
    PyRef copyreg = PyRef::steal(PyImport_ImportModule("copyreg"));
    if (!copyreg) return unexpected(fetch_error());
    PyRef all = PyRef::steal(PyObject_GetAttrString(module, "__all__"));
    if (!all) return unexpected(fetch_error());
    PyRef names = PyRef::steal(PySequence_Fast(all.get(), "__all__ must be a sequence"));
    if (!names) return unexpected(fetch_error());
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(names.get()); ++i) {
        PyRef value =
            PyRef::steal(PyObject_GetAttr(module, PySequence_Fast_GET_ITEM(names.get(), i)));
        if (!value) return unexpected(fetch_error());
        if (!PyType_Check(value.get())) continue;
        PyRef done = PyRef::steal(
            PyObject_CallMethod(copyreg.get(), "pickle", "OO", value.get(), reduction));
        if (!done) return unexpected(fetch_error());
    }
    return {};
}

}  // namespace

Status register_reductions(PyObject* module) {
    if constexpr (kIsPyPy) {
        // PyPy: reductions.py's from the start. A reduction of C's would cost a crossing into C
        // and back per object, for the rest of a pickle that began before the first one ran.
        auto reductions = installed_reductions(module);
        if (!reductions) return unexpected(std::move(reductions).error());
        return {};
    }
    PyRef reduction = PyRef::steal(PyCFunction_New(&g_first_reduction, module));
    if (!reduction) return unexpected(fetch_error());
    return register_with_copyreg(module, reduction.get());
}

}  // namespace qirex
