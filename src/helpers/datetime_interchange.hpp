// The two conversions between Python's datetime.datetime and UtcDateTime. Only UTC crosses: an
// aware datetime in another zone is refused, never converted, and results always carry the
// interpreter's datetime.timezone.utc object. Call with the interpreter lock held.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

// The warning a leap-second result issues (a UserWarning), once the datetime exists.
inline constexpr const char* kLeapSecondWarning =
    "ignored leap-second, `datetime` does not support leap-seconds";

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

// Sets up the C API that g_builder holds, on first use.
Status set_up_builder();

// A new datetime.datetime in UTC, from fields the constructor checks (a year outside 1..9999 is its
// ValueError). g_builder must be set up.
[[gnu::always_inline]] inline PyResult construct_utc(int year, int month, int day, int hour,
                                                     int minute, int second, int microsecond) {
    const DateTimeBuilder& b = g_builder;
    PyObject* result = b.construct(year, month, day, hour, minute, second, microsecond, b.utc,
                                   /*fold=*/0, b.datetime_type);
    if (result == nullptr) [[unlikely]] {
        return unexpected(fetch_error());
    }
    return PyRef::steal(result);
}

// from_py_datetime for every object: the checks in their order, with their errors.
Result<UtcDateTime> from_py_datetime_general(PyObject* object);

}  // namespace datetime_detail

#ifndef PYPY_VERSION
// The seven fields of a datetime.datetime, straight from its struct (CPython).
[[gnu::always_inline]] inline CivilDateTime civil_fields(PyObject* object) {
    // Each macro gives a non-negative int.
    const auto field = [](int value) { return static_cast<std::uint32_t>(value); };
    return {field(PyDateTime_GET_YEAR(object)),
            field(PyDateTime_GET_MONTH(object)),
            field(PyDateTime_GET_DAY(object)),
            field(PyDateTime_DATE_GET_HOUR(object)),
            field(PyDateTime_DATE_GET_MINUTE(object)),
            field(PyDateTime_DATE_GET_SECOND(object)),
            field(PyDateTime_DATE_GET_MICROSECOND(object))};
}

namespace datetime_detail {

// Whether the fields of an exact UTC datetime are ordinary: the full test, for the days past the
// 28th and for anything the word test in is_ordinary_utc does not pass.
[[gnu::noinline]] inline bool has_ordinary_fields(PyObject* object) {
    return is_ordinary(civil_fields(object));
}

// The struct holds hastzinfo, then the ten bytes of the fields: year (two, big-endian), month,
// day, hour, minute, second, microsecond (three, big-endian).
static_assert(offsetof(PyDateTime_DateTime, data) == offsetof(PyDateTime_DateTime, hastzinfo) + 1);

// Byte masks over the eight bytes from hastzinfo, for the test that month, day, hour, minute and
// second lie in 1-12, 1-28, 0-23, 0-59, 0-59: with y = word - kLowest, a byte is in range when
// adding 0x7F minus its largest value leaves bit 7 of (y | (y + kAdd)) clear. A byte out of range
// can borrow from or carry into the one above it, never make it look good.
constexpr std::uint64_t field_bytes(unsigned month, unsigned day, unsigned hour, unsigned minute,
                                    unsigned second) {
    return std::uint64_t{month} << 24 | std::uint64_t{day} << 32 | std::uint64_t{hour} << 40 |
           std::uint64_t{minute} << 48 | std::uint64_t{second} << 56;
}
inline constexpr std::uint64_t kLowest = field_bytes(1, 1, 0, 0, 0);
inline constexpr std::uint64_t kAdd =
    field_bytes(0x7F - 11, 0x7F - 27, 0x7F - 23, 0x7F - 59, 0x7F - 59);
inline constexpr std::uint64_t kChecked = field_bytes(0x80, 0x80, 0x80, 0x80, 0x80);

}  // namespace datetime_detail

