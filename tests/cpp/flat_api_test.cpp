#include "core/flat_api.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <string_view>

#include "core/calendar.hpp"
#include "core/packed_datetime.hpp"
#include "core/rfc3339.hpp"

namespace qirex {
namespace {

constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

std::int64_t parse(std::string_view text) {
    return qirex_flat_parse(text.data(), text.size());
}

// What the flat reader must give for a text: the general reader's instant, packed, when it is one
// that datetime.datetime holds.
std::int64_t expected_parse(std::string_view text) {
    const auto instant = parse_rfc3339(text);
    if (!instant || instant->is_leap_second() || instant->year < 1 || instant->year > 9999) {
        return kNotPacked;
    }
    const TimeOfDay time = time_of_day(instant->second_of_day);
    return pack({static_cast<std::uint32_t>(instant->year), instant->month, instant->day, time.hour,
                 time.minute, time.second, instant->nanosecond / 1000});
}

TEST(FlatParse, PacksWhatDatetimeHoldsAndLeavesTheRest) {
    struct Case {
        std::string_view text;
        std::int64_t packed;
    };
    const Case cases[] = {
        {"2024-03-05T14:30:00+08:00", pack({2024, 3, 5, 6, 30, 0, 0})},
        {"2024-01-01T00:30:00+01:00", pack({2023, 12, 31, 23, 30, 0, 0})},
        {"2024-01-01t00:00:00.123456789z", pack({2024, 1, 1, 0, 0, 0, 123'456})},
        {"2024-01-01 00:00:00\xe2\x88\x92"
         "05:00",
         pack({2024, 1, 1, 5, 0, 0, 0})},
        {"0001-01-01T00:00:00Z", pack({1, 1, 1, 0, 0, 0, 0})},
        {"9999-12-31T23:59:59.999999999Z", pack({9999, 12, 31, 23, 59, 59, 999'999})},
        // Everything else is the general path's to decide: a leap second, a UTC year outside
        // 1..9999, and every refused text.
        {"2016-12-31T23:59:60Z", kNotPacked},
        {"0000-12-31T23:59:59Z", kNotPacked},
        {"0001-01-01T00:00:00+00:01", kNotPacked},
        {"9999-12-31T23:59:59-00:01", kNotPacked},
        {"2024-03-05", kNotPacked},
        {"2024-13-01T00:00:00Z", kNotPacked},
        {"2024-01-01T00:00:00Z ", kNotPacked},
        {"", kNotPacked},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse(c.text), c.packed) << c.text;
        EXPECT_EQ(parse(c.text), expected_parse(c.text)) << c.text;
    }
}

TEST(FlatParse, AgreesWithTheReaderOnEveryPrefixAndReadsOnlyTheGivenBytes) {
    const std::string texts[] = {
        "2024-02-29T23:59:59.999999999-23:59",
        "1969-12-31T23:59:59.5+00:00",
        "2024-01-01 00:00:00\xe2\x88\x92"
        "05:00",
    };
    for (const std::string& text : texts) {
        for (std::size_t size = 0; size <= text.size(); ++size) {
            // A copy of exactly `size` bytes: a read past them is one past a heap block, which
            // the sanitizer build reports.
            const std::string prefix = text.substr(0, size);
            auto* exact = new char[size];
            std::memcpy(exact, prefix.data(), size);
            EXPECT_EQ(qirex_flat_parse(exact, size), expected_parse(prefix)) << prefix;
            delete[] exact;
        }
    }
}

// The datetime fields of the writer's and truncation's input, packed.
std::int64_t fields(std::uint32_t y, std::uint32_t mo, std::uint32_t d, std::uint32_t h,
                    std::uint32_t mi, std::uint32_t s, std::uint32_t us) {
    return pack({y, mo, d, h, mi, s, us});
}

TEST(FlatFormat, WritesOrdinaryDatetimesAsTheWriterDoes) {
    const CivilDateTime ordinary[] = {
        {2024, 1, 2, 3, 4, 5, 0},
        {2024, 1, 2, 3, 4, 5, 123'000},
        {2024, 1, 2, 3, 4, 5, 123'456},
        {1, 1, 1, 0, 0, 0, 0},
        {9999, 12, 31, 23, 59, 59, 999'999},
        {2000, 2, 29, 12, 0, 0, 100},
    };
    for (const CivilDateTime& f : ordinary) {
        char flat[kMaxFormattedLength];
        char general[kMaxFormattedLength];
        const auto size = static_cast<std::size_t>(
            qirex_flat_format(pack(f), reinterpret_cast<std::int64_t>(flat)));
        const UtcDateTime instant{static_cast<year_t>(f.year), static_cast<month_t>(f.month),
                                  static_cast<day_t>(f.day),
                                  f.hour * 3600 + f.minute * 60 + f.second, f.microsecond * 1000};
        ASSERT_EQ(size, format_rfc3339(instant, general));
        EXPECT_EQ(std::string_view(flat, size), std::string_view(general, size));
    }
}

// Fields a datetime rebuilt from a pickled state can hold, and values no field reader packs.
const std::int64_t kNotOrdinary[] = {
    fields(0, 1, 1, 0, 0, 0, 0),
    fields(10000, 1, 1, 0, 0, 0, 0),
    fields(2023, 2, 29, 0, 0, 0, 0),
    fields(2024, 13, 1, 0, 0, 0, 0),
    fields(2024, 1, 0, 0, 0, 0, 0),
    fields(2024, 1, 1, 24, 0, 0, 0),
    fields(2024, 1, 1, 0, 60, 0, 0),
    fields(2024, 1, 1, 0, 0, 60, 0),
    fields(2024, 1, 1, 0, 0, 59, 1'500'000),  // a leap second: the general path writes it
    fields(2024, 1, 1, 0, 0, 0, 0) | std::int64_t{1} << 62,  // a bit outside the layout
    -1,
    kInt64Min,
    kInt64Max,
};

TEST(FlatFormat, LeavesEverythingElseUnwritten) {
    for (const std::int64_t packed : kNotOrdinary) {
        std::array<char, kMaxFormattedLength> out;
        out.fill('#');
        EXPECT_EQ(qirex_flat_format(packed, reinterpret_cast<std::int64_t>(out.data())), 0)
            << packed;
        EXPECT_EQ(std::string_view(out.data(), out.size()), std::string(kMaxFormattedLength, '#'));
    }
}

TEST(FlatFromUnixMillis, FloorsAndPacksTheYearsDatetimeHolds) {
    struct Case {
        std::int64_t millis;
        std::int64_t packed;
    };
    const Case cases[] = {
        {0, fields(1970, 1, 1, 0, 0, 0, 0)},
        {-1, fields(1969, 12, 31, 23, 59, 59, 999'000)},
        {-1500, fields(1969, 12, 31, 23, 59, 58, 500'000)},
        {1'700'000'000'123, fields(2023, 11, 14, 22, 13, 20, 123'000)},
        {-62'135'596'800'000, fields(1, 1, 1, 0, 0, 0, 0)},
        {253'402'300'799'999, fields(9999, 12, 31, 23, 59, 59, 999'000)},
        {-62'135'596'800'001, kNotPacked},
        {253'402'300'800'000, kNotPacked},
        {8'210'266'876'800'000, kNotPacked},
        {kInt64Min, kNotPacked},
        {kInt64Max, kNotPacked},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qirex_flat_from_unix_millis(c.millis), c.packed) << c.millis;
}

TEST(FlatFromUnixMillis, AgreesWithTheCalendarAcrossTheRange) {
    // A stride prime to every unit, from year 1 to 9999, across both signs.
    for (std::int64_t millis = -62'135'596'800'000; millis < 253'402'300'800'000;
         millis += 7'919'999'977) {
        const auto instant = from_unix_millis(millis);
        ASSERT_TRUE(instant);
        const TimeOfDay t = time_of_day(instant->second_of_day);
        ASSERT_EQ(qirex_flat_from_unix_millis(millis),
                  fields(static_cast<std::uint32_t>(instant->year), instant->month, instant->day,
                         t.hour, t.minute, t.second, instant->nanosecond / 1000))
            << millis;
    }
}

// truncate_to_day's range, which the PyPy wrapper applies to packed fields: an ordinary datetime
// lies within the two bounds exactly when it has a nanosecond count, and clearing the time of day
// leaves its own midnight.
TEST(TruncatableRange, TheNanosecondRangeInPackedFields) {
    struct Case {
        std::int64_t packed;
        bool truncatable;
    };
    const Case cases[] = {
        {fields(2024, 5, 17, 8, 30, 15, 123'456), true},
        {fields(1969, 12, 31, 23, 59, 59, 999'999), true},
        // The first and last representable microseconds, and one beyond each.
        {fields(1677, 9, 21, 0, 12, 43, 145'225), true},
        {fields(1677, 9, 21, 0, 12, 43, 145'224), false},
        {fields(2262, 4, 11, 23, 47, 16, 854'775), true},
        {fields(2262, 4, 11, 23, 47, 16, 854'776), false},
        {fields(1500, 1, 1, 0, 0, 0, 0), false},
        {fields(9999, 12, 31, 0, 0, 0, 0), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kTruncatableLowest <= c.packed && c.packed <= kTruncatableHighest, c.truncatable)
            << c.packed;
    }
    EXPECT_EQ(fields(2024, 5, 17, 8, 30, 15, 123'456) & ~kPackedTimeOfDay,
              fields(2024, 5, 17, 0, 0, 0, 0));
    // Every 7,919,999,977th millisecond of the years 1 to 9999, and the microsecond on either side.
    for (std::int64_t millis = -62'135'596'800'000; millis < 253'402'300'800'000 - 1;
         millis += 7'919'999'977) {
        for (const std::int64_t micros : {millis * 1000 - 1, millis * 1000, millis * 1000 + 1}) {
            const std::int64_t packed = packed_of_unix_micros(micros);
            const CivilDateTime f = unpack(static_cast<std::uint64_t>(packed));
            const UtcDateTime t{static_cast<year_t>(f.year), static_cast<month_t>(f.month),
                                static_cast<day_t>(f.day), f.hour * 3600 + f.minute * 60 + f.second,
                                f.microsecond * 1000};
            ASSERT_EQ(kTruncatableLowest <= packed && packed <= kTruncatableHighest,
                      has_unix_nanos(t))
                << micros;
            ASSERT_EQ(packed & ~kPackedTimeOfDay, fields(f.year, f.month, f.day, 0, 0, 0, 0));
        }
    }
}

std::int64_t clock_millis() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec * 1000 + now.tv_nsec / 1'000'000;
}

TEST(FlatClock, ReadsTheRealTimeClock) {
    const std::int64_t before = clock_millis();
    const std::int64_t millis = qirex_flat_now_millis();
    const std::int64_t packed = qirex_flat_now();
    const std::int64_t after = clock_millis();
    EXPECT_LE(before, millis);
    EXPECT_LE(millis, after);
    ASSERT_NE(packed, kNotPacked);
    const CivilDateTime now = unpack(static_cast<std::uint64_t>(packed));
    ASSERT_TRUE(is_ordinary(now));
    const UtcDateTime instant{
        static_cast<year_t>(now.year), static_cast<month_t>(now.month), static_cast<day_t>(now.day),
        now.hour * 3600 + now.minute * 60 + now.second, now.microsecond * 1000};
    const std::int64_t packed_millis = to_unix_millis(instant);
    EXPECT_LE(before, packed_millis);
    EXPECT_LE(packed_millis, after);
}

}  // namespace
}  // namespace qirex
