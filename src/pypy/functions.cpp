#include "pypy/functions.hpp"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "backtrace.hpp"
#include "call_frame.hpp"
#include "conversions.hpp"
#include "core/failure.hpp"
#include "core/flat_api.hpp"
#include "core/packed_datetime.hpp"
#include "embedded/pypy/arguments.py.hpp"
#include "embedded/pypy/functions.py.hpp"
#include "helpers/datetime_interchange.hpp"
#include "helpers/functions.hpp"
#include "helpers/results.hpp"
#include "py_str.hpp"
#include "pypy/datetimes.hpp"
#include "python_source.hpp"

namespace qirex {

namespace {

// 1 when failures carry the native stack (QIREX_BACKTRACE), else 0: read once, as C reads it.
std::int64_t flat_backtrace_enabled() noexcept {
    return backtrace_enabled() ? 1 : 0;
}

struct FlatFunction {
    const char* name;  // as functions.py's install() takes it
    void* address;
};

// The core's entry points that the wrappers call; their C types are spelled out in install().
const FlatFunction kFlatFunctions[] = {
    {"parse", reinterpret_cast<void*>(&qirex_flat_parse)},
    {"parse_fields", reinterpret_cast<void*>(&qirex_flat_parse_fields)},
    {"format", reinterpret_cast<void*>(&qirex_flat_format)},
    {"from_unix_millis", reinterpret_cast<void*>(&qirex_flat_from_unix_millis)},
    {"from_unix_millis_fields", reinterpret_cast<void*>(&qirex_flat_from_unix_millis_fields)},
    {"truncate_to_day", reinterpret_cast<void*>(&qirex_flat_truncate_to_day)},
    {"now", reinterpret_cast<void*>(&qirex_flat_now)},
    {"now_fields", reinterpret_cast<void*>(&qirex_flat_now_fields)},
    {"now_millis", reinterpret_cast<void*>(&qirex_flat_now_millis)},
    {"backtrace_enabled", reinterpret_cast<void*>(&flat_backtrace_enabled)},
};

// ---- What the wrappers leave to C: functions of the C API that take and give no datetime. Each
// takes its arguments by position, as only the wrappers call them, and raises what the C
// function would raise at that step.

// The arguments of a helper: exactly `n` of them.
Status expect_arguments(Py_ssize_t nargs, Py_ssize_t n) {
    if (nargs == n) return {};
    std::string message = "the helper takes ";
    message += std::to_string(n);
    message += " arguments";
    return unexpected(ModuleError::lazy(PyExc_TypeError, std::move(message)));
}

// A parameter's name, as the glue passes it: a str of its own.
Result<std::string_view> parameter_name(PyObject* name) {
    Py_ssize_t size = 0;
    const char* text = PyUnicode_Check(name) ? PyUnicode_AsUTF8AndSize(name, &size) : nullptr;
    if (text == nullptr) return unexpected(ModuleError::fault("a parameter name must be a str"));
    return std::string_view(text, static_cast<std::size_t>(size));
}

// bind_<function>(*args, **kwargs): the arguments bound as the C function binds them, as a tuple
// of one value per parameter, or the binding's TypeError. The wrapper passes each argument's
// position in place of its value, so that no value crosses.
template <class F>
PyObject* binder_frame(PyObject* /*self*/, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames) noexcept {
    constexpr std::size_t N = F::signature.parameters.size();
    return run_frame([&]() -> PyResult {
        auto bound = bind_by_keyword<F>(args, nargs, kwnames);
        if (!bound) return unexpected(std::move(bound).error());
        PyRef slots = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(N)));
        if (!slots) return unexpected(api_call_failed());
        for (std::size_t i = 0; i < N; ++i) {
            PyTuple_SET_ITEM(slots.get(), static_cast<Py_ssize_t>(i), new_ref((*bound)[i]));
        }
        return slots;
    });
}

template <class F>
constexpr PyMethodDef binder(const char* name) {
    return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&binder_frame<F>)),
            METH_FASTCALL | METH_KEYWORDS, nullptr};
}

// A helper of `n` positional arguments: PyResult body(PyObject* const* args).
template <PyResult (*Body)(PyObject* const*), Py_ssize_t N>
PyObject* helper_frame(PyObject* /*self*/, PyObject* const* args, Py_ssize_t nargs) noexcept {
    return run_frame([&]() -> PyResult {
        if (auto s = expect_arguments(nargs, N); !s) return unexpected(std::move(s).error());
        return Body(args);
    });
}

