// now_date(), now_ms() and ms_to_date(ts): the system clock and millisecond timestamps, in UTC
// (rules::now_date, rules::now_ms and rules::ms_to_date).
#include "core/clock.hpp"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "conversions.hpp"
#include "core/date_functions.hpp"
#include "helpers/functions.hpp"
#include "helpers/results.hpp"

namespace qirex {

namespace {

// "12.250000000s" for a reading of -12.25 seconds. Precondition: tv_sec < 0, tv_nsec in [0, 1e9).
std::string distance_before_epoch(const timespec& reading) {
    long long whole = -static_cast<long long>(reading.tv_sec);
    long fraction = 0;
    if (reading.tv_nsec > 0) {
        whole -= 1;
        fraction = long{kNanosPerSecond} - reading.tv_nsec;
    }
    char text[48];
    std::snprintf(text, sizeof text, "%lld.%09lds", whole, fraction);
    return text;
}

}  // namespace

[[gnu::noinline, gnu::cold]] ModuleError clock_fault(bool read, const timespec& now,
                                                     int error_number) {
    // Each message is appended to a std::string, never `"literal" + std::string`: that inserts at
    // position 0, whose range check needs a newer libstdc++ than manylinux2014 has.
    std::string message;
    if (!read) {
        message = "failed to read the system clock: ";
        message += std::strerror(error_number);
    } else if (now.tv_nsec < 0 || now.tv_nsec >= long{kNanosPerSecond}) {
        message = "the system clock gave nanoseconds out of range: ";
        message += std::to_string(now.tv_nsec);
    } else if (now.tv_sec < 0) {
        message = "system time before Unix epoch: ";
        message += distance_before_epoch(now);
        message += " before 1970-01-01T00:00:00Z";
    } else {
        message = "the system clock reads beyond the year ";
        message += std::to_string(kMaxYear);
    }
    return ModuleError::fault(std::move(message));
}

[[gnu::always_inline]] inline PyResult NowDate::call(PyObject* /*module*/) {
    return rules::now_date(PyResults{});
}

[[gnu::always_inline]] inline PyResult NowMs::call(PyObject* /*module*/) {
    return rules::now_ms(PyResults{});
}

namespace {

// ms_to_date for every argument: the conversion, then the rule.
[[gnu::noinline]] PyResult ms_to_date_general(PyObject* object) {
    auto ts = for_argument("ts", to_int64(object));
    if (!ts) return unexpected(std::move(ts).error());
    return rules::ms_to_date(*ts, PyResults{});
}

}  // namespace

[[gnu::always_inline]] inline PyResult MsToDate::call(const ArgumentSlots<1>& args) {
    // The common case: an int, read by its own value.
    if (PyLong_Check(args[0])) [[likely]] {
        if (const auto ts = int64_of(args[0])) [[likely]] {
            return rules::ms_to_date(*ts, PyResults{});
        }
    }
    return ms_to_date_general(args[0]);
}

template PyObject* noargs_function_frame<NowDate>(PyObject*, PyObject*) noexcept;
template PyObject* noargs_function_frame<NowMs>(PyObject*, PyObject*) noexcept;
template PyObject* fastcall_frame<MsToDate>(PyObject*, PyObject* const*, Py_ssize_t,
                                            PyObject*) noexcept;

}  // namespace qirex
