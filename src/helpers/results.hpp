// What the module's C functions make of a date function's rule (core/date_functions.hpp): a new
// datetime.datetime in UTC, the int of now_ms, or the exception of a failure. Call with the
// interpreter lock held.
#pragma once

#include <cstdint>
#include <ctime>

#include "call_frame.hpp"
#include "core/calendar.hpp"
#include "core/failure.hpp"
#include "helpers/datetime_interchange.hpp"

namespace qirex {

// The exception class of a failure: RuntimeError for a helper's own failure (is_general_failure),
// ValueError for a datetime argument's field check. Borrowed.
PyObject* failure_type(Failure failure) noexcept;

// The exception of a failure: its class and its fixed text; a helper's own failure through the
// general error path, with the native stack when that is switched on.
[[gnu::noinline, gnu::cold]] ModuleError failure_error(Failure failure);

// The fault of a clock reading that cannot be used (a refused read, whose errno is
// `error_number`, or a reading outside what is_usable allows), with its message.
[[gnu::cold]] ModuleError clock_fault(bool read, const timespec& now, int error_number);

// clock_fault for a reading just taken: errno is still the refused read's. Out of line, so that
// errno is read only on this path.
[[gnu::noinline, gnu::cold]] ModuleError clock_fault_of_read(bool read, const timespec& now);

// The maker of the module's C functions.
struct PyResults {
    [[gnu::always_inline]] static PyResult ordinary(const CivilDateTime& f) {
        return new_utc_datetime(f);
    }
    [[gnu::always_inline]] static PyResult instant(const UtcDateTime& t) {
        return to_py_datetime(t);
    }
    // The errors are made out of line (failure_error, clock_fault_of_read), so that a call's
    // common path keeps its values in registers.
    [[gnu::noinline, gnu::cold]] static PyResult failure(Failure failure) {
        return unexpected(failure_error(failure));
    }
    [[gnu::always_inline]] static PyResult unusable_clock(bool read, const timespec& now) {
        return unexpected(clock_fault_of_read(read, now));
    }
    [[gnu::always_inline]] static PyResult millis(std::int64_t millis) {
        PyObject* made = PyLong_FromLong(static_cast<long>(millis));
        if (made == nullptr) [[unlikely]] {
            return unexpected(api_call_failed());
        }
        return PyRef::steal(made);
    }
};

}  // namespace qirex
