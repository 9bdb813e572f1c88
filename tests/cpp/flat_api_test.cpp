/*
 * Checks the entry points that carry a datetime as one packed int64_t, or as seven int64_t written
 * through an address passed as an integer. Literal cases state the answer, which is a value,
 * kNotPacked or a failure code, and several tests also compare with the general reader, writer or
 * calendar. Instants the packed form cannot carry are covered through the _fields variants, whose
 * output array is marked beforehand so that a refusal can be seen to write nothing. One table of
 * refused packed values serves both the writer and truncation.
 */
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
#include "core/failure.hpp"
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
// that datetime.datetime holds; its failure for a refused text; else kNotPacked.
std::int64_t expected_parse(std::string_view text) {
    const auto instant = parse_rfc3339(text);
    if (!instant) return failure_code(failure_of(instant.error()));
    // These tests come before packing because the packed year is unsigned: year -1 cast to
    // uint32_t would turn into a huge number.
    if (instant->is_leap_second() || instant->year < 1 || instant->year > 9999) return kNotPacked;
    const TimeOfDay time = time_of_day(instant->second_of_day);
    // Digits below the microsecond are cut, not rounded: 123'456'789 ns is packed as 123'456.
    return pack({static_cast<std::uint32_t>(instant->year), instant->month, instant->day, time.hour,
                 time.minute, time.second, instant->nanosecond / 1000});
}

