// UtcDateTime and the proleptic Gregorian calendar arithmetic that every date-time helper shares.
//
// Pure integer arithmetic: no Python, no time-zone database, no locale. Every operation whose
// result can leave the supported range reports it as absent instead of wrapping or clamping.
// days_since_epoch is Howard Hinnant's days_from_civil; civil_from_days is Neri and Schneider's
// faster form of his civil_from_days.
#pragma once

#include <cassert>
#include <cstdint>
#include <optional>
#include <type_traits>

namespace qirex {

using year_t = std::int32_t;            // [-262143, 262142], astronomical numbering (0 = 1 BC)
using month_t = std::uint8_t;           // [1, 12]
using day_t = std::uint8_t;             // [1, days_in_month]
using second_of_day_t = std::uint32_t;  // [0, 86399]
using nanosecond_t = std::uint32_t;     // [0, 1999999999]; 1e9 and above marks a leap second
using day_count_t = std::int64_t;       // days since 1970-01-01

inline constexpr year_t kMinYear = -262143;
inline constexpr year_t kMaxYear = 262142;
inline constexpr std::int64_t kSecondsPerDay = 86'400;
inline constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;

// One instant in UTC with nanosecond resolution. Invariants: the date is a valid date in
// [kMinYear, kMaxYear]; second_of_day < 86400; nanosecond < 2e9, and nanosecond >= 1e9 (a leap
// second) only when second_of_day % 60 == 59.
struct UtcDateTime {
    year_t year;
    month_t month;
    day_t day;
    second_of_day_t second_of_day;
    nanosecond_t nanosecond;

