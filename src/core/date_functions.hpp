// The rule of each date function, once: what str_to_date, date_to_str, ms_to_date,
// truncate_to_day, now_date and now_ms decide of their inputs, given as plain integers and bytes,
// with each failure (failure.hpp). The module's C functions (src/helpers/), fast paths and general
// paths alike, and the flat functions that the PyPy glue calls (flat_api.hpp) all call these; none
// of them decides a result or a failure of its own.
//
// A rule whose result is a datetime hands it to its caller's maker, which makes the caller's form
// of it (a Python object, packed fields, fields written out) and returns the caller's one result
// type:
// - make.ordinary(const CivilDateTime&): a datetime that datetime's constructor takes as it is
//   (is_ordinary), the common case, reached without the general calendar;
// - make.instant(const UtcDateTime&): any other instant: a leap second, a year outside 1..9999
//   (where datetime's constructor raises its own error), or an instant the rule holds in that form;
// - make.failure(Failure): why there is no result;
// - make.unusable_clock(bool read, const timespec& reading): now_date and now_ms, for a reading
//   is_usable refuses (read: whether clock_gettime succeeded, errno saying why not).
// Each rule is inline, so that in each caller it is compiled into that caller's code alone, and a
// maker's functions are what that caller would have written there.
//
// The checks of a datetime argument's fields (instant_of_fields, datetime_fields.hpp) are the
// argument conversion's and come before: truncate_to_day and date_to_str take the checked instant.
//
// Pure C++: no Python.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string_view>

#include "core/calendar.hpp"
#include "core/clock.hpp"
#include "core/failure.hpp"
#include "core/result.hpp"
#include "core/rfc3339.hpp"

namespace qirex::rules {

// str_to_date: the UTC instant of an RFC 3339 text (parse_rfc3339), or the failure of its refusal.
template <class Make>
[[gnu::always_inline]] inline auto str_to_date(std::string_view text, Make&& make) {
    const auto instant = parse_rfc3339(text);
    if (!instant) [[unlikely]] {
        return make.failure(failure_of(instant.error()));
    }
    return make.instant(*instant);
}

// date_to_str: the text of a datetime argument's checked instant into out[0, kMaxFormattedLength),
// and its length (25, 29 or 32). A checked instant lies in the years 1..9999, which the writer
// always writes; InvalidDate would stand for one that no text holds. The callers' common case, an
// ordinary datetime's fields (is_ordinary), goes to write_rfc3339 and rfc3339_length directly:
// the same writer, without the checks.
inline Expected<std::size_t, Failure> date_to_str(const UtcDateTime& instant, char* out) noexcept {
    const std::size_t size = format_rfc3339(instant, out);
    if (size == 0) [[unlikely]] {
        return unexpected(Failure::InvalidDate);
    }
    return size;
}

// ms_to_date: the instant `millis` milliseconds after the epoch, split with floored division (-1
// is 1969-12-31T23:59:59.999Z); TimestampConversion outside the UtcDateTime range.
template <class Make>
[[gnu::always_inline]] inline auto ms_to_date(std::int64_t millis, Make&& make) {
    // From the epoch to the year 9999, by unsigned steps straight to the fields.
    if (static_cast<std::uint64_t>(millis) < kUnixMillisOfYear10000) [[likely]] {
        return make.ordinary(civil_from_unix_millis(static_cast<std::uint64_t>(millis)));
    }
    const auto instant = from_unix_millis(millis);
    if (!instant) return make.failure(Failure::TimestampConversion);
    return make.instant(*instant);
}

// truncate_to_day: midnight of a datetime argument's own calendar date (its checked instant).
// The accepted range is that of a signed 64-bit nanosecond count (has_unix_nanos: 1677-09-21 to
// 2262-04-11), BeyondNanoseconds outside it, although the result is computed on the calendar
// date: a floor to the day's start, before 1970 as after it. That midnight may lie just outside
// the nanosecond range (for 1677-09-21), which is fine: only the input is bound by it.
template <class Make>
[[gnu::always_inline]] inline auto truncate_to_day(const UtcDateTime& date, Make&& make) {
    if (!has_unix_nanos(date)) [[unlikely]] {
        return make.failure(Failure::BeyondNanoseconds);
    }
    // Within 1677..2262: an ordinary datetime.
    return make.ordinary({static_cast<std::uint32_t>(date.year), date.month, date.day, 0, 0, 0, 0});
}

// The real-time clock read, for now_date and now_ms: what `usable(const timespec&)` makes of a
// usable reading (is_usable), else make.unusable_clock.
template <class Make, class Usable>
[[gnu::always_inline]] inline auto with_clock(Make&& make, Usable&& usable) {
    timespec now{};
    const bool read = read_realtime_clock(now);
    if (!is_usable(read, now)) [[unlikely]] {
        return make.unusable_clock(read, now);
    }
    return usable(now);
}

// now_date: the real-time clock, to the microsecond; a reading after the year 9999 is the
// instant, which datetime's constructor refuses with its own error.
template <class Make>
[[gnu::always_inline]] inline auto now_date(Make&& make) {
    return with_clock(make, [&make](const timespec& now) {
        if (static_cast<std::uint64_t>(now.tv_sec) < kUnixMillisOfYear10000 / 1000) [[likely]] {
            return make.ordinary(civil_from_unix(static_cast<std::uint64_t>(now.tv_sec),
                                                 static_cast<std::uint32_t>(now.tv_nsec)));
        }
        // A usable reading lies within the UtcDateTime range: from_unix has the instant.
        return make.instant(*from_unix(now.tv_sec, static_cast<std::uint32_t>(now.tv_nsec)));
    });
}

// now_ms: the real-time clock in whole milliseconds since the epoch, straight from the reading (the
// floor, as to_unix_millis of its instant), as make.millis(std::int64_t).
template <class Make>
[[gnu::always_inline]] inline auto now_ms(Make&& make) {
    return with_clock(make,
                      [&make](const timespec& now) { return make.millis(unix_millis_of(now)); });
}

}  // namespace qirex::rules
