// now_date(), now_ms() and ms_to_date(ts): the system clock and millisecond timestamps, in UTC.
#include "core/clock.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "conversions.hpp"
#include "core/failure.hpp"
#include "helpers/datetime_interchange.hpp"
#include "helpers/functions.hpp"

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

namespace {

// clock_fault for a reading just taken: errno is still the read's. Out of line, so that errno is
// read only on this path.
[[gnu::noinline, gnu::cold]] ModuleError clock_fault_of_read(bool read, const timespec& now) {
    return clock_fault(read, now, errno);
}

// The CLOCK_REALTIME reading, at or after the epoch and within the UtcDateTime range. A failed
// read or a clock outside that span is a fault: neither is something the caller could act on.
[[gnu::always_inline]] inline Result<timespec> read_clock_raw() {
    timespec now{};
    const bool read = read_realtime_clock(now);
    if (!is_usable(read, now)) [[unlikely]] {
        return unexpected(clock_fault_of_read(read, now));
    }
    return now;
}

}  // namespace

[[gnu::always_inline]] inline PyResult NowDate::call(PyObject* /*module*/) {
    auto now = read_clock_raw();
    if (!now) return unexpected(std::move(now).error());
    if (static_cast<std::uint64_t>(now->tv_sec) < kUnixMillisOfYear10000 / 1000) [[likely]] {
        return new_utc_datetime(civil_from_unix(static_cast<std::uint64_t>(now->tv_sec),
                                                static_cast<std::uint32_t>(now->tv_nsec)));
    }
    // After the year 9999: the constructor's own error. In range by read_clock_raw, so from_unix
    // cannot be absent here.
    return to_py_datetime(*from_unix(now->tv_sec, static_cast<std::uint32_t>(now->tv_nsec)));
}

[[gnu::always_inline]] inline PyResult NowMs::call(PyObject* /*module*/) {
    auto now = read_clock_raw();
    if (!now) return unexpected(std::move(now).error());
    // Straight from the reading, no calendar: the same floor as to_unix_millis of
    // the reading's instant.
    return made_by_one_call(PyLong_FromLong(static_cast<long>(unix_millis_of(*now))));
}

namespace {

// ms_to_date for every argument: the conversion and range checks in their order, with their
// errors.
[[gnu::noinline]] PyResult ms_to_date_general(PyObject* object) {
    auto ts = for_argument("ts", to_int64(object));
    if (!ts) return unexpected(std::move(ts).error());
    auto instant = from_unix_millis(*ts);
    if (!instant) return unexpected(general_failure(message(Failure::TimestampConversion)));
    return to_py_datetime(*instant);
}

}  // namespace

[[gnu::always_inline]] inline PyResult MsToDate::call(const ArgumentSlots<1>& args) {
    // The common case: an int from the epoch to the year 9999, by unsigned steps straight to the
    // fields.
    if (PyLong_Check(args[0])) [[likely]] {
        const auto ts = int64_of(args[0]);
        if (ts && static_cast<std::uint64_t>(*ts) < kUnixMillisOfYear10000) [[likely]] {
            return new_utc_datetime(civil_from_unix_millis(static_cast<std::uint64_t>(*ts)));
        }
    }
    return ms_to_date_general(args[0]);
}

template PyObject* noargs_function_frame<NowDate>(PyObject*, PyObject*) noexcept;
template PyObject* noargs_function_frame<NowMs>(PyObject*, PyObject*) noexcept;
template PyObject* fastcall_frame<MsToDate>(PyObject*, PyObject* const*, Py_ssize_t,
                                            PyObject*) noexcept;

}  // namespace qirex
