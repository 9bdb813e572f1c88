// The system's real-time clock, read and judged without Python: what now_date and now_ms (and, on
// PyPy, their JIT-compiled callers) share.
#pragma once

#include <cstdint>
#include <ctime>

#include "core/calendar.hpp"

namespace qirex {

// The largest clock reading in seconds whose date still lies within the UtcDateTime range.
inline constexpr std::int64_t kMaxClockSeconds = (kMaxDayCount + 1) * kSecondsPerDay - 1;

// Reads CLOCK_REALTIME into `now`; false when clock_gettime refused (errno says why).
[[gnu::always_inline]] inline bool read_realtime_clock(timespec& now) noexcept {
    return clock_gettime(CLOCK_REALTIME, &now) == 0;
}

// Whether a reading can be used: read, at or after the epoch, with nanoseconds in [0, 1e9), and
// within the UtcDateTime range.
[[gnu::always_inline]] constexpr bool is_usable(bool read, const timespec& now) noexcept {
    // Unsigned: a negative reading wraps above the limits.
    return read && static_cast<unsigned long>(now.tv_nsec) < kNanosPerSecond &&
           static_cast<unsigned long>(now.tv_sec) <= kMaxClockSeconds;
}

// Whole milliseconds since the epoch of a usable reading: the floor, with no calendar.
[[gnu::always_inline]] constexpr std::int64_t unix_millis_of(const timespec& time) noexcept {
    return time.tv_sec * 1000 + time.tv_nsec / 1'000'000;
}

}  // namespace qirex
