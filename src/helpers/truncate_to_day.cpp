// truncate_to_day(date): the start of a UTC datetime's own calendar day.
#include "core/failure.hpp"
#include "helpers/datetime_interchange.hpp"
#include "helpers/functions.hpp"

namespace qirex {

namespace {

// truncate_to_day for every argument: the checks in their order, with their errors.
[[gnu::noinline]] PyResult truncate_general(PyObject* object) {
    auto date = for_argument("date", from_py_datetime(object));
    if (!date) return unexpected(std::move(date).error());
    // The accepted range is that of a signed 64-bit nanosecond count (1677-09-21 to 2262-04-11),
    // although the result itself is computed on the calendar date: a floor to the day's start,
    // before 1970 as after it. That midnight may lie just outside the nanosecond range (for
    // 1677-09-21), which is fine: only the input is bound by it.
    if (!has_unix_nanos(*date)) {
        return unexpected(general_failure(message(Failure::BeyondNanoseconds)));
    }
    return to_py_datetime(UtcDateTime{date->year, date->month, date->day, 0, 0});
}

}  // namespace

[[gnu::always_inline]] inline PyResult TruncateToDay::call(const ArgumentSlots<1>& args) {
#ifndef PYPY_VERSION
    // The common case, straight from the datetime's struct.
    if (is_ordinary_utc(args[0])) [[likely]] {
        const CivilDateTime f = civil_fields(args[0]);
        if (f.year - kFirstWholeNanosYear <= kLastWholeNanosYear - kFirstWholeNanosYear)
            [[likely]] {
            return new_utc_datetime({f.year, f.month, f.day, 0, 0, 0, 0});
        }
    }
#endif
    return truncate_general(args[0]);
}

template PyObject* fastcall_frame<TruncateToDay>(PyObject*, PyObject* const*, Py_ssize_t,
                                                 PyObject*) noexcept;

}  // namespace qirex
