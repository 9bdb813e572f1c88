// A datetime.datetime's seven fields as plain integers, and the rules between them and
// UtcDateTime: which fields an argument may hold, and the fields a result is built from.
//
// Pure C++: no Python. The module reads the fields of an argument from the datetime (CPython: its
// struct; PyPy: its attributes) and builds results from result_fields in C (CPython) or in Python
// (PyPy, from what the flat functions give).
#pragma once

#include <cstdint>

#include "core/calendar.hpp"
#include "core/failure.hpp"
#include "core/result.hpp"

namespace qirex {

// The fields in the order of datetime.datetime's constructor. Any values: what a field reader
// found, checked by instant_of_fields.
struct DatetimeFields {
    std::int64_t year;
    std::int64_t month;
    std::int64_t day;
    std::int64_t hour;
    std::int64_t minute;
    std::int64_t second;
    std::int64_t microsecond;
    friend constexpr bool operator==(const DatetimeFields&, const DatetimeFields&) = default;
};

// Python's datetime holds the years 1..9999; one rebuilt from its pickled state can carry any
// year its two bytes hold, a day beyond its month and up to 2^24 - 1 microseconds, since only the
// month of the state is checked.
inline constexpr std::int64_t kMinPythonYear = 1;
inline constexpr std::int64_t kMaxPythonYear = 9999;

// The instant of a datetime argument's fields, or why they are none: InvalidDate unless the year,
// month and day name a day of the years 1..9999, then InvalidTime unless hour <= 23, minute <= 59,
// second <= 59 and microsecond <= 999999, or a microsecond of 1000000..1999999 at second 59,
// which stands for a leap second. Datetimes made by the constructor always pass.
inline Expected<UtcDateTime, Failure> instant_of_fields(const DatetimeFields& f) noexcept {
    if (f.year < kMinPythonYear || f.year > kMaxPythonYear || f.month < 1 || f.month > 12 ||
        f.day < 1 ||
        f.day > static_cast<std::int64_t>(days_in_month(f.year, static_cast<unsigned>(f.month)))) {
        return unexpected(Failure::InvalidDate);
    }
    const bool in_range = f.hour >= 0 && f.hour <= 23 && f.minute >= 0 && f.minute <= 59 &&
                          f.second >= 0 && f.second <= 59 && f.microsecond >= 0;
    const bool fraction_ok =
        f.microsecond <= 999'999 || (f.microsecond <= 1'999'999 && f.second == 59);
    if (!in_range || !fraction_ok) return unexpected(Failure::InvalidTime);
    return UtcDateTime{static_cast<year_t>(f.year), static_cast<month_t>(f.month),
                       static_cast<day_t>(f.day),
                       static_cast<second_of_day_t>(f.hour * 3600 + f.minute * 60 + f.second),
                       static_cast<nanosecond_t>(f.microsecond) * 1000u};
}

// What a datetime result is built from: the fields of an instant, a leap second as second 59 with
// the fraction of the leap second, digits below the microsecond dropped, never rounded
// (12:00:00.999999999 gives 999999). `leap` says that the leap-second warning is due. The year is
// the instant's, which datetime's constructor refuses outside 1..9999.
struct ResultFields {
    DatetimeFields fields;
    bool leap;
};

constexpr ResultFields result_fields(const UtcDateTime& t) noexcept {
    const bool leap = t.is_leap_second();
    const nanosecond_t fraction = leap ? t.nanosecond - kNanosPerSecond : t.nanosecond;
    const TimeOfDay time = time_of_day(t.second_of_day);
    return {{t.year, t.month, t.day, time.hour, time.minute, time.second, fraction / 1000}, leap};
}

}  // namespace qirex
