// The two conversions between Python's datetime.datetime and UtcDateTime. Only UTC crosses: an
// aware datetime in another zone is refused, never converted, and results always carry the
// interpreter's datetime.timezone.utc object. Call with the interpreter lock held.
#pragma once

#include "core/calendar.hpp"
#include "module_error.hpp"

// datetime.h defines a static PyDateTimeAPI in every file that includes it, unused in most of
// them; that is a warning wherever its directory is not a system include directory (a build
// against a debug CPython's headers).
// clang-format off
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-variable"
#include <datetime.h>  // after Python.h, which module_error.hpp brings
#pragma GCC diagnostic pop
// clang-format on

namespace qirex {

namespace datetime_detail {

using DateTimeConstructor = PyObject* (*)(int, int, int, int, int, int, int, PyObject*, int,
                                          PyTypeObject*);

// What results are built with: the datetime C API's type, UTC object and constructor, set up by
// the first conversion and read-only afterwards. datetime_type is null until then.
struct DateTimeBuilder {
    PyTypeObject* datetime_type;
    PyObject* utc;
    DateTimeConstructor construct;
};
extern DateTimeBuilder g_builder;

// to_py_datetime off its common path: before the C API is set up, and for a leap second.
PyResult to_py_datetime_rare(const UtcDateTime& t);

// from_py_datetime for every object: the checks in their order, with their errors.
Result<UtcDateTime> from_py_datetime_general(PyObject* object);

}  // namespace datetime_detail

// Converts an argument; errors are to be passed through for_argument by the caller.
[[gnu::always_inline]] inline Result<UtcDateTime> from_py_datetime(PyObject* object) {
#ifndef PYPY_VERSION
    // The common case, read straight from the struct: an exact datetime whose tzinfo is the UTC
    // object itself, holding ordinary fields, passes every check without a call. Anything else
    // (the C API not set up yet included) takes the general path, which checks everything again.
    const datetime_detail::DateTimeBuilder& b = datetime_detail::g_builder;
    const auto* d = reinterpret_cast<const PyDateTime_DateTime*>(object);
    if (Py_TYPE(object) == b.datetime_type && d->hastzinfo && d->tzinfo == b.utc) [[likely]] {
        const unsigned year = PyDateTime_GET_YEAR(object), month = PyDateTime_GET_MONTH(object),
                       day = PyDateTime_GET_DAY(object), hour = PyDateTime_DATE_GET_HOUR(object),
                       minute = PyDateTime_DATE_GET_MINUTE(object),
                       second = PyDateTime_DATE_GET_SECOND(object),
                       microsecond = PyDateTime_DATE_GET_MICROSECOND(object);
        // Unsigned: a zero field wraps and fails its test.
        // A day past the 28th is looked up only once year and month are known to be valid.
        const bool ordinary = year - 1 < 9999 && month - 1 < 12 && hour < 24 && minute < 60 &&
                              second < 60 && microsecond < 1'000'000 &&
                              (day - 1 < 28 || (day - 1 < 31 && day <= days_in_month(year, month)));
        if (ordinary) [[likely]] {
            return UtcDateTime{static_cast<year_t>(year), static_cast<month_t>(month),
                               static_cast<day_t>(day), hour * 3600 + minute * 60 + second,
                               microsecond * 1000};
        }
    }
#endif
    return datetime_detail::from_py_datetime_general(object);
}

// A new datetime.datetime in UTC (tzinfo is datetime.timezone.utc). Inline: every helper that
// returns a datetime ends here, and the common case is one call of the constructor.
[[gnu::always_inline]] inline PyResult to_py_datetime(const UtcDateTime& t) {
    const datetime_detail::DateTimeBuilder& b = datetime_detail::g_builder;
    if (b.datetime_type == nullptr || t.is_leap_second()) [[unlikely]] {
        return datetime_detail::to_py_datetime_rare(t);
    }
    const second_of_day_t s = t.second_of_day;  // [0, 86399]
    const second_of_day_t minutes = s / 60;     // [0, 1439]
    PyObject* result =
        b.construct(t.year, t.month, t.day, static_cast<int>(minutes / 60),
                    static_cast<int>(minutes % 60), static_cast<int>(s - minutes * 60),
                    static_cast<int>(t.nanosecond / 1000), b.utc, /*fold=*/0, b.datetime_type);
    if (result == nullptr) [[unlikely]] {
        return unexpected(fetch_error());
    }
    return PyRef::steal(result);
}

}  // namespace qirex