template <PyResult (*Body)(PyObject* const*), Py_ssize_t N>
constexpr PyMethodDef helper(const char* name) {
    return {name,
            reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&helper_frame<Body, N>)),
            METH_FASTCALL, nullptr};
}

// argument_error(parameter, exception): the exception, taken over as the C function takes over a
// failed conversion's exception, through argument_error.
PyResult raise_argument_error(PyObject* const* args) {
    auto parameter = parameter_name(args[0]);
    if (!parameter) return unexpected(std::move(parameter).error());
    PyObject* exception = args[1];
    if (!PyExceptionInstance_Check(exception)) {
        return unexpected(ModuleError::fault("argument_error takes an exception"));
    }
    // Without its traceback, which PyPy gives back with the instance when it is raised: taking
    // it into C would make the C copy of every frame it holds, recursively, which aborts the
    // process near the end of the stack.
    PyErr_Restore(new_ref(reinterpret_cast<PyObject*>(Py_TYPE(exception))), new_ref(exception),
                  nullptr);
    return unexpected(argument_error(*parameter, fetch_error()));
}

// conversion_error(parameter, type, target): the conversion TypeError of an instance of `type`,
// with the argument prefix.
PyResult raise_conversion_error(PyObject* const* args) {
    auto parameter = parameter_name(args[0]);
    if (!parameter) return unexpected(std::move(parameter).error());
    auto target = parameter_name(args[2]);
    if (!target) return unexpected(std::move(target).error());
    if (!PyType_Check(args[1]))
        return unexpected(ModuleError::fault("conversion_error takes a type"));
    return unexpected(argument_error(
        *parameter, conversion_error_of_type(reinterpret_cast<PyTypeObject*>(args[1]), *target)));
}

// to_int64(parameter, object): the argument as a signed 64-bit int, converted as ms_to_date's ts
// and safe_float's decimals are.
PyResult convert_to_int64(PyObject* const* args) {
    auto parameter = parameter_name(args[0]);
    if (!parameter) return unexpected(std::move(parameter).error());
    auto value = for_argument(*parameter, to_int64(args[1]));
    if (!value) return unexpected(std::move(value).error());
    return int_from(*value);
}

// to_double(parameter, object): the argument's float value, converted as safe_float's value is.
PyResult convert_to_double(PyObject* const* args) {
    auto parameter = parameter_name(args[0]);
    if (!parameter) return unexpected(std::move(parameter).error());
    auto value = for_argument(*parameter, to_double(args[1]));
    if (!value) return unexpected(std::move(value).error());
    PyObject* made = PyFloat_FromDouble(*value);
    if (made == nullptr) return unexpected(api_call_failed());
    return PyRef::steal(made);
}

// check_utc(parameter, tzinfo): None when a datetime argument with this tzinfo is in UTC.
PyResult check_utc(PyObject* const* args) {
    auto parameter = parameter_name(args[0]);
    if (!parameter) return unexpected(std::move(parameter).error());
    if (auto s = check_utc_zone(args[1]); !s) {
        return unexpected(argument_error(*parameter, std::move(s).error()));
    }
    return PyRef::borrow(Py_None);
}

// instant_of_fields(parameter, entries): a datetime argument's instant from its fields (see
// instant_of_field_entries), packed as the field reader packs a datetime's fields.
PyResult instant_of_fields(PyObject* const* args) {
    auto parameter = parameter_name(args[0]);
    if (!parameter) return unexpected(std::move(parameter).error());
    auto instant = for_argument(*parameter, pypy::instant_of_field_entries(args[1]));
    if (!instant) return unexpected(std::move(instant).error());
    // Years 1..9999 and up to 1999999 microseconds, which the layout holds.
    return int_from(pack_instant(*instant));
}

// general_failure(code): the RuntimeError of the failure with this flat code, with the native
// stack when that is switched on.
PyResult raise_general_failure(PyObject* const* args) {
    const auto code = PyLong_Check(args[0]) ? int64_of(args[0]) : std::nullopt;
    const std::int64_t index = code ? -2 - *code : -1;
    if (index < 0 || index >= static_cast<std::int64_t>(kFailureCount)) {
        return unexpected(ModuleError::fault("general_failure takes a failure code"));
    }
    return unexpected(failure_error(static_cast<Failure>(index)));
}

// clock_fault(read, tv_sec, tv_nsec, errno): the fault of a clock reading that cannot be used, as
// qirex_flat_now_fields describes it.
PyResult raise_clock_fault(PyObject* const* args) {
    std::int64_t values[4];
    for (int i = 0; i < 4; ++i) {
        const auto value = PyLong_Check(args[i]) ? int64_of(args[i]) : std::nullopt;
        if (!value) return unexpected(ModuleError::fault("clock_fault takes four ints"));
        values[i] = *value;
    }
    timespec reading{};
    reading.tv_sec = values[1];
    reading.tv_nsec = values[2];
    return unexpected(clock_fault(values[0] != 0, reading, static_cast<int>(values[3])));
}