TEST(FlatParse, PacksWhatDatetimeHoldsAndLeavesTheRest) {
    struct Case {
        std::string_view text;
        std::int64_t packed;
    };
    // The offset is subtracted to reach UTC, so 00:30 at +01:00 on 1 January 2024 is 23:30 on 31
    // December 2023. The U+2212 text is split into two literals because the digits of 05:00 would
    // otherwise be taken as part of the hex escape before them.
    const Case cases[] = {
        {"2024-03-05T14:30:00+08:00", pack({2024, 3, 5, 6, 30, 0, 0})},
        {"2024-01-01T00:30:00+01:00", pack({2023, 12, 31, 23, 30, 0, 0})},
        {"2024-01-01t00:00:00.123456789z", pack({2024, 1, 1, 0, 0, 0, 123'456})},
        {"2024-01-01 00:00:00\xe2\x88\x92"
         "05:00",
         pack({2024, 1, 1, 5, 0, 0, 0})},
        {"0001-01-01T00:00:00Z", pack({1, 1, 1, 0, 0, 0, 0})},
        {"9999-12-31T23:59:59.999999999Z", pack({9999, 12, 31, 23, 59, 59, 999'999})},
        // A leap second and a UTC year outside 1..9999 come field by field (parse_fields).
        {"2016-12-31T23:59:60Z", kNotPacked},
        {"0000-12-31T23:59:59Z", kNotPacked},
        {"0001-01-01T00:00:00+00:01", kNotPacked},
        {"9999-12-31T23:59:59-00:01", kNotPacked},
        // A refused text is its failure.
        {"2024-03-05", failure_code(Failure::PrematureEnd)},
        {"2024-13-01T00:00:00Z", failure_code(Failure::OutOfRange)},
        {"2024-01-01T00:00:00Z ", failure_code(Failure::TrailingInput)},
        {"2024/01-01T00:00:00Z", failure_code(Failure::InvalidCharacter)},
        {"", failure_code(Failure::PrematureEnd)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse(c.text), c.packed) << c.text;
        // Holds expected_parse to the same literals, since the prefix test below relies on it
        // alone.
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
            // For size 0 this is a non-null pointer to no bytes at all, so a stray read on the
            // empty text shows up too.
            auto* exact = new char[size];
            std::memcpy(exact, prefix.data(), size);
            EXPECT_EQ(qirex_flat_parse(exact, size), expected_parse(prefix)) << prefix;
            delete[] exact;
        }
    }
}

// What a _fields form wrote: its seven int64_t and its answer.
struct Written {
    std::int64_t answer;
    // Year, month, day, hour, minute, second, microsecond, in that order; signed, so that year -1
    // fits.
    std::array<std::int64_t, 7> fields;
};

template <class Call>
Written written(Call&& call) {
    Written w{};
    // Marks the slots before the call: the zeros left by the initialiser would look like a real
    // hour or second 0, while -7 is expected in no written field.
    w.fields.fill(-7);
    w.answer = call(reinterpret_cast<std::int64_t>(w.fields.data()));
    return w;
}

// A case of a _fields form: its input, its answer and the fields it writes (-7: none).
template <class Input>
struct FieldsCase {
    Input input;
    std::int64_t answer;
    std::array<std::int64_t, 7> fields;
};

// Checks each case of a _fields form, `form(input, out_address)`.
template <class Input, std::size_t N, class Form>
void expect_fields(const FieldsCase<Input> (&cases)[N], Form&& form) {
    for (const FieldsCase<Input>& c : cases) {
        // Binds the input so that a two-argument form fits written(), which passes the address
        // alone. The whole array is compared below, so a refusal that wrote even one field fails.
        const Written w = written([&](std::int64_t out) { return form(c.input, out); });
        EXPECT_EQ(w.answer, c.answer) << c.input;
        EXPECT_EQ(w.fields, c.fields) << c.input;
    }
}

TEST(FlatParseFields, GivesTheFieldsOfEveryParsedInstantAndTheFailureOfEveryRefusedText) {
    // The answer tells a leap second from an ordinary second 59. In the third row
    // 12:34:60.250999999 at +01:00 becomes 11:34 UTC, second 59, with 250'999'999 ns cut to
    // 250'999 microseconds, and kLeapFields is what marks it.
    const FieldsCase<std::string_view> cases[] = {
        {"2024-03-05T14:30:00.5+08:00", kFields, {2024, 3, 5, 6, 30, 0, 500'000}},
        // A leap second is second 59 with the fraction of the leap second, at any minute.
        {"2016-12-31T23:59:60Z", kLeapFields, {2016, 12, 31, 23, 59, 59, 0}},
        {"2024-03-05T12:34:60.250999999+01:00", kLeapFields, {2024, 3, 5, 11, 34, 59, 250'999}},
        // UTC years no datetime holds: the constructor refuses them with its own error.
        {"0000-01-01T00:00:00Z", kFields, {0, 1, 1, 0, 0, 0, 0}},
        {"0000-01-01T00:00:00+00:01", kFields, {-1, 12, 31, 23, 59, 0, 0}},
        {"9999-12-31T23:59:59-01:00", kFields, {10000, 1, 1, 0, 59, 59, 0}},
        {"2024-03-05", failure_code(Failure::PrematureEnd), {-7, -7, -7, -7, -7, -7, -7}},
    };
    expect_fields(cases, [](std::string_view text, std::int64_t out) {
        return qirex_flat_parse_fields(text.data(), text.size(), out);
    });
}

// The datetime fields of the writer's and truncation's input, packed.
std::int64_t fields(std::uint32_t y, std::uint32_t mo, std::uint32_t d, std::uint32_t h,
                    std::uint32_t mi, std::uint32_t s, std::uint32_t us) {
    // Relied on to pack values out of range as well: kRefused builds month 13, hour 24 and
    // 2'000'000 microseconds with it, for the functions under test to refuse.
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
        // The answer is a length or a negative failure code, and the cast above turns a negative
        // one into a huge size; stopping here keeps the views below from being built with it.
        ASSERT_EQ(size, format_rfc3339(instant, general));
        EXPECT_EQ(std::string_view(flat, size), std::string_view(general, size));
    }
}

// Fields a datetime rebuilt from a pickled state can hold, and values no field reader packs, with
// the failure of each as a datetime argument.
struct Refused {
    std::int64_t packed;
    Failure failure;
};
// Microseconds from 1'000'000 to 1'999'999 mean a leap second and need second 59, so 1'500'000 on
// second 58 and 2'000'000 on second 59 are both InvalidTime. A stray bit 62 over a valid date is
// refused rather than masked away.
const Refused kRefused[] = {
    {fields(0, 1, 1, 0, 0, 0, 0), Failure::InvalidDate},
    {fields(10000, 1, 1, 0, 0, 0, 0), Failure::InvalidDate},
    {fields(2023, 2, 29, 0, 0, 0, 0), Failure::InvalidDate},
    {fields(2024, 13, 1, 0, 0, 0, 0), Failure::InvalidDate},
    {fields(2024, 1, 0, 0, 0, 0, 0), Failure::InvalidDate},
    {fields(2024, 1, 1, 24, 0, 0, 0), Failure::InvalidTime},
    {fields(2024, 1, 1, 0, 60, 0, 0), Failure::InvalidTime},
    {fields(2024, 1, 1, 0, 0, 60, 0), Failure::InvalidTime},
    {fields(2024, 1, 1, 0, 0, 58, 1'500'000), Failure::InvalidTime},  // a leap second off second 59
    {fields(2024, 1, 1, 0, 0, 59, 2'000'000), Failure::InvalidTime},
    {fields(2024, 1, 1, 0, 0, 0, 0) | std::int64_t{1} << 62, Failure::InvalidDate},  // outside
    {-1, Failure::InvalidDate},
    {kInt64Min, Failure::InvalidDate},
    {kInt64Max, Failure::InvalidDate},
};

TEST(FlatFormat, RefusesWhatNoDatetimeArgumentHoldsAndWritesNothing) {
    for (const Refused& r : kRefused) {
        std::array<char, kMaxFormattedLength> out;
        out.fill('#');
        EXPECT_EQ(qirex_flat_format(r.packed, reinterpret_cast<std::int64_t>(out.data())),
                  failure_code(r.failure))
            << r.packed;
        EXPECT_EQ(std::string_view(out.data(), out.size()), std::string(kMaxFormattedLength, '#'));
    }
}

TEST(FlatFormat, WritesALeapSecondAsSecond60) {
    char out[kMaxFormattedLength];
    const std::int64_t size = qirex_flat_format(fields(2024, 1, 1, 0, 0, 59, 1'500'000),
                                                reinterpret_cast<std::int64_t>(out));
    // 19 bytes of date and time, 4 of fraction and 6 of offset. A failure code stops the test
    // here, before the view reads bytes that were not written.
    ASSERT_EQ(size, 29);
    EXPECT_EQ(std::string_view(out, 29), "2024-01-01T00:00:60.500+00:00");
}

TEST(FlatFromUnixMillis, FloorsAndPacksTheYearsDatetimeHolds) {
    struct Case {
        std::int64_t millis;
        std::int64_t packed;
    };
    // Rounding goes toward the past: -1500 ms is second -2 plus 500 ms, hence 23:59:58.500.
    // Outside years 1 to 9999 the answer is kNotPacked while the calendar can still convert the
    // instant; one millisecond past its last one, at 8'210'266'876'800'000, it becomes a failure.
    const Case cases[] = {
        {0, fields(1970, 1, 1, 0, 0, 0, 0)},
        {-1, fields(1969, 12, 31, 23, 59, 59, 999'000)},
        {-1500, fields(1969, 12, 31, 23, 59, 58, 500'000)},
        {1'700'000'000'123, fields(2023, 11, 14, 22, 13, 20, 123'000)},
        {-62'135'596'800'000, fields(1, 1, 1, 0, 0, 0, 0)},
        {253'402'300'799'999, fields(9999, 12, 31, 23, 59, 59, 999'000)},
        {-62'135'596'800'001, kNotPacked},
        {253'402'300'800'000, kNotPacked},
        {8'210'266'876'799'999, kNotPacked},
        {8'210'266'876'800'000, failure_code(Failure::TimestampConversion)},
        {-8'334'601'228'800'001, failure_code(Failure::TimestampConversion)},
        {kInt64Min, failure_code(Failure::TimestampConversion)},
        {kInt64Max, failure_code(Failure::TimestampConversion)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qirex_flat_from_unix_millis(c.millis), c.packed) << c.millis;
}

TEST(FlatFromUnixMillisFields, GivesTheYearsNoDatetimeHolds) {
    const FieldsCase<std::int64_t> cases[] = {
        {-62'135'596'800'001, kFields, {0, 12, 31, 23, 59, 59, 999'000}},
        {253'402'300'800'000, kFields, {10000, 1, 1, 0, 0, 0, 0}},
        {-8'334'601'228'800'000, kFields, {-262143, 1, 1, 0, 0, 0, 0}},
        {8'210'266'876'799'999, kFields, {262142, 12, 31, 23, 59, 59, 999'000}},
        {0, kFields, {1970, 1, 1, 0, 0, 0, 0}},
        {kInt64Max, failure_code(Failure::TimestampConversion), {-7, -7, -7, -7, -7, -7, -7}},
    };
    expect_fields(cases, &qirex_flat_from_unix_millis_fields);
}

TEST(FlatFromUnixMillis, AgreesWithTheCalendarAcrossTheRange) {
    // A stride prime to every unit, from year 1 to 9999, across both signs.
    for (std::int64_t millis = -62'135'596'800'000; millis < 253'402'300'800'000;
         millis += 7'919'999'977) {
        // About 40,000 instants, some 91.67 days apart, with the calendar's own conversion as the
        // reference.
        const auto instant = from_unix_millis(millis);
        ASSERT_TRUE(instant);
        const TimeOfDay t = time_of_day(instant->second_of_day);
        ASSERT_EQ(qirex_flat_from_unix_millis(millis),
                  fields(static_cast<std::uint32_t>(instant->year), instant->month, instant->day,
                         t.hour, t.minute, t.second, instant->nanosecond / 1000))
            << millis;
    }
}

TEST(FlatTruncateToDay, MidnightWithinTheNanosecondRange) {
    struct Case {
        std::int64_t packed;
        std::int64_t midnight;
    };
    // The range is that of a signed 64-bit count of nanoseconds since 1970, which begins at
    // 1677-09-21T00:12:43.145224192 and ends at 2262-04-11T23:47:16.854775807. Microsecond 145'224
    // is therefore just too early and 145'225 is the first that fits. The input is what must lie
    // in the range, not the result: the midnight of that first day lies before it and is still
    // returned.
    const Case cases[] = {
        {fields(2024, 5, 17, 8, 30, 15, 123'456), fields(2024, 5, 17, 0, 0, 0, 0)},
        {fields(1969, 12, 31, 23, 59, 59, 999'999), fields(1969, 12, 31, 0, 0, 0, 0)},
        // The first and last representable microseconds, and one beyond each.
        {fields(1677, 9, 21, 0, 12, 43, 145'225), fields(1677, 9, 21, 0, 0, 0, 0)},
        {fields(1677, 9, 21, 0, 12, 43, 145'224), failure_code(Failure::BeyondNanoseconds)},
        {fields(2262, 4, 11, 23, 47, 16, 854'775), fields(2262, 4, 11, 0, 0, 0, 0)},
        {fields(2262, 4, 11, 23, 47, 16, 854'776), failure_code(Failure::BeyondNanoseconds)},
        {fields(1500, 1, 1, 0, 0, 0, 0), failure_code(Failure::BeyondNanoseconds)},
        {fields(9999, 12, 31, 0, 0, 0, 0), failure_code(Failure::BeyondNanoseconds)},
        // A leap second truncates to its midnight.
        {fields(2016, 12, 31, 23, 59, 59, 1'500'000), fields(2016, 12, 31, 0, 0, 0, 0)},
    };
    for (const Case& c : cases) EXPECT_EQ(qirex_flat_truncate_to_day(c.packed), c.midnight);
    for (const Refused& r : kRefused) {
        // Years 0 and 10000 lie outside the nanosecond range too, yet give InvalidDate: the fields
        // are checked before the range.
        EXPECT_EQ(qirex_flat_truncate_to_day(r.packed), failure_code(r.failure)) << r.packed;
    }
}

std::int64_t clock_millis() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec * 1000 + now.tv_nsec / 1'000'000;
}

TEST(FlatClock, ReadsTheRealTimeClock) {
    // The order of these four reads is the test: both API readings must fall between the two
    // direct ones. This holds as long as the system clock is not set back meanwhile. Comparison is
    // in whole milliseconds, the coarsest unit involved.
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

    // The fields form reads the same clock (a year before 10000 here: the packed form's).
    const Written w = written(&qirex_flat_now_fields);
    ASSERT_EQ(w.answer, kFields);
    const UtcDateTime read{
        static_cast<year_t>(w.fields[0]), static_cast<month_t>(w.fields[1]),
        static_cast<day_t>(w.fields[2]),
        static_cast<second_of_day_t>(w.fields[3] * 3600 + w.fields[4] * 60 + w.fields[5]),
        static_cast<nanosecond_t>(w.fields[6] * 1000)};
    // The fields were read after the packed form, which gives the lower bound. The earlier reading
    // `after` was taken before them and cannot be the upper bound, so the clock is read once more.
    EXPECT_LE(packed_millis, to_unix_millis(read));
    EXPECT_LE(to_unix_millis(read), clock_millis());
}

TEST(FailureCodes, NameEachFailureAndItsTextOnce) {
    for (std::size_t i = 0; i < kFailureCount; ++i) {
        const auto failure = static_cast<Failure>(i);
        // Codes run down from -2 by position in the enum: the first failure is -2, the second -3.
        // Inserting a failure anywhere but at the end therefore renumbers those after it.
        EXPECT_EQ(failure_code(failure), -2 - static_cast<std::int64_t>(i));
        EXPECT_FALSE(message(failure).empty()) << i;
        for (std::size_t j = 0; j < i; ++j) EXPECT_NE(message(failure), message(Failure(j)));
    }
    EXPECT_EQ(message(Failure::TimestampConversion), "时间戳转换失败");
    EXPECT_EQ(message(failure_of(ParseError::TrailingInput)), "trailing input");
    // Count is the number of failures, not a failure, and has no text.
    EXPECT_TRUE(message(Failure::Count).empty());
}

}  // namespace
}  // namespace qirex
