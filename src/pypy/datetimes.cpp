#include "pypy/datetimes.hpp"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

#include "conversions.hpp"
#include "core/packed_datetime.hpp"
#include "embedded/pypy/datetimes.py.hpp"
#include "helpers/datetime_interchange.hpp"
#include "helpers/results.hpp"
#include "py_str.hpp"
#include "python_source.hpp"

namespace qirex::pypy {

namespace {

// What set_up_datetimes took: process lifetime, read-only afterwards.
struct Datetimes {
    PyObject* names;        // what datetimes.py's install() gave (a dict)
    PyObject* read_fields;  // its read_fields
    PyObject* warn;         // warnings.warn
    PyObject* tzinfo_name;  // interned "tzinfo"
};

Datetimes g_datetimes{};  // g_datetimes.names != nullptr once set up

constexpr const char* kFieldNames[7] = {"year",   "month",  "day",        "hour",
                                        "minute", "second", "microsecond"};

// Field i as read_fields gave it: an int (bool and other subclasses included) within int64, read
// by its own value. Anything else is a TypeError naming the field and the type of the value
// ("datetime field 'year' must be an int, not 'str'"), which gains the argument prefix; an int
// beyond int64 is an out-of-range value, as for every other field value outside its range.
// `value` is the int, or null with `type` the type of a value that is not an int.
Result<std::int64_t> field_value(int i, PyObject* value, PyTypeObject* type) {
    if (value == nullptr) {
        std::string message = "datetime field '";
        message += kFieldNames[i];
        message += "' must be an int, not '";
        message += type_name_text(type, "__qualname__").value_or("<unknown>");
        message += "'";
        if (PyErr_Occurred() != nullptr) return unexpected(fetch_error());  // an interrupt
        return unexpected(ModuleError::lazy(PyExc_TypeError, std::move(message)));
    }
    const auto result = int64_of(value);  // the int's own value, never its __int__
    if (!result) {
        return unexpected(failure_error(i < 3 ? Failure::InvalidDate : Failure::InvalidTime));
    }
    return *result;
}

Result<std::int64_t> check_field(int i, PyObject* value) {
    if (!PyLong_Check(value)) return field_value(i, nullptr, Py_TYPE(value));
    return field_value(i, value, nullptr);
}

// The checks that guard what the field reads return (instant_of_fields).
Result<UtcDateTime> checked(const DatetimeFields& f) {
    auto instant = instant_of_fields(f);
    if (!instant) [[unlikely]] {
        return unexpected(failure_error(instant.error()));
    }
    return *instant;
}

// src/pypy/datetimes.py run in a module of its own (new_source_module: in a plain dict each lookup
// of a global costs two hash lookups) and installed with the core's packed layout, the samples of
// kPackedSamples with what pack makes of each (which install() checks its own packing against)
// and the text of the leap-second warning. What install() gives (a dict, a new reference) keeps
// the namespace alive.
PyResult install_datetimes() {
    auto module = new_source_module("qirex._datetimes");
    if (!module) return unexpected(std::move(module).error());
    if (auto ran = run_source(module->get(), embedded::kPypyDatetimesSource); !ran) {
        return unexpected(std::move(ran).error());
    }
    PyRef layout = PyRef::steal(PyTuple_New(std::size(kPackedLayout)));
    PyRef samples = PyRef::steal(PyTuple_New(std::size(kPackedSamples)));
    if (!layout || !samples) return unexpected(fetch_error());
    for (std::size_t i = 0; i < std::size(kPackedLayout); ++i) {
        PyObject* field = Py_BuildValue("(II)", kPackedLayout[i].shift, kPackedLayout[i].width);
        if (field == nullptr) return unexpected(fetch_error());
        PyTuple_SET_ITEM(layout.get(), static_cast<Py_ssize_t>(i), field);
    }
    for (std::size_t i = 0; i < std::size(kPackedSamples); ++i) {
        const CivilDateTime& f = kPackedSamples[i];
        PyObject* sample = Py_BuildValue("((IIIIIII)L)", f.year, f.month, f.day, f.hour, f.minute,
                                         f.second, f.microsecond, static_cast<long long>(pack(f)));
        if (sample == nullptr) return unexpected(fetch_error());
        PyTuple_SET_ITEM(samples.get(), static_cast<Py_ssize_t>(i), sample);
    }
    PyRef warning = new_str(kLeapSecondWarning);
    if (!warning) return unexpected(api_call_failed());
    return call_global(module->get(), "install", {layout.get(), samples.get(), warning.get()});
}

}  // namespace

Status set_up_datetimes() {
    if (g_datetimes.names != nullptr) return {};
    PyRef tzinfo_name = PyRef::steal(PyUnicode_InternFromString("tzinfo"));
    if (!tzinfo_name) return unexpected(api_call_failed());
    auto names = install_datetimes();
    PyObject* reader = names ? PyDict_GetItemString(names->get(), "read_fields") : nullptr;
    if (reader == nullptr) {
        return unexpected(
            fault_from("failed to set up the datetime conversions",
                       names ? ModuleError::fault("no read_fields") : std::move(names).error()));
    }
    PyRef warnings = PyRef::steal(PyImport_ImportModule("warnings"));
    PyRef warn = warnings ? PyRef::steal(PyObject_GetAttrString(warnings.get(), "warn")) : PyRef();
    if (!warn) return unexpected(fault_from("failed to take warnings.warn", fetch_error()));
    g_datetimes = {names->release(), new_ref(reader), warn.release(), tzinfo_name.release()};
    return {};
}

Result<DatetimeFields> read_fields(PyObject* object) {
    PyRef read = PyRef::steal(PyObject_CallOneArg(g_datetimes.read_fields, object));
    if (!read) return unexpected(fetch_error());
    std::int64_t values[7];
    if (PyLong_CheckExact(read.get())) {
        const CivilDateTime f = unpack(static_cast<std::uint64_t>(PyLong_AsLong(read.get())));
        const std::uint32_t unpacked[7] = {f.year,   f.month,  f.day,        f.hour,
                                           f.minute, f.second, f.microsecond};
        for (int i = 0; i < 7; ++i) values[i] = unpacked[i];
    } else {  // a tuple of seven, from a subclass overriding fields with unusual values
        for (int i = 0; i < 7; ++i) {
            auto value = check_field(i, PyTuple_GET_ITEM(read.get(), i));
            if (!value) return unexpected(std::move(value).error());
            values[i] = *value;
        }
    }
    return DatetimeFields{values[0], values[1], values[2], values[3],
                          values[4], values[5], values[6]};
}

std::optional<Result<UtcDateTime>> read_ordinary_utc(PyObject* object, PyObject* utc) {
    // The struct's tzinfo, right for an exact datetime.
    const auto* d = reinterpret_cast<const PyDateTime_DateTime*>(object);
    if (!d->hastzinfo || d->tzinfo != utc) return std::nullopt;
    PyObject* read = PyObject_CallOneArg(g_datetimes.read_fields, object);
    if (read == nullptr) [[unlikely]] {
        return Result<UtcDateTime>(unexpected(fetch_error()));
    }
    const bool packed = PyLong_CheckExact(read);
    const auto bits = packed ? static_cast<std::uint64_t>(PyLong_AsLong(read)) : 0;  // < 2^61
    Py_DECREF(read);
    const CivilDateTime f = unpack(bits);
    if (!packed || !is_ordinary(f)) [[unlikely]] {
        return std::nullopt;
    }
    return Result<UtcDateTime>(instant_of(f));
}

PyResult subclass_tzinfo(PyObject* object) {
    PyObject* tzinfo = PyObject_GetAttr(object, g_datetimes.tzinfo_name);
    if (tzinfo == nullptr) return unexpected(fetch_error());
    return PyRef::steal(tzinfo);
}

int warn_leap_second(const char* text) {
    PyRef done =
        PyRef::steal(PyObject_CallFunction(g_datetimes.warn, "sOi", text, PyExc_UserWarning, 0));
    return done ? 0 : -1;
}

Result<PyObject*> datetime_names() {
    if (auto ready = datetime_detail::set_up_builder(); !ready) {
        return unexpected(std::move(ready).error());
    }
    return g_datetimes.names;
}

Result<PyObject*> datetime_field_reader() {
    if (auto ready = datetime_detail::set_up_builder(); !ready) {
        return unexpected(std::move(ready).error());
    }
    return g_datetimes.read_fields;
}

Result<UtcDateTime> instant_of_field_entries(PyObject* entries) {
    if (!PyTuple_Check(entries) || PyTuple_GET_SIZE(entries) != 7) {
        return unexpected(ModuleError::fault("datetime field entries must be a tuple of seven"));
    }
    std::int64_t values[7];
    for (int i = 0; i < 7; ++i) {
        PyObject* entry = PyTuple_GET_ITEM(entries, i);
        if (!PyLong_Check(entry) && !PyType_Check(entry)) {
            return unexpected(
                ModuleError::fault("a datetime field entry is neither an int nor a type"));
        }
        auto value = PyLong_Check(entry)
                         ? field_value(i, entry, nullptr)
                         : field_value(i, nullptr, reinterpret_cast<PyTypeObject*>(entry));
        if (!value) return unexpected(std::move(value).error());
        values[i] = *value;
    }
    return checked(DatetimeFields{values[0], values[1], values[2], values[3], values[4], values[5],
                                  values[6]});
}

}  // namespace qirex::pypy