PyMethodDef g_helpers[] = {
    binder<SafeFloat>("bind_safe_float"),
    binder<TruncateToDay>("bind_truncate_to_day"),
    binder<StrToDate>("bind_str_to_date"),
    binder<DateToStr>("bind_date_to_str"),
    binder<MsToDate>("bind_ms_to_date"),
    helper<&raise_argument_error, 2>("argument_error"),
    helper<&raise_conversion_error, 3>("conversion_error"),
    helper<&convert_to_int64, 2>("to_int64"),
    helper<&convert_to_double, 2>("to_double"),
    helper<&check_utc, 2>("check_utc"),
    helper<&instant_of_fields, 2>("instant_of_fields"),
    helper<&raise_general_failure, 1>("general_failure"),
    helper<&raise_clock_fault, 4>("clock_fault"),
};

Status set_item(PyObject* dict, const char* key, PyObject* value) {
    if (PyDict_SetItemString(dict, key, value) != 0) return unexpected(fetch_error());
    return {};
}

// Flat failure code -> (exception class, message): what the wrappers raise for each failure. A
// general failure is raised by the general_failure helper instead when the native stack is on.
PyResult failure_table() {
    PyRef table = PyRef::steal(PyDict_New());
    if (!table) return unexpected(fetch_error());
    for (std::size_t i = 0; i < kFailureCount; ++i) {
        const auto failure = static_cast<Failure>(i);
        PyObject* type = failure_type(failure);
        PyRef code = PyRef::steal(PyLong_FromLongLong(failure_code(failure)));
        PyRef text = new_str(message(failure));
        PyRef entry = PyRef::steal(PyTuple_Pack(2, type, text.get()));
        if (!code || !text || !entry) return unexpected(fetch_error());
        if (PyDict_SetItem(table.get(), code.get(), entry.get()) != 0) {
            return unexpected(fetch_error());
        }
    }
    return table;
}

}  // namespace

Result<PyObject*> argument_names() {
    static PyObject* names = nullptr;  // process lifetime
    if (names != nullptr) return names;
    auto datetimes = pypy::datetime_names();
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

Status finish_pypy_module(PyObject* module, std::span<const PyMethodDef> functions) {
    PyRef empty = new_str("");
    if (!empty || PyObject_SetAttrString(module, "__doc__", empty.get()) != 0) {
        return unexpected(fetch_error());
    }
    auto datetimes = pypy::datetime_names();
    if (!datetimes) return unexpected(std::move(datetimes).error());
    auto arguments = argument_names();
    if (!arguments) return unexpected(std::move(arguments).error());
    auto reader = pypy::datetime_field_reader();
    if (!reader) return unexpected(std::move(reader).error());
    auto glue = new_source_module("qirex._functions");
    if (!glue) return unexpected(std::move(glue).error());
    if (auto ran = run_source(glue->get(), embedded::kPypyFunctionsSource); !ran) {
        return ran;
    }

    PyRef c_functions = PyRef::steal(PyDict_New());
    PyRef addresses = PyRef::steal(PyDict_New());
    PyRef helpers = PyRef::steal(PyDict_New());
    if (!c_functions || !addresses || !helpers) return unexpected(fetch_error());
    if (auto s = set_item(helpers.get(), "read_fields", *reader); !s) return s;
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
    for (PyMethodDef& entry : g_helpers) {
        PyRef function = PyRef::steal(PyCFunction_NewEx(&entry, nullptr, nullptr));
        if (!function) return unexpected(fetch_error());
        if (auto s = set_item(helpers.get(), entry.ml_name, function.get()); !s) return s;
    }
    auto failures = failure_table();
    if (!failures) return unexpected(std::move(failures).error());

    PyRef native = PyRef::steal(PyDict_New());
    if (!native) return unexpected(fetch_error());
    const struct {
        const char* name;
        PyObject* value;
    } kNative[] = {{"functions", c_functions.get()},
                   {"addresses", addresses.get()},
                   {"helpers", helpers.get()},
                   {"failures", failures->get()}};
    for (const auto& [name, value] : kNative) {
        if (auto s = set_item(native.get(), name, value); !s) return s;
    }
    auto wrappers = call_global(glue->get(), "install", {native.get(), *datetimes, *arguments});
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
