#include "pypy/functions.hpp"

#include <cstdint>
#include <string>

#include "core/flat_api.hpp"
#include "embedded/pypy/arguments.py.hpp"
#include "embedded/pypy/functions.py.hpp"
#include "helpers/datetime_interchange.hpp"
#include "python_source.hpp"

namespace qirex {

namespace {

struct FlatFunction {
    const char* name;  // as functions.py's install() takes it
    void* address;
};

// The core's entry points that the wrappers call; their C types are spelled out in install().
const FlatFunction kFlatFunctions[] = {
    {"parse", reinterpret_cast<void*>(&qirex_flat_parse)},
    {"format", reinterpret_cast<void*>(&qirex_flat_format)},
    {"from_unix_millis", reinterpret_cast<void*>(&qirex_flat_from_unix_millis)},
    {"now", reinterpret_cast<void*>(&qirex_flat_now)},
    {"now_millis", reinterpret_cast<void*>(&qirex_flat_now_millis)},
};

Status set_item(PyObject* dict, const char* key, PyObject* value) {
    if (PyDict_SetItemString(dict, key, value) != 0) return unexpected(fetch_error());
    return {};
}

}  // namespace

Result<PyObject*> argument_names() {
    static PyObject* names = nullptr;  // process lifetime
    if (names != nullptr) return names;
    auto datetimes = datetime_names();
    if (!datetimes) return unexpected(std::move(datetimes).error());
    auto module = new_source_module("qirex._arguments");
    if (!module) return unexpected(std::move(module).error());
    if (auto ran = run_source(module->get(), embedded::kPypyArgumentsSource); !ran) {
        return unexpected(std::move(ran).error());
    }
    auto made = call_global(module->get(), "install", {*datetimes});
    if (!made) return unexpected(std::move(made).error());
    if (names == nullptr) names = made->release();  // installing may let a thread in
    return names;
}

Status install_pypy_wrappers(PyObject* module, std::span<const PyMethodDef> functions) {
    auto datetimes = datetime_names();
    if (!datetimes) return unexpected(std::move(datetimes).error());
    auto arguments = argument_names();
    if (!arguments) return unexpected(std::move(arguments).error());
    auto glue = new_source_module("qirex._functions");
    if (!glue) return unexpected(std::move(glue).error());
    if (auto ran = run_source(glue->get(), embedded::kPypyFunctionsSource); !ran) {
        return ran;
    }

    PyRef c_functions = PyRef::steal(PyDict_New());
    PyRef addresses = PyRef::steal(PyDict_New());
    if (!c_functions || !addresses) return unexpected(fetch_error());
    for (const PyMethodDef& entry : functions) {
        PyRef function = PyRef::steal(PyObject_GetAttrString(module, entry.ml_name));
        if (!function) return unexpected(fetch_error());
        if (auto s = set_item(c_functions.get(), entry.ml_name, function.get()); !s) return s;
    }
    for (const FlatFunction& flat : kFlatFunctions) {
        PyRef address = PyRef::steal(PyLong_FromVoidPtr(flat.address));
        if (!address) return unexpected(fetch_error());
        if (auto s = set_item(addresses.get(), flat.name, address.get()); !s) return s;
    }

    // truncate_to_day's rule, for the wrapper to apply to packed fields without a call.
    PyRef truncation = PyRef::steal(PyDict_New());
    if (!truncation) return unexpected(fetch_error());
    const struct {
        const char* name;
        std::int64_t value;
    } kTruncation[] = {{"lowest", kTruncatableLowest},
                       {"highest", kTruncatableHighest},
                       {"time_of_day", kPackedTimeOfDayBits}};
    for (const auto& [name, value] : kTruncation) {
        PyRef number = PyRef::steal(PyLong_FromLongLong(value));
        if (!number) return unexpected(fetch_error());
        if (auto s = set_item(truncation.get(), name, number.get()); !s) return s;
    }

    auto wrappers =
        call_global(glue->get(), "install",
                    {c_functions.get(), addresses.get(), *datetimes, truncation.get(), *arguments});
    if (!wrappers) return unexpected(std::move(wrappers).error());
    for (const PyMethodDef& entry : functions) {
        PyObject* wrapper = PyDict_GetItemString(wrappers->get(), entry.ml_name);  // borrowed
        if (wrapper == nullptr) {
            return unexpected(
                ModuleError::fault(std::string("no PyPy wrapper for ") + entry.ml_name));
        }
        if (PyObject_SetAttrString(module, entry.ml_name, wrapper) != 0) {
            return unexpected(fetch_error());
        }
    }
    return {};
}

}  // namespace qirex
