#include "helpers/datetime_interchange.hpp"

#include <datetime.h>

#include <cstdint>
#include <optional>

#include "conversions.hpp"
#include "core/datetime_fields.hpp"
#include "helpers/results.hpp"
#ifdef PYPY_VERSION
#include "pypy/datetimes.hpp"
#endif

namespace qirex {

namespace {

// PyPy 7.3 lacks the macro. Like CPython's, it reads the struct, which PyPy fills correctly for
// exact datetime.datetime instances only (a subclass instance shows hastzinfo 0): see
// DatetimeAccess::subclass_tzinfo for those.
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
};

DateTimeHandle g_handle{};  // g_handle.datetime_type != nullptr once set up

using Fields = DatetimeFields;

// What the conversions read of a datetime beyond the type check, as each interpreter reads it.
// CPython: the struct, through the C API's macros (civil_fields: right for subclass instances
// too), and its own PyErr_WarnEx. PyPy: through the Python of pypy/datetimes.hpp, which is set up
// with the C API.
#ifdef PYPY_VERSION
struct DatetimeAccess {
    static Status set_up() { return pypy::set_up_datetimes(); }
    static Result<Fields> fields(PyObject* object) { return pypy::read_fields(object); }
    static PyResult subclass_tzinfo(PyObject* object) { return pypy::subclass_tzinfo(object); }
    // The instant of an exact datetime read without the general checks; empty to leave it to
    // them.
    static std::optional<Result<UtcDateTime>> ordinary_utc(PyObject* object, PyObject* utc) {
        return pypy::read_ordinary_utc(object, utc);
    }
    static int warn_leap_second() { return pypy::warn_leap_second(kLeapSecondWarning); }
};
#else
struct DatetimeAccess {
    static Status set_up() { return {}; }
    static Result<Fields> fields(PyObject* object) {
        const CivilDateTime f = civil_fields(object);
        return Fields{f.year, f.month, f.day, f.hour, f.minute, f.second, f.microsecond};
    }
    static PyResult subclass_tzinfo(PyObject* object) {
        return PyRef::borrow(PyDateTime_DATE_GET_TZINFO(object));
    }
    // The common case of an exact datetime is read inline (from_py_datetime).
    static std::optional<Result<UtcDateTime>> ordinary_utc(PyObject* /*object*/,
                                                           PyObject* /*utc*/) {
        return std::nullopt;
    }
    static int warn_leap_second() { return PyErr_WarnEx(PyExc_UserWarning, kLeapSecondWarning, 0); }
};
#endif

Result<const DateTimeHandle*> set_up_handle() {
    PyDateTime_IMPORT;
    if (PyDateTimeAPI == nullptr) {
        return unexpected(fault_from("failed to import `datetime` C API", fetch_error()));
    }
    DateTimeHandle handle{};
    handle.datetime_type = PyDateTimeAPI->DateTimeType;
    handle.utc = PyDateTimeAPI->TimeZone_UTC;
    handle.construct = PyDateTimeAPI->DateTime_FromDateAndTimeAndFold;
    if (auto ready = DatetimeAccess::set_up(); !ready) return unexpected(std::move(ready).error());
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
    auto fields = DatetimeAccess::fields(object);
    if (!fields) return unexpected(std::move(fields).error());
    return to_utc_date_time(*fields);
}

}  // namespace

Result<UtcDateTime> datetime_detail::from_py_datetime_general(PyObject* object) {
    auto handle = datetime_handle();
    if (!handle) return unexpected(std::move(handle).error());
    const DateTimeHandle& h = **handle;

    PyTypeObject* type = Py_TYPE(object);
    if (type == h.datetime_type) [[likely]] {
        if (auto read = DatetimeAccess::ordinary_utc(object, h.utc)) [[likely]] {
            return std::move(*read);
        }
        return checked_instant(h, object, PyDateTime_DATE_GET_TZINFO(object));
    }
    if (!PyType_IsSubtype(type, h.datetime_type)) {
        return unexpected(conversion_error(object, "PyDateTime"));
    }
    auto tzinfo = DatetimeAccess::subclass_tzinfo(object);
    if (!tzinfo) return unexpected(std::move(tzinfo).error());
    return checked_instant(h, object, tzinfo->get());
}

Status check_utc_zone(PyObject* tzinfo) {
    auto handle = datetime_handle();
    if (!handle) return unexpected(std::move(handle).error());
    return check_utc(**handle, tzinfo);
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
    if (r.leap && DatetimeAccess::warn_leap_second() != 0) {
        PyErr_WriteUnraisable(result);  // the datetime is still the result
    }
    return PyRef::steal(result);
}

}  // namespace datetime_detail

}  // namespace qirex
