/*
 * Checks the conversions between day counts, civil dates, Unix seconds, milliseconds and
 * nanoseconds, and UtcDateTime, mostly against literal values and at both ends of each supported
 * range. A UtcDateTime holds a date, a second of the day and a nanosecond; a leap second is second
 * 59 with a nanosecond of 1e9 or more. The conversions that can leave their range return an empty
 * optional, which the tables write as std::nullopt. The death tests at the end run only where
 * assertions are compiled in.
 */
#include "core/calendar.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>

namespace qirex {
namespace {

constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

// Folds the time into a second of the day, so 22:13:20 becomes 79200 + 780 + 20 = 80000. Nothing
// is range-checked, which lets the cases pass an ns of 1e9 or more for a leap second.
constexpr UtcDateTime at(year_t y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s,
                         nanosecond_t ns) {
    return UtcDateTime{y, static_cast<month_t>(mo), static_cast<day_t>(d), h * 3600 + mi * 60 + s,
                       ns};
}

// The day after `date`, by the month lengths alone.
CivilDate next_day(CivilDate date) {
    // The year has no upper limit here: the day after the last supported one is January 1 of
    // kMaxYear + 1, which the round-trip test relies on.
    if (date.day < days_in_month(date.year, date.month)) {
        ++date.day;
    } else if (date.month < 12) {
        ++date.month;
        date.day = 1;
    } else {
        ++date.year;
        date.month = 1;
        date.day = 1;
    }
    return date;
}

// Every day of the range, in order: each is the one after its predecessor, and the day count
// converts back to the same count.
TEST(Calendar, EveryDayOfTheRangeRoundTrips) {
    CivilDate expected{kMinYear, 1, 1};
    for (day_count_t days = kMinDayCount; days <= kMaxDayCount; ++days) {
        const std::optional<CivilDate> date = civil_from_days(days);
        // The empty result is tested first, because the later operands dereference the optional.
        if (!date || *date != expected ||
            days_since_epoch(date->year, date->month, date->day) != days) {
            ADD_FAILURE() << "day count " << days << " expected " << expected.year << "-"
                          << int{expected.month} << "-" << int{expected.day};
            // Stops at the first mismatch. The loop covers about 191 million days, and a fault
            // that shifts the dates would otherwise report nearly every one of them.
            return;
        }
        expected = next_day(expected);
    }
    // The loop has stepped once past the last day, so this holds only if kMaxDayCount is December
    // 31 of kMaxYear.
    EXPECT_EQ(expected, (CivilDate{kMaxYear + 1, 1, 1}));
    EXPECT_FALSE(civil_from_days(kMinDayCount - 1));
    EXPECT_FALSE(civil_from_days(kMaxDayCount + 1));
    // The 64-bit extremes would expose arithmetic that overflows before the range is checked.
    EXPECT_FALSE(civil_from_days(kInt64Min));
    EXPECT_FALSE(civil_from_days(kInt64Max));
}

struct Anchor {
    CivilDate date;
    day_count_t days;
};

// Fixed pairs catch an error that the round trip could share in both directions. 1677-09-21 and
// 2262-04-11 are the days on which a signed 64-bit count of nanoseconds since 1970 begins and
// ends.
TEST(Calendar, AnchorDates) {
    // clang-format off
    const Anchor anchors[] = {
        {{kMinYear, 1, 1}, -96465292},
        {{-1, 12, 31}, -719529},  // the day before year 0 (1 BC) begins
        {{0, 2, 29}, -719469},    // year 0 is a leap year
        {{1, 1, 1}, -719162},
        {{1600, 2, 29}, -135081},
        {{1677, 9, 21}, -106752},
        {{1900, 3, 1}, -25508},  // 1900 has no February 29
        {{1969, 12, 31}, -1},
        {{1970, 1, 1}, 0},
        {{2000, 2, 29}, 11016},
        {{2024, 2, 29}, 19782},
        {{2262, 4, 11}, 106751},
        {{9999, 12, 31}, 2932896},
        {{kMaxYear, 12, 31}, 95026236},
    };
    // clang-format on
    for (const Anchor& a : anchors) {
        EXPECT_EQ(days_since_epoch(a.date.year, a.date.month, a.date.day), a.days) << a.days;
        EXPECT_EQ(civil_from_days(a.days), a.date) << a.days;
    }
}

TEST(Calendar, DateValidity) {
    EXPECT_TRUE(is_valid_date(2000, 2, 29));
    EXPECT_FALSE(is_valid_date(1900, 2, 29));
    EXPECT_TRUE(is_valid_date(-4, 2, 29));  // divisible by 4, negative
    // A multiple of 100 but not of 400, so the century rule must also hold for negative years.
    EXPECT_FALSE(is_valid_date(-100, 2, 29));
    EXPECT_TRUE(is_valid_date(-400, 2, 29));
    EXPECT_FALSE(is_valid_date(2024, 4, 31));
    EXPECT_FALSE(is_valid_date(2024, 0, 1));
    EXPECT_FALSE(is_valid_date(2024, 13, 1));
    EXPECT_FALSE(is_valid_date(2024, 1, 0));
    EXPECT_TRUE(is_valid_date(kMinYear, 1, 1));
    EXPECT_FALSE(is_valid_date(kMinYear - 1, 12, 31));
    EXPECT_TRUE(is_valid_date(kMaxYear, 12, 31));
    EXPECT_FALSE(is_valid_date(kMaxYear + 1, 1, 1));
}

TEST(Calendar, UnixSecondsAreFloored) {
    EXPECT_EQ(to_unix_seconds(at(1970, 1, 1, 0, 0, 0, 0)), 0);
    // Half a second before the epoch is -0.5 s. Dropping the fraction of 23:59:59.5 leaves second
    // -1, whereas rounding toward zero would give 0.
    EXPECT_EQ(to_unix_seconds(at(1969, 12, 31, 23, 59, 59, 500'000'000)), -1);
    EXPECT_EQ(to_unix_seconds(at(2023, 11, 14, 22, 13, 20, 123'000'000)), 1'700'000'000);
    // The nanosecond part does not carry: 1.5e9 still belongs to second 59 and gives the same
    // count as 0 does.
    EXPECT_EQ(to_unix_seconds(at(2016, 12, 31, 23, 59, 59, 1'500'000'000)),  // leap second
              to_unix_seconds(at(2016, 12, 31, 23, 59, 59, 0)));
    EXPECT_EQ(to_unix_seconds(at(kMinYear, 1, 1, 0, 0, 0, 0)), kMinDayCount * kSecondsPerDay);
    // The last day starts at kMaxDayCount * 86400 and its last second is 86399 later, which is one
    // before the start of the following day.
    EXPECT_EQ(to_unix_seconds(at(kMaxYear, 12, 31, 23, 59, 59, 999'999'999)),
              (kMaxDayCount + 1) * kSecondsPerDay - 1);
}

struct FromUnixCase {
    std::int64_t seconds;
    // Counts forward from seconds, also before 1970: -1 s with 999'999'999 ns is one nanosecond
    // before the epoch.
    std::uint32_t nanosecond;
    std::optional<UtcDateTime> expected;
};

// The second within the minute is floored too. Second -1 is a second 59 and may carry
// 1'500'000'000 ns, while -2 is a second 58 and is refused with 1'000'000'000 ns.
TEST(Calendar, FromUnix) {
    const std::int64_t first = kMinDayCount * kSecondsPerDay;
    const std::int64_t last = (kMaxDayCount + 1) * kSecondsPerDay - 1;
    const FromUnixCase cases[] = {
        {0, 0, at(1970, 1, 1, 0, 0, 0, 0)},
        {-1, 0, at(1969, 12, 31, 23, 59, 59, 0)},
        {-1, 999'999'999, at(1969, 12, 31, 23, 59, 59, 999'999'999)},
        {-86'400, 0, at(1969, 12, 31, 0, 0, 0, 0)},
        {-86'401, 0, at(1969, 12, 30, 23, 59, 59, 0)},
        {86'399, 0, at(1970, 1, 1, 23, 59, 59, 0)},
        {1'700'000'000, 123'000'000, at(2023, 11, 14, 22, 13, 20, 123'000'000)},
        // Ends of the year range.
        {first, 0, at(kMinYear, 1, 1, 0, 0, 0, 0)},
        {first - 1, 999'999'999, std::nullopt},
        {last, 999'999'999, at(kMaxYear, 12, 31, 23, 59, 59, 999'999'999)},
        {last + 1, 0, std::nullopt},
        {kInt64Min, 0, std::nullopt},
        {kInt64Max, 0, std::nullopt},
        // Leap seconds: only on second 59 of a minute, below 2e9.
        {59, 1'000'000'000, at(1970, 1, 1, 0, 0, 59, 1'000'000'000)},
        {59, 1'999'999'999, at(1970, 1, 1, 0, 0, 59, 1'999'999'999)},
        {-1, 1'500'000'000, at(1969, 12, 31, 23, 59, 59, 1'500'000'000)},
        {last, 1'000'000'000, at(kMaxYear, 12, 31, 23, 59, 59, 1'000'000'000)},
        {58, 1'000'000'000, std::nullopt},
        {0, 1'000'000'000, std::nullopt},
        {-2, 1'000'000'000, std::nullopt},
        {59, 2'000'000'000, std::nullopt},
        {59, std::numeric_limits<std::uint32_t>::max(), std::nullopt},
        {0, 2'000'000'000, std::nullopt},
    };
    for (const FromUnixCase& c : cases) {
        EXPECT_EQ(from_unix(c.seconds, c.nanosecond), c.expected)
            << c.seconds << " s " << c.nanosecond << " ns";
    }
}

struct MillisCase {
    std::int64_t millis;
    std::optional<UtcDateTime> expected;
};

// Flooring keeps the sub-second part positive: -1'500 ms splits into second -2 and 500 ms, which
// is 23:59:58.5 on the day before the epoch.
TEST(Calendar, FromUnixMillisFloorsAndStopsAtTheYearRange) {
    const MillisCase cases[] = {
        {0, at(1970, 1, 1, 0, 0, 0, 0)},
        {-1, at(1969, 12, 31, 23, 59, 59, 999'000'000)},
        {-1'500, at(1969, 12, 31, 23, 59, 58, 500'000'000)},
        {-1'000, at(1969, 12, 31, 23, 59, 59, 0)},
        {1'700'000'000'123, at(2023, 11, 14, 22, 13, 20, 123'000'000)},
        {-62'135'596'800'000, at(1, 1, 1, 0, 0, 0, 0)},
        {253'402'300'799'999, at(9999, 12, 31, 23, 59, 59, 999'000'000)},
        {-8'334'601'228'800'000, at(kMinYear, 1, 1, 0, 0, 0, 0)},
        {-8'334'601'228'800'001, std::nullopt},
        {8'210'266'876'799'999, at(kMaxYear, 12, 31, 23, 59, 59, 999'000'000)},
        {8'210'266'876'800'000, std::nullopt},
        {kInt64Min, std::nullopt},
        {kInt64Max, std::nullopt},
    };
    for (const MillisCase& c : cases) {
        EXPECT_EQ(from_unix_millis(c.millis), c.expected) << c.millis;
        // Only accepted counts are converted back. They are whole milliseconds, so the way back
        // must be exact.
        if (c.expected) {
            EXPECT_EQ(to_unix_millis(*c.expected), c.millis) << c.millis;
        }
    }
}

// The unsigned shortcut gives from_unix_millis's instant as fields, over a stride through every
// year it covers and at both of its ends.
TEST(Calendar, CivilFromUnixMillisMatchesTheGeneralSplit) {
    // A fatal assertion returns from this lambda alone, so the loops below go on to the next value
    // after a failure.
    const auto check = [](std::uint64_t millis) {
        const auto t = from_unix_millis(static_cast<std::int64_t>(millis));
        ASSERT_TRUE(t.has_value()) << millis;
        const std::uint32_t s = t->second_of_day;
        // CivilDateTime keeps hour, minute and second apart and counts microseconds, so the second
        // of the day is split and the nanoseconds are divided by 1000.
        const CivilDateTime expected{static_cast<std::uint32_t>(t->year),
                                     t->month,
                                     t->day,
                                     s / 3600,
                                     s / 60 % 60,
                                     s % 60,
                                     t->nanosecond / 1000};
        ASSERT_EQ(civil_from_unix_millis(millis), expected) << millis;
    };
    // The step is 1000 days less 3 ms, so the time of day slips back 3 ms from one check to the
    // next: midnight first, then 23:59:59.997.
    for (std::uint64_t millis = 0; millis < kUnixMillisOfYear10000; millis += 86'399'999'997) {
        check(millis);
    }
    for (const std::uint64_t millis :
         std::initializer_list<std::uint64_t>{0, 999, 86'399'999, 86'400'000,
                                              951'782'400'000,  // 2000-02-29
                                              kUnixMillisOfYear10000 - 1}) {
        check(millis);
    }
}

TEST(Calendar, UnixMillisDropSubMillisecondDigits) {
    EXPECT_EQ(to_unix_millis(at(1970, 1, 1, 0, 0, 0, 999'999)), 0);
    // One nanosecond before the epoch is second -1 with 999 whole milliseconds: -1000 + 999 = -1.
    // Truncating the whole instant toward zero would give 0.
    EXPECT_EQ(to_unix_millis(at(1969, 12, 31, 23, 59, 59, 999'999'999)), -1);
    EXPECT_EQ(to_unix_millis(at(2024, 5, 17, 8, 30, 15, 123'456'789)), 1'715'934'615'123);
}

struct NanosCase {
    UtcDateTime instant;
    std::optional<std::int64_t> expected;
};

// At the lower end the order of the arithmetic matters. The minimum is second -9'223'372'037 plus
// 145'224'192 ns; that second times 1e9 is already below the 64-bit range, although the sum fits.
// A leap second adds its full nanoseconds, so -1 s with 1.5e9 ns gives 500'000'000, the same count
// as half a second after the epoch.
TEST(Calendar, UnixNanosCoverExactlyTheSigned64BitRange) {
    const NanosCase cases[] = {
        {at(1970, 1, 1, 0, 0, 0, 0), 0},
        {at(1970, 1, 1, 0, 0, 0, 1), 1},
        {at(1969, 12, 31, 23, 59, 59, 999'999'999), -1},
        {at(1969, 12, 31, 23, 59, 59, 0), -1'000'000'000},
        {at(1969, 12, 31, 23, 59, 59, 1'500'000'000), 500'000'000},  // leap second
        {at(1677, 9, 21, 0, 12, 43, 145'224'192), kInt64Min},
        {at(1677, 9, 21, 0, 12, 43, 145'224'191), std::nullopt},
        {at(1677, 9, 21, 0, 0, 0, 0), std::nullopt},
        {at(2262, 4, 11, 23, 47, 16, 854'775'807), kInt64Max},
        {at(2262, 4, 11, 23, 47, 16, 854'775'808), std::nullopt},
        {at(2262, 4, 11, 0, 0, 0, 0), 9'223'286'400'000'000'000},
        {at(kMinYear, 1, 1, 0, 0, 0, 0), std::nullopt},
        {at(kMaxYear, 12, 31, 23, 59, 59, 999'999'999), std::nullopt},
    };
    for (const NanosCase& c : cases) {
        EXPECT_EQ(to_unix_nanos(c.instant), c.expected)
            << c.instant.year << "-" << int{c.instant.month} << "-" << int{c.instant.day} << " "
            << c.instant.second_of_day << " s " << c.instant.nanosecond << " ns";
    }
}

// days_in_month's precondition (a month of 1 to 12) is asserted in debug builds: a month 0 would
// read before its table. Run in a child process, since it aborts.
TEST(CalendarDeathTest, DaysInMonthRefusesMonthsOutsideTheYear) {
#ifdef NDEBUG
    GTEST_SKIP() << "assertions are compiled out of release builds; `make sanitize` runs this";
#else
    // The threadsafe style runs the test binary afresh for the child process instead of continuing
    // in a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Being volatile, the month is unknown to the compiler, so the call and its assertion are left
    // to run time.
    volatile unsigned month = 0;
    // The pattern is searched for in the child's error output, where the assertion prints its own
    // expression. Renaming the parameter m or rewording the condition therefore breaks the match.
    EXPECT_DEATH((void)days_in_month(2024, month), "m >= 1 && m <= 12");
    month = 13;
    EXPECT_DEATH((void)days_in_month(2024, month), "m >= 1 && m <= 12");
#endif
}

// days_since_epoch asserts the month and day ranges its arithmetic relies on.
TEST(CalendarDeathTest, DaysSinceEpochRefusesFieldsOutOfRange) {
#ifdef NDEBUG
    GTEST_SKIP() << "assertions are compiled out of release builds; `make sanitize` runs this";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each pair breaks a single bound and keeps the other field valid, so no case can pass on
    // account of another bound.
    const struct {
        unsigned month;
        unsigned day;
    } kCases[] = {{0, 1}, {13, 1}, {1, 0}, {1, 32}};
    for (const auto& c : kCases) {
        volatile unsigned month = c.month;
        volatile unsigned day = c.day;
        // The pattern is only the start of the asserted condition and matches for all four pairs.
        // The message does not tell which bound failed, so the pair is printed with a failure.
        EXPECT_DEATH((void)days_since_epoch(2024, month, day), "m >= 1 && m <= 12 && d >= 1")
            << c.month << "/" << c.day;
    }
#endif
}

}  // namespace
}  // namespace qirex
