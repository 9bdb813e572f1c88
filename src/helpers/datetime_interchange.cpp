#include "helpers/datetime_interchange.hpp"

#include <datetime.h>

#include <cstdint>
#include <string>

#include "conversions.hpp"
#include "core/datetime_fields.hpp"
#include "core/packed_datetime.hpp"
#include "embedded/pypy/datetimes.py.hpp"
#include "helpers/results.hpp"
#include "py_str.hpp"
#include "python_source.hpp"

namespace qirex {

namespace {

// PyPy 7.3 lacks the macro. Like CPython's, it reads the struct, which PyPy fills correctly for
// exact datetime.datetime instances only (a subclass instance shows hastzinfo 0): see
// subclass_tzinfo for those.
#ifndef PyDateTime_DATE_GET_TZINFO
#define PyDateTime_DATE_GET_TZINFO(o)                        \
    (reinterpret_cast<PyDateTime_DateTime*>(o)->hastzinfo    \
         ? reinterpret_cast<PyDateTime_DateTime*>(o)->tzinfo \
         : Py_None)
#endif

using datetime_detail::DateTimeConstructor;

// What the conversions use of the datetime C API: taken once per process, then read-only. The
// type and the UTC object are kept alive by references of our own.
struct DateTimeHandle {
    PyTypeObject* datetime_type;
    PyObject* utc;  // datetime.timezone.utc
    DateTimeConstructor construct;
    PyObject* tzinfo_name;  // interned "tzinfo"; for PyPy's subclass instances
    // PyPy only: what src/pypy/datetimes.py's install() gives (a dict), and its read_fields,
    // which reads the fields as attributes.
    PyObject* datetime_names;
    PyObject* read_fields;
    // PyPy only: warnings.warn, taken once (warn_leap_second).
    PyObject* warn;
};

DateTimeHandle g_handle{};  // g_handle.datetime_type != nullptr once set up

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

// PyPy: src/pypy/datetimes.py run in a module of its own (new_source_module: in a plain dict
// each lookup of a global costs two hash lookups) and installed with the core's packed layout,
// the samples of kPackedSamples with what pack makes of each (which install() checks its own
// packing against) and the text of the leap-second warning. What install() gives (a dict, a new
// reference) keeps the namespace alive.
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

Result<const DateTimeHandle*> set_up_handle() {
    PyDateTime_IMPORT;
    if (PyDateTimeAPI == nullptr) {
        return unexpected(fault_from("failed to import `datetime` C API", fetch_error()));
    }
    DateTimeHandle handle{};
    handle.datetime_type = PyDateTimeAPI->DateTimeType;
    handle.utc = PyDateTimeAPI->TimeZone_UTC;
    handle.construct = PyDateTimeAPI->DateTime_FromDateAndTimeAndFold;
    handle.tzinfo_name = PyUnicode_InternFromString("tzinfo");
    if (handle.tzinfo_name == nullptr) return unexpected(api_call_failed());
    if constexpr (kIsPyPy) {
        auto names = install_datetimes();
        PyObject* reader = names ? PyDict_GetItemString(names->get(), "read_fields") : nullptr;
        if (reader == nullptr) {
            Py_DECREF(handle.tzinfo_name);
            return unexpected(fault_from(
                "failed to set up the datetime conversions",
                names ? ModuleError::fault("no read_fields") : std::move(names).error()));
        }
        handle.read_fields = new_ref(reader);
        handle.datetime_names = names->release();
        PyRef warnings = PyRef::steal(PyImport_ImportModule("warnings"));
        handle.warn = warnings ? PyObject_GetAttrString(warnings.get(), "warn") : nullptr;
        if (handle.warn == nullptr) {
            Py_DECREF(handle.tzinfo_name);
            Py_DECREF(handle.read_fields);
            Py_DECREF(handle.datetime_names);
            return unexpected(fault_from("failed to take warnings.warn", fetch_error()));
        }
    }
    Py_INCREF(reinterpret_cast<PyObject*>(handle.datetime_type));
    Py_INCREF(handle.utc);
    g_handle = handle;
    datetime_detail::g_builder = {handle.datetime_type, handle.utc, handle.construct};
    return &g_handle;
}

// The handle, set up on first use. The lock is held; a failed set-up is retried by the next call.
inline Result<const DateTimeHandle*> datetime_handle() {
    if (g_handle.datetime_type != nullptr) [[likely]] {
        return &g_handle;
    }
    return set_up_handle();
}

using Fields = DatetimeFields;

// CPython: the accessors are macros reading the struct, right for subclass instances too.
Fields read_with_accessors(PyObject* object) {
    return Fields{PyDateTime_GET_YEAR(object),
                  PyDateTime_GET_MONTH(object),
                  PyDateTime_GET_DAY(object),
                  PyDateTime_DATE_GET_HOUR(object),
                  PyDateTime_DATE_GET_MINUTE(object),
                  PyDateTime_DATE_GET_SECOND(object),
                  PyDateTime_DATE_GET_MICROSECOND(object)};
}

// PyPy: the attributes, through read_fields.
Result<Fields> read_attributes(const DateTimeHandle& handle, PyObject* object) {
    PyRef read = PyRef::steal(PyObject_CallOneArg(handle.read_fields, object));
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
    return Fields{values[0], values[1], values[2], values[3], values[4], values[5], values[6]};
}

// The fields of a datetime.datetime or subclass instance.
Result<Fields> read_fields(const DateTimeHandle& handle, PyObject* object) {
    if constexpr (kIsPyPy) return read_attributes(handle, object);
    return read_with_accessors(object);
}

// The tzinfo of an instance of a strict subclass, as a new reference (None when naive).
PyResult subclass_tzinfo(const DateTimeHandle& handle, PyObject* object) {
    if constexpr (kIsPyPy) {
        PyObject* tzinfo = PyObject_GetAttr(object, handle.tzinfo_name);
        if (tzinfo == nullptr) return unexpected(fetch_error());
        return PyRef::steal(tzinfo);
    } else {
        (void)handle;
        return PyRef::borrow(PyDateTime_DATE_GET_TZINFO(object));
    }
}

// Awareness and zone, in that order. `tzinfo` is borrowed.
Status check_utc(const DateTimeHandle& handle, PyObject* tzinfo) {
    if (tzinfo == handle.utc) [[likely]] {
        return {};  // equal to itself: no comparison needed
    }
    if (tzinfo == Py_None) {
        return unexpected(
            ModuleError::lazy(PyExc_TypeError, "expected a datetime with non-None tzinfo"));
    }
    PyRef equal = PyRef::steal(PyObject_RichCompare(tzinfo, handle.utc, Py_EQ));
    if (!equal) return unexpected(fetch_error());
    const int truth = PyObject_IsTrue(equal.get());
    if (truth < 0) return unexpected(fetch_error());
    if (truth == 0) {
        return unexpected(ModuleError::lazy(PyExc_ValueError, "expected datetime.timezone.utc"));
    }
    return {};
}

// The checks that guard what the field reads return (instant_of_fields).
inline Result<UtcDateTime> to_utc_date_time(const Fields& f) {
    auto instant = instant_of_fields(f);
    if (!instant) [[unlikely]] {
        return unexpected(failure_error(instant.error()));
    }
    return *instant;
}

// The checks after the type's: zone, field types and field ranges. `tzinfo` is borrowed.
Result<UtcDateTime> checked_instant(const DateTimeHandle& h, PyObject* object, PyObject* tzinfo) {
    if (auto s = check_utc(h, tzinfo); !s) return unexpected(std::move(s).error());
    auto fields = read_fields(h, object);
    if (!fields) return unexpected(std::move(fields).error());
    return to_utc_date_time(*fields);
}

// What read_ordinary_utc found.
enum class OrdinaryRead {
    Done,    // the instant is in `out`
    Other,   // not an ordinary UTC datetime: the general checks decide
    Failed,  // the field reader raised: its exception is pending
};

// PyPy: the common case of an exact datetime, kept to the calls it needs. In timezone.utc, with
// fields the reader packs and each in its range, no leap second: every datetime the constructor
// makes in UTC. Anything else is Other, and the general checks read it again, so that they and
// their errors stay in one place; reading an exact datetime's attributes has no side effects.
[[gnu::always_inline]] inline OrdinaryRead read_ordinary_utc(const DateTimeHandle& h,
                                                             PyObject* object, UtcDateTime& out) {
    if (PyDateTime_DATE_GET_TZINFO(object) != h.utc) return OrdinaryRead::Other;
    PyObject* read = PyObject_CallOneArg(h.read_fields, object);
    if (read == nullptr) [[unlikely]] {
        return OrdinaryRead::Failed;
    }
    const bool packed = PyLong_CheckExact(read);
    const auto bits = packed ? static_cast<std::uint64_t>(PyLong_AsLong(read)) : 0;  // < 2^61
    Py_DECREF(read);
    const CivilDateTime f = unpack(bits);
    if (!packed || !is_ordinary(f)) [[unlikely]] {
        return OrdinaryRead::Other;
    }
    out = instant_of(f);
    return OrdinaryRead::Done;
}

// Issues the leap-second warning with stack level 0, as PyErr_WarnEx does: 0, or -1 with the
// warning's exception pending (warnings turned into errors). PyPy's PyErr_WarnEx imports
// `warnings` through importlib on every call, and a signal handler that runs inside that import
// can leave importlib's module lock held or abort the process; there warnings.warn, taken once,
// is called as PyErr_WarnEx calls it. (CPython's PyErr_WarnEx imports nothing.)
int warn_leap_second(const DateTimeHandle& h) {
    if constexpr (kIsPyPy) {
        PyRef done = PyRef::steal(
            PyObject_CallFunction(h.warn, "sOi", kLeapSecondWarning, PyExc_UserWarning, 0));
        return done ? 0 : -1;
    } else {
        (void)h;
        return PyErr_WarnEx(PyExc_UserWarning, kLeapSecondWarning, 0);
    }
}

}  // namespace

Result<UtcDateTime> datetime_detail::from_py_datetime_general(PyObject* object) {
    auto handle = datetime_handle();
    if (!handle) return unexpected(std::move(handle).error());
    const DateTimeHandle& h = **handle;

    PyTypeObject* type = Py_TYPE(object);
    if (type == h.datetime_type) [[likely]] {
        if constexpr (kIsPyPy) {
            UtcDateTime out;
            const OrdinaryRead read = read_ordinary_utc(h, object, out);
            if (read == OrdinaryRead::Done) [[likely]] {
                return out;
            }
            if (read == OrdinaryRead::Failed) return unexpected(fetch_error());
        }
        return checked_instant(h, object, PyDateTime_DATE_GET_TZINFO(object));
    }
    if (!PyType_IsSubtype(type, h.datetime_type)) {
        return unexpected(conversion_error(object, "PyDateTime"));
    }
    auto tzinfo = subclass_tzinfo(h, object);
    if (!tzinfo) return unexpected(std::move(tzinfo).error());
    return checked_instant(h, object, tzinfo->get());
}

Status check_utc_zone(PyObject* tzinfo) {
    auto handle = datetime_handle();
    if (!handle) return unexpected(std::move(handle).error());
    return check_utc(**handle, tzinfo);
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
    return to_utc_date_time(
        Fields{values[0], values[1], values[2], values[3], values[4], values[5], values[6]});
}

Result<PyObject*> datetime_field_reader() {
    auto handle = datetime_handle();
    if (!handle) return unexpected(std::move(handle).error());
    if ((*handle)->read_fields == nullptr) {
        return unexpected(ModuleError::fault("the datetime field reader is PyPy's"));
    }
    return (*handle)->read_fields;
}

Result<PyObject*> datetime_names() {
    auto handle = datetime_handle();
    if (!handle) return unexpected(std::move(handle).error());
    if ((*handle)->datetime_names == nullptr) {
        return unexpected(ModuleError::fault("the datetime conversions in Python are PyPy's"));
    }
    return (*handle)->datetime_names;
}

namespace datetime_detail {

DateTimeBuilder g_builder{};

Status set_up_builder() {
    auto handle = datetime_handle();
    if (!handle) return unexpected(std::move(handle).error());
    return {};
}

PyResult to_py_datetime_rare(const UtcDateTime& t) {
    auto handle = datetime_handle();
    if (!handle) return unexpected(std::move(handle).error());
    const DateTimeHandle& h = **handle;

    const ResultFields r = result_fields(t);
    const DatetimeFields& f = r.fields;
    PyObject* result = h.construct(
        static_cast<int>(f.year), static_cast<int>(f.month), static_cast<int>(f.day),
        static_cast<int>(f.hour), static_cast<int>(f.minute), static_cast<int>(f.second),
        static_cast<int>(f.microsecond), h.utc, /*fold=*/0, h.datetime_type);
    if (result == nullptr) return unexpected(fetch_error());
    if (r.leap && warn_leap_second(h) != 0) {
        PyErr_WriteUnraisable(result);  // the datetime is still the result
    }
    return PyRef::steal(result);
}

}  // namespace datetime_detail

}  // namespace qirex