    constexpr bool is_leap_second() const noexcept { return nanosecond >= kNanosPerSecond; }
    friend constexpr bool operator==(const UtcDateTime&, const UtcDateTime&) = default;
};

struct CivilDate {
    year_t year;
    month_t month;
    day_t day;
    friend constexpr bool operator==(const CivilDate&, const CivilDate&) = default;
};

// A date and a time of day as datetime.datetime holds them, each field within its range (what the
// RFC 3339 writer takes, and what the Python boundary builds results from).
struct CivilDateTime {
    std::uint32_t year;         // [0, 9999]
    std::uint32_t month;        // [1, 12]
    std::uint32_t day;          // [1, 31], a day the month has
    std::uint32_t hour;         // [0, 23]
    std::uint32_t minute;       // [0, 59]
    std::uint32_t second;       // [0, 60]: 60 is a leap second
    std::uint32_t microsecond;  // [0, 999999]
    friend constexpr bool operator==(const CivilDateTime&, const CivilDateTime&) = default;
};

struct TimeOfDay {
    std::uint32_t hour;    // [0, 23]
    std::uint32_t minute;  // [0, 59]
    std::uint32_t second;  // [0, 59]
};

// The clock time of a second of the day, by multiplies and shifts that fit 32 bits: fewer
// instructions than the divisions the compiler would emit (the check below covers every second).
// Precondition: second_of_day < 86400 (asserted).
constexpr TimeOfDay time_of_day(std::uint32_t second_of_day) noexcept {
    assert(second_of_day < kSecondsPerDay);
    const std::uint32_t hour = second_of_day * 37'283 >> 27;  // second_of_day / 3600
    const std::uint32_t rest = second_of_day - hour * 3600;   // [0, 3599]
    const std::uint32_t minute = rest * 17'477 >> 20;         // rest / 60
    return {hour, minute, rest - minute * 60};
}
static_assert(
    [] {
        for (std::uint32_t s = 0; s < kSecondsPerDay; ++s) {
            const TimeOfDay t = time_of_day(s);
            if (t.hour != s / 3600 || t.minute != s / 60 % 60 || t.second != s % 60) return false;
        }
        return true;
    }(),
    "time_of_day must agree with division for every second of the day");

constexpr bool is_leap_year(std::int64_t y) noexcept {
    return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

// The lengths of January to December in a common year.
inline constexpr unsigned char kMonthLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Precondition: 1 <= m <= 12 (asserted in debug builds).
constexpr unsigned days_in_month(std::int64_t y, unsigned m) noexcept {
    assert(m >= 1 && m <= 12);
    return m == 2 && is_leap_year(y) ? 29u : kMonthLengths[m - 1];
}

// True when (y, m, d) names a day of the calendar within [kMinYear, kMaxYear].
constexpr bool is_valid_date(std::int64_t y, unsigned m, unsigned d) noexcept {
    return y >= kMinYear && y <= kMaxYear && m >= 1 && m <= 12 && d >= 1 &&
           d <= days_in_month(y, m);
}

// Days from 1970-01-01 to (y, m, d); negative before it.
// Precondition: is_valid_date(y, m, d), or at least 1 <= m <= 12 and 1 <= d <= 31 with |y| < 2^40
// (the month and day ranges are asserted in debug builds).
constexpr day_count_t days_since_epoch(std::int64_t y, unsigned m, unsigned d) noexcept {
    assert(m >= 1 && m <= 12 && d >= 1 && d <= 31);
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);                 // [0, 399]
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;  // [0, 365]
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;            // [0, 146096]
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

inline constexpr day_count_t kMinDayCount = days_since_epoch(kMinYear, 1, 1);
inline constexpr day_count_t kMaxDayCount = days_since_epoch(kMaxYear, 12, 31);

// The civil date `days` after 1970-01-01; absent when its year leaves [kMinYear, kMaxYear].
// Neri and Schneider's form of the algorithm ("Euclidean affine functions and their application
// to calendar algorithms", 2022): the count is shifted by kEras whole 400-year eras so that every
// day of the range is a non-negative 32-bit count of days since 0000-03-01 of the shifted
// calendar, and each division by a constant becomes a multiplication and a shift.
constexpr std::optional<CivilDate> civil_from_days(day_count_t days) noexcept {
    if (days < kMinDayCount || days > kMaxDayCount) return std::nullopt;
    constexpr std::uint32_t kEras = 700;  // 700 * 146097 > -kMinDayCount
    constexpr std::uint32_t kShift = 719'468 + 146'097 * kEras;
    static_assert(kMinDayCount + kShift >= 0 && 4 * (kMaxDayCount + kShift) + 3 < (1LL << 32));
    const auto n = static_cast<std::uint32_t>(days + kShift);  // [6522075, 198013604]
    const std::uint32_t n1 = 4 * n + 3;
    const std::uint32_t century = n1 / 146'097;
    const std::uint32_t day_of_century = n1 % 146'097 / 4;  // [0, 36524]
    const std::uint64_t p2 = std::uint64_t{2'939'745} * (4 * day_of_century + 3);
    const auto year_of_century = static_cast<std::uint32_t>(p2 >> 32);  // [0, 99]
    const auto day_of_year =
        static_cast<std::uint32_t>(p2 & 0xffff'ffffu) / 2'939'745 / 4;  // [0, 365]
    const std::uint32_t n3 = 2'141 * day_of_year + 197'913;
    const std::uint32_t month = n3 >> 16;  // [3, 14]: March of this year .. February
    const std::uint32_t day = (n3 & 0xffffu) / 2'141 + 1;  // [1, 31]
    const bool next_year = day_of_year >= 306;             // January or February
    const auto year = static_cast<std::int64_t>(100 * century + year_of_century) -
                      std::int64_t{400} * kEras + next_year;
    return CivilDate{static_cast<year_t>(year),
                     static_cast<month_t>(next_year ? month - 12 : month), static_cast<day_t>(day)};
}

constexpr day_count_t days_since_epoch(const UtcDateTime& t) noexcept {
    return days_since_epoch(t.year, t.month, t.day);
}

// Whole seconds since 1970-01-01T00:00:00Z, the fraction dropped (a floor before 1970); a leap
// second counts as second 59 of its minute. Never fails: |result| < 2^43.
constexpr std::int64_t to_unix_seconds(const UtcDateTime& t) noexcept {
    return days_since_epoch(t) * kSecondsPerDay + t.second_of_day;
}

// The instant `seconds` (floored division into days) plus `nanosecond`. Absent when the date
// leaves the year range, when nanosecond >= 2e9, or when a leap-second nanosecond (>= 1e9) falls
// on any second but the 59th of a minute.
// `date_of(days)` gives what civil_from_days(days) gives, or its date alone where the caller knows
// the day to be in range (and may remember the last day's date).
template <class DateOf>
constexpr std::optional<UtcDateTime> from_unix(std::int64_t seconds, std::uint32_t nanosecond,
                                               DateOf&& date_of) noexcept {
    std::int64_t days = seconds / kSecondsPerDay;
    std::int64_t rem = seconds % kSecondsPerDay;  // (-86400, 86400)
    if (rem < 0) {
        rem += kSecondsPerDay;
        --days;
    }
    if (nanosecond >= 2 * kNanosPerSecond) return std::nullopt;
    if (nanosecond >= kNanosPerSecond && rem % 60 != 59) return std::nullopt;
    const auto date = date_of(days);
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(date)>, CivilDate>) {
        return UtcDateTime{date.year, date.month, date.day, static_cast<second_of_day_t>(rem),
                           nanosecond};
    } else {
        if (!date) return std::nullopt;
        return UtcDateTime{date->year, date->month, date->day, static_cast<second_of_day_t>(rem),
                           nanosecond};
    }
}

constexpr std::optional<UtcDateTime> from_unix(std::int64_t seconds,
                                               std::uint32_t nanosecond) noexcept {
    return from_unix(seconds, nanosecond, [](day_count_t days) { return civil_from_days(days); });
}

// The first millisecond of the year 10000, counted from the epoch.
inline constexpr std::uint64_t kUnixMillisOfYear10000 = 253'402'300'800'000;

// The date and time of day `seconds` + `nanosecond` after the epoch, the nanoseconds below the
// microsecond dropped: from_unix's instant in the fields of a datetime, by unsigned steps alone.
// Preconditions: seconds * 1000 < kUnixMillisOfYear10000, nanosecond < 1e9 (both asserted).
constexpr CivilDateTime civil_from_unix(std::uint64_t seconds, std::uint32_t nanosecond) noexcept {
    assert(seconds < kUnixMillisOfYear10000 / 1000 && nanosecond < kNanosPerSecond);
    const std::uint64_t days = seconds / kSecondsPerDay;
    const TimeOfDay time = time_of_day(static_cast<std::uint32_t>(seconds - days * kSecondsPerDay));
    const CivilDate date = *civil_from_days(static_cast<day_count_t>(days));
    return {static_cast<std::uint32_t>(date.year),
            date.month,
            date.day,
            time.hour,
            time.minute,
            time.second,
            nanosecond / 1000};
}

// civil_from_unix for a count of milliseconds. Precondition: millis < kUnixMillisOfYear10000.
constexpr CivilDateTime civil_from_unix_millis(std::uint64_t millis) noexcept {
    const std::uint64_t seconds = millis / 1000;
    return civil_from_unix(seconds,
                           static_cast<std::uint32_t>(millis - seconds * 1000) * 1'000'000);
}

// The instant `millis` milliseconds after the epoch, split with floored division (-1 is
// 1969-12-31T23:59:59.999Z). Absent when the date leaves the year range, that is for millis
// outside [-8334601228800000, 8210266876799999].
constexpr std::optional<UtcDateTime> from_unix_millis(std::int64_t millis) noexcept {
    std::int64_t seconds = millis / 1000;
    std::int64_t rem = millis % 1000;  // (-1000, 1000)
    if (rem < 0) {
        rem += 1000;
        --seconds;
    }
    return from_unix(seconds, static_cast<std::uint32_t>(rem) * 1'000'000u);
}

// Whole milliseconds since the epoch, the finer digits dropped (a floor, also before 1970). As in
// to_unix_nanos, a leap second's nanosecond counts on from second 59. Never fails: |result| < 2^53.
constexpr std::int64_t to_unix_millis(const UtcDateTime& t) noexcept {
    return to_unix_seconds(t) * 1000 + t.nanosecond / 1'000'000;
}

// Nanoseconds since the epoch as a signed 64-bit count; absent when it does not fit, which
// limits the instants to 1677-09-21T00:12:43.145224192Z .. 2262-04-11T23:47:16.854775807Z.
constexpr std::optional<std::int64_t> to_unix_nanos(const UtcDateTime& t) noexcept {
    std::int64_t s = to_unix_seconds(t);
    std::int64_t n = t.nanosecond;  // [0, 2e9)
    if (s < 0) {
        // Keep the product away from INT64_MIN's edge: (s + 1) * 1e9 + (n - 1e9).
        s += 1;
        n -= kNanosPerSecond;
    }
    std::int64_t product = 0;
    std::int64_t sum = 0;
    if (__builtin_mul_overflow(s, std::int64_t{kNanosPerSecond}, &product)) return std::nullopt;
    if (__builtin_add_overflow(product, n, &sum)) return std::nullopt;
    return sum;
}

// True when the fields are those of a datetime.datetime the interpreter's constructor accepts,
// without a leap second: years 1..9999, a day its month has, a time of day below 24:00:00 and a
// microsecond below 1000000. A datetime rebuilt from a pickled state can hold other values.
constexpr bool is_ordinary(const CivilDateTime& f) noexcept {
    // Unsigned: a zero field wraps and fails its test. A day past the 28th is looked up only once
    // the year and the month are known to be valid.
    return f.year - 1 < 9999 && f.month - 1 < 12 && f.hour < 24 && f.minute < 60 && f.second < 60 &&
           f.microsecond < 1'000'000 &&
           (f.day - 1 < 28 || (f.day - 1 < 31 && f.day <= days_in_month(f.year, f.month)));
}

// The instant of a datetime's fields, in the fields' own day. Precondition: the fields are
// ordinary (is_ordinary), or at least a valid date and time of day whose microsecond, 1000000 and
// more at second 59 only, is below 2000000 (a leap second).
constexpr UtcDateTime instant_of(const CivilDateTime& f) noexcept {
    return {static_cast<year_t>(f.year), static_cast<month_t>(f.month), static_cast<day_t>(f.day),
            f.hour * 3600 + f.minute * 60 + f.second, f.microsecond * 1000};
}

// The years every instant of which has a signed 64-bit nanosecond count (to_unix_nanos).
inline constexpr std::uint32_t kFirstWholeNanosYear = 1678;
inline constexpr std::uint32_t kLastWholeNanosYear = 2261;

// Unsigned: a year below the range wraps above it.
constexpr bool is_whole_nanos_year(std::uint32_t year) noexcept {
    return year - kFirstWholeNanosYear <= kLastWholeNanosYear - kFirstWholeNanosYear;
}

// Whether t has a signed 64-bit nanosecond count: at once for the whole years, by the count itself
// for the two edge years and beyond.
constexpr bool has_unix_nanos(const UtcDateTime& t) noexcept {
    return is_whole_nanos_year(static_cast<std::uint32_t>(t.year)) || to_unix_nanos(t).has_value();
}

static_assert(days_since_epoch(1970, 1, 1) == 0);
static_assert(days_since_epoch(2000, 3, 1) == 11017);
static_assert(days_since_epoch(1969, 12, 31) == -1);
static_assert(days_since_epoch(1, 1, 1) == -719162);
static_assert(civil_from_days(-719162) == CivilDate{1, 1, 1});
static_assert(kMinDayCount == -96465292);
static_assert(civil_from_unix_millis(0) == CivilDateTime{1970, 1, 1, 0, 0, 0, 0});
static_assert(civil_from_unix_millis(kUnixMillisOfYear10000 - 1) ==
              CivilDateTime{9999, 12, 31, 23, 59, 59, 999'000});
static_assert(days_since_epoch(10000, 1, 1) * kSecondsPerDay * 1000 == kUnixMillisOfYear10000);
static_assert(kMaxDayCount == 95026236);
static_assert(!to_unix_nanos({kFirstWholeNanosYear - 1, 1, 1, 0, 0}) &&
                  to_unix_nanos({kFirstWholeNanosYear, 1, 1, 0, 0}) &&
                  to_unix_nanos({kLastWholeNanosYear, 12, 31, 86'399, 999'999'999}) &&
                  !to_unix_nanos({kLastWholeNanosYear + 1, 12, 31, 86'399, 999'999'999}),
              "the whole years are exactly those whose every instant has a nanosecond count");

}  // namespace qirex