// CPython's common case: true for an exact datetime whose tzinfo is the UTC object itself and
// whose fields (civil_fields) are ordinary; a datetime rebuilt from a pickled state can hold a
// year, a day or a microsecond the constructor refuses. False for everything else, the C API not
// being set up yet included: the general path then checks it all again.
[[gnu::always_inline]] inline bool is_ordinary_utc(PyObject* object) {
    using namespace datetime_detail;
    const DateTimeBuilder& b = g_builder;
    const auto* d = reinterpret_cast<const PyDateTime_DateTime*>(object);
    // tzinfo is only there when hastzinfo is set.
    if (Py_TYPE(object) != b.datetime_type || !d->hastzinfo || d->tzinfo != b.utc) return false;
    if constexpr (std::endian::native == std::endian::little) {
        // Month to second as one word, the year and the microsecond on their own.
        std::uint64_t head;
        std::memcpy(&head, &d->hastzinfo, sizeof head);
        const std::uint64_t y = head - kLowest;
        const unsigned year = PyDateTime_GET_YEAR(object);
        const unsigned microsecond = PyDateTime_DATE_GET_MICROSECOND(object);
        if (((y | (y + kAdd)) & kChecked) == 0 && year - 1 < 9999 && microsecond < 1'000'000)
            [[likely]] {
            return true;
        }
    }
    return has_ordinary_fields(object);
}
#endif

// The common case of a datetime argument, read without a call: true, with its fields in `out`,
// for an exact datetime in the UTC object itself whose fields are ordinary (is_ordinary_utc).
// Always false on PyPy, whose datetimes are read through Python (from_py_datetime).
[[gnu::always_inline]] inline bool ordinary_utc_fields(PyObject* object, CivilDateTime& out) {
#ifndef PYPY_VERSION
    if (is_ordinary_utc(object)) [[likely]] {
        out = civil_fields(object);
        return true;
    }
#else
    (void)object;
    (void)out;
#endif
    return false;
}

// Converts an argument; errors are to be passed through for_argument by the caller.
[[gnu::always_inline]] inline Result<UtcDateTime> from_py_datetime(PyObject* object) {
    if (CivilDateTime f; ordinary_utc_fields(object, f)) [[likely]] {
        return instant_of(f);
    }
    return datetime_detail::from_py_datetime_general(object);
}

// The checks of from_py_datetime for a datetime's tzinfo (borrowed): awareness, then the zone.
// Errors are to be passed through for_argument by the caller. (PyPy's glue, src/pypy/functions.py,
// reads a datetime argument itself, so that no datetime crosses into C, and leaves this to C.)
Status check_utc_zone(PyObject* tzinfo);

// A new datetime.datetime in UTC (tzinfo is datetime.timezone.utc) from fields in their ranges.
[[gnu::always_inline]] inline PyResult new_utc_datetime(const CivilDateTime& f) {
    if (datetime_detail::g_builder.datetime_type == nullptr) [[unlikely]] {
        if (auto ready = datetime_detail::set_up_builder(); !ready) {
            return unexpected(std::move(ready).error());
        }
    }
    return datetime_detail::construct_utc(static_cast<int>(f.year), static_cast<int>(f.month),
                                          static_cast<int>(f.day), static_cast<int>(f.hour),
                                          static_cast<int>(f.minute), static_cast<int>(f.second),
                                          static_cast<int>(f.microsecond));
}

// A new datetime.datetime in UTC (tzinfo is datetime.timezone.utc). Inline: every helper that
// returns a datetime ends here, and the common case is one call of the constructor.
[[gnu::always_inline]] inline PyResult to_py_datetime(const UtcDateTime& t) {
    if (datetime_detail::g_builder.datetime_type == nullptr || t.is_leap_second()) [[unlikely]] {
        return datetime_detail::to_py_datetime_rare(t);
    }
    const TimeOfDay time = time_of_day(t.second_of_day);
    return datetime_detail::construct_utc(
        t.year, t.month, t.day, static_cast<int>(time.hour), static_cast<int>(time.minute),
        static_cast<int>(time.second), static_cast<int>(t.nanosecond / 1000));
}

}  // namespace qirex
