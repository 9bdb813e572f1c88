/*
 * Checks the RFC 3339 reader and writer against literal tables, against each other and against
 * calendar arithmetic. Parameterised fixtures take the tables: accepted texts, fractions, refused
 * texts, and instants to write or to refuse. The reader has a shortcut for common shapes beside a
 * general reader, and parse_rfc3339_by_reader exposes the result of both; the later tests vary
 * texts by byte and by field and require the same value or error either way. Tests that look for
 * stray writes fill the buffer with '#' before calling the writer.
 */
#include "core/rfc3339.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/calendar.hpp"

namespace qirex {

// Readable failure output for the value types under test.
void PrintTo(const UtcDateTime& t, std::ostream* os) {
    *os << t.year << '-' << unsigned{t.month} << '-' << unsigned{t.day} << " +" << t.second_of_day
        << "s +" << t.nanosecond << "ns";
}
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in the namespace of
// the type it prints: here for the library's types, in the unnamed namespace below for the case
// structs.
void PrintTo(ParseError e, std::ostream* os) {
    *os << '"' << message(e) << '"';
}

namespace {

// Seconds since midnight, without a range check: hms(23, 59, 59) is 86'399, the last second of a
// day.
constexpr second_of_day_t hms(unsigned h, unsigned m, unsigned s) {
    return h * 3600 + m * 60 + s;
}

// ---------------------------------------------------------------------------------------------
// Messages

TEST(ParseErrorMessage, OneTextPerError) {
    const struct {
        ParseError error;
        std::string_view text;
    } kCases[] = {
        {ParseError::PrematureEnd, "premature end of input"},
        {ParseError::InvalidCharacter, "input contains invalid characters"},
        {ParseError::OutOfRange, "input is out of range"},
        {ParseError::TrailingInput, "trailing input"},
    };
    // A new ParseError without a row in the table stops the build here.
    static_assert(std::size(kCases) == kParseErrorCount);
    for (const auto& c : kCases) EXPECT_EQ(message(c.error), c.text);
    // Count and values beyond it give an empty text, so a message lookup with a bad value has a
    // defined result.
    EXPECT_EQ(message(ParseError::Count), "");
    EXPECT_EQ(message(static_cast<ParseError>(200)), "");
}

// ---------------------------------------------------------------------------------------------
// Accepted texts

struct Accepted {
    std::string_view text;
    // The instant after the offset is taken off. A nanosecond of 1'000'000'000 or more marks a
    // leap second.
    UtcDateTime utc;
};

void PrintTo(const Accepted& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

// Carries no state. The suites Forms, DayCarry and LeapSecond below all run through its one test,
// so a new accepted text needs just a row.
class ParseAccepts : public testing::TestWithParam<Accepted> {};

TEST_P(ParseAccepts, GivesTheUtcInstant) {
    const auto result = parse_rfc3339(GetParam().text);
    // The message is evaluated after a failure alone, which matters because error() may be called
    // just when there is no value.
    ASSERT_TRUE(result.has_value()) << message(result.error());
    EXPECT_EQ(*result, GetParam().utc);
}

// Local time minus offset gives UTC. At the widest offset 12:00 minus 23:59 is -11:59, which is
// 12:01 on the day before; with the sign reversed it is 35:59, which is 11:59 on the day after. In
// the row with "\xE2\x88\x92" the literal is split, since the digits that follow would otherwise
// join the last hex escape.
INSTANTIATE_TEST_SUITE_P(
    Forms, ParseAccepts,
    testing::Values(Accepted{"2024-03-05T14:30:00+08:00", {2024, 3, 5, hms(6, 30, 0), 0}},
                    Accepted{"2024-03-05 14:30:00+08:00", {2024, 3, 5, hms(6, 30, 0), 0}},
                    Accepted{"2024-03-05t14:30:00+08:00", {2024, 3, 5, hms(6, 30, 0), 0}},
                    Accepted{"2024-03-05T14:30:00Z", {2024, 3, 5, hms(14, 30, 0), 0}},
                    Accepted{"2024-03-05t14:30:00z", {2024, 3, 5, hms(14, 30, 0), 0}},
                    Accepted{"2024-03-05T14:30:00+00:00", {2024, 3, 5, hms(14, 30, 0), 0}},
                    Accepted{"2024-03-05T14:30:00-00:00", {2024, 3, 5, hms(14, 30, 0), 0}},
                    // Hyphen-minus and U+2212 MINUS SIGN mean the same.
                    Accepted{"2024-01-01T00:00:00-05:00", {2024, 1, 1, hms(5, 0, 0), 0}},
                    Accepted{"2024-01-01T00:00:00\u221205:00", {2024, 1, 1, hms(5, 0, 0), 0}},
                    Accepted{"2024-01-01T00:00:00\xE2\x88\x92"
                             "00:00",
                             {2024, 1, 1, 0, 0}},
                    // The widest offsets.
                    Accepted{"2024-06-15T12:00:00+23:59", {2024, 6, 14, hms(12, 1, 0), 0}},
                    Accepted{"2024-06-15T12:00:00-23:59", {2024, 6, 16, hms(11, 59, 0), 0}},
                    // Texts written by format_rfc3339.
                    Accepted{"0001-01-01T00:00:00+00:00", {1, 1, 1, 0, 0}},
                    Accepted{"9999-12-31T23:59:59.999999+00:00",
                             {9999, 12, 31, hms(23, 59, 59), 999'999'000}},
                    Accepted{"1970-01-01T00:00:00.120+00:00", {1970, 1, 1, 0, 120'000'000}}));

// The offset carries the date by one day at most, across month, year and leap-day ends.
INSTANTIATE_TEST_SUITE_P(
    DayCarry, ParseAccepts,
    testing::Values(
        Accepted{"2024-01-01T00:30:00+01:00", {2023, 12, 31, hms(23, 30, 0), 0}},
        Accepted{"2023-12-31T23:30:00-01:00", {2024, 1, 1, hms(0, 30, 0), 0}},
        Accepted{"2024-05-01T03:00:00+05:00", {2024, 4, 30, hms(22, 0, 0), 0}},
        Accepted{"2024-04-30T22:00:00-05:00", {2024, 5, 1, hms(3, 0, 0), 0}},
        Accepted{"2024-03-01T00:00:00+00:01", {2024, 2, 29, hms(23, 59, 0), 0}},
        Accepted{"2023-03-01T00:00:00+00:01", {2023, 2, 28, hms(23, 59, 0), 0}},
        Accepted{"2000-03-01T00:00:00+00:01", {2000, 2, 29, hms(23, 59, 0), 0}},
        Accepted{"1900-03-01T00:00:00+00:01", {1900, 2, 28, hms(23, 59, 0), 0}},
        Accepted{"2024-02-28T23:00:00-01:00", {2024, 2, 29, 0, 0}},
        Accepted{"2024-02-29T23:00:00-01:00", {2024, 3, 1, 0, 0}},
        Accepted{"2023-02-28T23:00:00-01:00", {2023, 3, 1, 0, 0}},
        Accepted{"2024-06-15T00:00:00-00:00", {2024, 6, 15, 0, 0}},
        Accepted{"2024-06-15T23:59:59+00:00", {2024, 6, 15, hms(23, 59, 59), 0}},
        // The UTC date may leave [0, 9999] by one day; refusing it is the caller's business.
        Accepted{"0000-01-01T00:00:00Z", {0, 1, 1, 0, 0}},
        Accepted{"0000-02-29T12:00:00Z", {0, 2, 29, hms(12, 0, 0), 0}},
        Accepted{"0000-01-01T00:00:00+00:01", {-1, 12, 31, hms(23, 59, 0), 0}},
        Accepted{"0001-01-01T00:00:00+00:01", {0, 12, 31, hms(23, 59, 0), 0}},
        Accepted{"9999-12-31T23:59:59-01:00", {10000, 1, 1, hms(0, 59, 59), 0}},
        Accepted{"9999-12-31T23:59:59.999999999-23:59",
                 {10000, 1, 1, hms(23, 58, 59), 999'999'999}}));

// Second 60 becomes second 59 plus 1e9 ns, whatever the offset does to the date.
INSTANTIATE_TEST_SUITE_P(
    LeapSecond, ParseAccepts,
    testing::Values(
        Accepted{"2016-12-31T23:59:60Z", {2016, 12, 31, hms(23, 59, 59), 1'000'000'000}},
        Accepted{"2016-12-31T23:59:60.5Z", {2016, 12, 31, hms(23, 59, 59), 1'500'000'000}},
        Accepted{"2017-01-01T07:59:60.999999999+08:00",
                 {2016, 12, 31, hms(23, 59, 59), 1'999'999'999}},
        Accepted{"2016-12-31T23:59:60-00:01", {2017, 1, 1, hms(0, 0, 59), 1'000'000'000}},
        Accepted{"2024-03-05T12:34:60+00:00", {2024, 3, 5, hms(12, 34, 59), 1'000'000'000}}));

// Second 60 is accepted at all 1,440 minutes of the day, not just at 23:59, and stays in its own
// minute as second 59.
TEST(ParseLeapSecond, AtEveryHourAndMinute) {
    for (unsigned h = 0; h < 24; ++h) {
        for (unsigned m = 0; m < 60; ++m) {
            // HH stands at bytes 11 and 12 and MM at 14 and 15; these placeholders are overwritten
            // before the text is read.
            char text[] = "2024-03-05THH:MM:60Z";
            text[11] = static_cast<char>('0' + h / 10);
            text[12] = static_cast<char>('0' + h % 10);
            text[14] = static_cast<char>('0' + m / 10);
            text[15] = static_cast<char>('0' + m % 10);
            const auto result = parse_rfc3339(text);
            ASSERT_TRUE(result.has_value()) << text;
            EXPECT_EQ(*result, (UtcDateTime{2024, 3, 5, hms(h, m, 59), 1'000'000'000})) << text;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Fractions

struct Fraction {
    std::string_view fraction;  // between the seconds and "Z"
    // The fraction as nanoseconds, below 1'000'000'000 since these texts have an ordinary second
    // 0.
    nanosecond_t nanosecond;
};

void PrintTo(const Fraction& c, std::ostream* os) {
    *os << '"' << c.fraction << '"';
}

class ParseFraction : public testing::TestWithParam<Fraction> {};

// Further digits are checked for being digits but do not round the ninth one up, so a long row of
// nines stays at 999'999'999 and cannot carry into the seconds.
TEST_P(ParseFraction, ScalesTheFirstNineDigitsAndDropsTheRest) {
    const std::string text = "2024-03-05T14:30:00" + std::string(GetParam().fraction) + "Z";
    const auto result = parse_rfc3339(text);
    ASSERT_TRUE(result.has_value()) << message(result.error());
    EXPECT_EQ(*result, (UtcDateTime{2024, 3, 5, hms(14, 30, 0), GetParam().nanosecond}));
}

// A digit's weight comes from its place after the dot: .05 is 5 in the second place, 50'000'000
// ns, and .000000001 is 1 ns. In the last row the nines start at the tenth place, so the result is
// 0.
INSTANTIATE_TEST_SUITE_P(
    Digits, ParseFraction,
    testing::Values(Fraction{"", 0}, Fraction{".5", 500'000'000}, Fraction{".0", 0},
                    Fraction{".05", 50'000'000}, Fraction{".123", 123'000'000},
                    Fraction{".123456", 123'456'000}, Fraction{".000000001", 1},
                    Fraction{".123456789", 123'456'789}, Fraction{".999999999", 999'999'999},
                    Fraction{".1234567890123", 123'456'789},
                    Fraction{".99999999999999999999", 999'999'999},
                    Fraction{".00000000099999999999", 0}));

// ---------------------------------------------------------------------------------------------
// Refused texts

struct Refused {
    std::string_view text;
    ParseError error;
    // Names the step that must fail and is printed with the text when a row fails.
    std::string_view why;
};

void PrintTo(const Refused& c, std::ostream* os) {
    *os << c.why << ": \"" << c.text << '"';
}

// Serves two suites: EachStep has rows for each check on its own, OrderOfChecks has texts with
// several faults and states which one is reported.
class ParseRefuses : public testing::TestWithParam<Refused> {};

TEST_P(ParseRefuses, WithTheFirstFailingCheck) {
    const auto result = parse_rfc3339(GetParam().text);
    ASSERT_FALSE(result.has_value());
    // Comparing the texts gives readable output and loses nothing, as the four messages differ.
    // Within a field the length is checked first, then the characters, then the range: an offset
    // ending in 05:6x is an invalid character, 05:60 is out of range, and three bytes of a year
    // are a premature end whatever they hold.
    EXPECT_EQ(message(result.error()), message(GetParam().error));
}

// Short names that keep one refused text to a row in the tables below.
constexpr auto kEnd = ParseError::PrematureEnd;
constexpr auto kInvalid = ParseError::InvalidCharacter;
constexpr auto kRange = ParseError::OutOfRange;
constexpr auto kTrailing = ParseError::TrailingInput;

// One row per check of every step, in text order.
INSTANTIATE_TEST_SUITE_P(
    EachStep, ParseRefuses,
    testing::Values(
        Refused{"", kEnd, "empty"},  // the shortest texts end before the year
        Refused{"202", kEnd, "year: three bytes"},
        Refused{"ab\xff", kEnd, "year: three bytes, whatever they are"},
        Refused{"20x4-03-05T14:30:00Z", kInvalid, "year: letter"},
        Refused{"+024-03-05T14:30:00Z", kInvalid, "year: sign"},
        Refused{" 2024-03-05T14:30:00Z", kInvalid, "year: leading space"},
        Refused{"2024", kEnd, "year-month dash: missing"},
        Refused{"2024/03/05T14:30:00Z", kInvalid, "year-month dash: slash"},
        Refused{"20245-03-05T14:30:00Z", kInvalid, "year-month dash: fifth year digit"},
        Refused{"2024-0", kEnd, "month: one digit"},
        Refused{"2024-3-05T14:30:00Z", kInvalid, "month: not padded"},
        Refused{"2024-00-05T14:30:00Z", kRange, "month: 00"},
        Refused{"2024-13-05T14:30:00Z", kRange, "month: 13"},
        Refused{"2024-03", kEnd, "month-day dash: missing"},
        Refused{"2024-03_05T14:30:00Z", kInvalid, "month-day dash: underscore"},
        Refused{"2024-03-0", kEnd, "day: one digit"},
        Refused{"2024-03-x5T14:30:00Z", kInvalid, "day: letter"},
        Refused{"2024-03-00T14:30:00Z", kRange, "day: 00"},
        Refused{"2024-03-32T14:30:00Z", kRange, "day: 32"},
        Refused{"2024-03-05", kEnd, "separator: date alone"},
        Refused{"2024-03-05X14:30:00Z", kInvalid, "separator: X"},
        Refused{"2024-03-05\t14:30:00Z", kInvalid, "separator: tab"},
        Refused{"2024-03-05T1", kEnd, "hour: one digit"},
        Refused{"2024-03-05T1:30:00Z", kInvalid, "hour: not padded"},
        Refused{"2024-03-05T24:00:00Z", kRange, "hour: 24"},
        Refused{"2024-03-05T14", kEnd, "hour-minute colon: missing"},
        Refused{"2024-03-05T14.30:00Z", kInvalid, "hour-minute colon: dot"},
        Refused{"2024-03-05T14:3", kEnd, "minute: one digit"},
        Refused{"2024-03-05T14:3a:00Z", kInvalid, "minute: letter"},
        Refused{"2024-03-05T14:60:00Z", kRange, "minute: 60"},
        Refused{"2024-03-05T14:30", kEnd, "minute-second colon: missing"},
        Refused{"2024-03-05T14:30Z", kInvalid, "minute-second colon: no seconds"},
        Refused{"2024-03-05T14:30:0", kEnd, "second: one digit"},
        Refused{"2024-03-05T14:30:0Z", kInvalid, "second: not padded"},
        Refused{"2024-03-05T14:30:61Z", kRange, "second: 61"},
        Refused{"2024-03-05T14:30:00.", kEnd, "fraction: dot at the end"},
        Refused{"2024-03-05T14:30:00.Z", kInvalid, "fraction: dot before the offset"},
        Refused{"2024-03-05T14:30:00..5Z", kInvalid, "fraction: two dots"},
        Refused{"2024-03-05T14:30:00", kEnd, "sign: no offset"},
        Refused{"2024-03-05T14:30:00.5", kEnd, "sign: no offset after a fraction"},
        Refused{"2024-03-05T14:30:00,5Z", kInvalid, "sign: comma fraction"},
        Refused{"2024-03-05T14:30:00 Z", kInvalid, "sign: space"},
        Refused{"2024-03-05T14:30:00UTC", kInvalid, "sign: zone name"},
        Refused{"2024-03-05T14:30:00\xE2", kEnd, "sign: U+2212 cut after one byte"},
        Refused{"2024-03-05T14:30:00\xE2\x88", kEnd, "sign: U+2212 cut after two bytes"},
        Refused{"2024-03-05T14:30:00\xE2\x88\x93"
                "05:00",
                kInvalid, "sign: U+2213 MINUS-OR-PLUS SIGN"},
        Refused{"2024-03-05T14:30:00\xE2\x80\x93"
                "05:00",
                kInvalid, "sign: U+2013 EN DASH"},
        Refused{"2024-03-05T14:30:00+0", kEnd, "offset hours: one digit"},
        Refused{"2024-03-05T14:30:00+8:00", kInvalid, "offset hours: not padded"},
        Refused{"2024-03-05T14:30:00+08", kEnd, "offset colon: missing"},
        Refused{"2024-03-05T14:30:00+0800", kInvalid, "offset colon: basic format"},
        Refused{"2024-03-05T14:30:00+08:0", kEnd, "offset minutes: one digit"},
        Refused{"2024-03-05T14:30:00+05:x0", kInvalid, "offset minutes: letter first"},
        Refused{"2024-03-05T14:30:00+05:6x", kInvalid, "offset minutes: letter second"},
        Refused{"2024-03-05T14:30:00+05:60", kRange, "offset minutes: 60"},
        Refused{"2024-03-05T14:30:00+05:99", kRange, "offset minutes: 99"},
        Refused{"2024-03-05T14:30:00+24:00", kRange, "offset: +24:00"},
        Refused{"2024-03-05T14:30:00-99:00", kRange, "offset: -99:00"},
        Refused{"2024-03-05T14:30:00\xE2\x88\x92"
                "24:00",
                kRange, "offset: U+2212 24:00"},
        Refused{"2024-03-05T14:30:00Z\n", kTrailing, "end: line break"},
        Refused{"2024-03-05T14:30:00+08:00 ", kTrailing, "end: space"},
        Refused{"2024-03-05T14:30:00ZZ", kTrailing, "end: second Z"},
        Refused{"2024-03-05T14:30:00+08:00:00", kTrailing, "end: offset seconds"},
        Refused{std::string_view("2024-03-05T14:30:00Z\0", 21), kTrailing, "end: NUL byte"},
        Refused{"2023-02-29T10:00:00Z", kRange, "calendar: 29 February 2023"},
        Refused{"1900-02-29T10:00:00Z", kRange, "calendar: 29 February 1900"},
        Refused{"2024-04-31T10:00:00Z", kRange, "calendar: 31 April"},
        Refused{"2024-06-31T10:00:00Z", kRange, "calendar: 31 June"},
        Refused{"2024-09-31T10:00:00Z", kRange, "calendar: 31 September"},
        Refused{"2024-11-31T10:00:00Z", kRange, "calendar: 31 November"},
        Refused{"2024-02-30T10:00:00Z", kRange, "calendar: 30 February 2024"}));

// The first failing check in text order decides, and nothing after it is looked at.
INSTANTIATE_TEST_SUITE_P(
    OrderOfChecks, ParseRefuses,
    testing::Values(
        Refused{"2023-02-30T10:00:00", kEnd, "missing offset before the calendar"},
        Refused{"2023-02-30T10:00:00Z ", kTrailing, "trailing input before the calendar"},
        Refused{"2023-02-30T24:00:00Z", kRange, "hour range before the calendar"},
        Refused{"2024-13", kRange, "month range before the rest is read"},
        Refused{"2024-13-xx", kRange, "month range before the day is read"},
        Refused{"2024-03-32Tgarbage", kRange, "day range before the separator"},
        Refused{"2024-03-05T14:60:", kRange, "minute range before the colon"},
        Refused{"2024-03-05T14:30:61.", kRange, "second range before the fraction"},
        Refused{"2024-03-05T14:30:00.5+99:99", kRange, "offset minutes before offset total"},
        Refused{"2024-03-05T14:30:00+05:60 trailing", kRange, "offset range before the end"},
        Refused{"2024-03-05T14:30:00+0", kEnd, "length before the byte"},
        Refused{"2024-03-05T14:30:00+x", kEnd, "length before the byte, offset hours"},
        Refused{"2024-03-05T14:30:00+08:x", kEnd, "length before the byte, offset minutes"}));

// Every proper prefix of an accepted text ends too early. The prefixes are views into the whole
// text, so the bytes after each view are there and must not be read.
TEST(ParsePrefix, EveryProperPrefixEndsPrematurely) {
    // Chosen so that cuts fall inside a long fraction, inside the three bytes of U+2212, inside an
    // offset and after a leap second.
    const std::string_view kTexts[] = {
        "2024-03-05T14:30:00Z",        "2024-03-05t14:30:00.123456789012+08:00",
        "2024-03-05 14:30:00.5-23:59", "2024-01-01T00:00:00\u221205:00",
        "2016-12-31T23:59:60z",
    };
    for (const std::string_view text : kTexts) {
        // The whole text must be accepted first; otherwise a prefix could fail for a fault of the
        // text itself rather than for its length.
        ASSERT_TRUE(parse_rfc3339(text).has_value()) << text;
        // Begins with the empty text and stops one byte short of the whole.
        for (std::size_t n = 0; n < text.size(); ++n) {
            const auto result = parse_rfc3339(text.substr(0, n));
            ASSERT_FALSE(result.has_value()) << text.substr(0, n);
            EXPECT_EQ(message(result.error()), "premature end of input") << text.substr(0, n);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Writer

struct Written {
    // The instant given to the writer. It may hold digits below the microsecond, which the
    // expected text then lacks.
    UtcDateTime t;
    std::string_view text;
};

void PrintTo(const Written& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

// Both tests below run for each row of the suites Widths, Fields, LeapSecond and
// BelowMicroseconds, so a new row checks the checked writer and the unchecked one alike.
class Format : public testing::TestWithParam<Written> {};

TEST_P(Format, WritesTheNormalForm) {
    // The 8 extra bytes leave room to see a write past the longest text, which would otherwise run
    // off the buffer.
    char buffer[kMaxFormattedLength + 8];
    std::memset(buffer, '#', sizeof buffer);
    const std::size_t length = format_rfc3339(GetParam().t, buffer);
    EXPECT_EQ(std::string_view(buffer, length), GetParam().text);
    // Nothing is written past the returned length.
    EXPECT_EQ(std::string_view(buffer + length, sizeof buffer - length),
              std::string(sizeof buffer - length, '#'));
}

// The unchecked writer, from the fields, writes the same text and exactly rfc3339_length bytes.
TEST_P(Format, WriterFromFieldsWritesTheSameTextAndLength) {
    const UtcDateTime& t = GetParam().t;
    const std::uint32_t s = t.second_of_day;
    // A leap second reaches the unchecked writer as second 60 with a plain fraction. For second 59
    // with 1'500'000'000 ns the fields become 60 and 500'000 microseconds. The packed form of the
    // flat API differs: it keeps second 59 and microsecond 1'500'000.
    const bool leap = t.is_leap_second();  // second 59 of its minute, written as 60
    const CivilDateTime fields{static_cast<std::uint32_t>(t.year),
                               t.month,
                               t.day,
                               s / 3600,
                               s / 60 % 60,
                               leap ? 60 : s % 60,
                               (leap ? t.nanosecond - kNanosPerSecond : t.nanosecond) / 1000};
    // The length follows from the microseconds alone: 25 bytes without a fraction, 29 with three
    // digits, 32 with six. The caller needs it because its value is not taken from write_rfc3339
    // here.
    const std::size_t length = rfc3339_length(fields.microsecond);
    char buffer[kMaxFormattedLength + 8];
    std::memset(buffer, '#', sizeof buffer);
    write_rfc3339(fields, buffer);
    // Too short a write leaves '#' inside this view and too long a write changes the '#' after it,
    // so the two checks together fix the exact length.
    EXPECT_EQ(std::string_view(buffer, length), GetParam().text);
    EXPECT_EQ(std::string_view(buffer + length, sizeof buffer - length),
              std::string(sizeof buffer - length, '#'));
}

// A fraction of zero is left out, whole milliseconds get three digits and anything finer gets six.
// Trailing zeros stay within the chosen width: 120'000'000 ns is .120, and 100'000 ns, which is
// 100 microseconds, is .000100.
INSTANTIATE_TEST_SUITE_P(
    Widths, Format,
    testing::Values(
        Written{{2024, 1, 2, hms(3, 4, 5), 0}, "2024-01-02T03:04:05+00:00"},
        Written{{2024, 1, 2, hms(3, 4, 5), 123'000'000}, "2024-01-02T03:04:05.123+00:00"},
        Written{{2024, 1, 2, hms(3, 4, 5), 500'000'000}, "2024-01-02T03:04:05.500+00:00"},
        Written{{2024, 1, 2, hms(3, 4, 5), 120'000'000}, "2024-01-02T03:04:05.120+00:00"},
        Written{{2024, 1, 2, hms(3, 4, 5), 1'000'000}, "2024-01-02T03:04:05.001+00:00"},
        Written{{2024, 1, 2, hms(3, 4, 5), 123'456'000}, "2024-01-02T03:04:05.123456+00:00"},
        Written{{2024, 1, 2, hms(3, 4, 5), 1'000}, "2024-01-02T03:04:05.000001+00:00"},
        Written{{2024, 1, 2, hms(3, 4, 5), 100'000}, "2024-01-02T03:04:05.000100+00:00"},
        Written{{2024, 1, 2, hms(3, 4, 5), 120'001'000}, "2024-01-02T03:04:05.120001+00:00"},
        Written{{2024, 1, 2, hms(3, 4, 5), 10'000}, "2024-01-02T03:04:05.000010+00:00"}));

// Numbers are zero-padded to their full width, the year to four digits. Year 0 is writable and
// counts as a leap year, so its 29 February is a valid row.
INSTANTIATE_TEST_SUITE_P(
    Fields, Format,
    testing::Values(
        Written{{1, 1, 1, 0, 0}, "0001-01-01T00:00:00+00:00"},
        Written{{9, 9, 9, hms(9, 9, 9), 0}, "0009-09-09T09:09:09+00:00"},
        Written{{0, 2, 29, 0, 0}, "0000-02-29T00:00:00+00:00"},
        Written{{999, 10, 10, hms(10, 10, 10), 0}, "0999-10-10T10:10:10+00:00"},
        Written{{1970, 1, 1, 0, 0}, "1970-01-01T00:00:00+00:00"},
        Written{{2000, 2, 29, hms(12, 0, 0), 0}, "2000-02-29T12:00:00+00:00"},
        Written{{9999, 12, 31, hms(23, 59, 59), 999'999'000}, "9999-12-31T23:59:59.999999+00:00"},
        Written{{9999, 12, 31, hms(23, 59, 59), 999'000'000}, "9999-12-31T23:59:59.999+00:00"}));

// ---------------------------------------------------------------------------------------------
// Round trip

// What format_rfc3339 writes parses back to the same instant: a stride through the days of years
// 1 to 9999, each with a different second of the day and a fraction of each width.
TEST(RoundTrip, FormatThenParseGivesTheSameInstant) {
    // Working in day counts leaves month lengths and leap years to the calendar, so the stride
    // below lands on valid dates without any check here.
    const day_count_t first = days_since_epoch(1, 1, 1);
    const day_count_t last = days_since_epoch(9999, 12, 31);
    std::vector<UtcDateTime> instants;
    std::uint64_t i = 0;
    // 37 days a step gives nearly 100,000 instants over the 9,999 years.
    for (day_count_t day = first; day <= last; day += 37, ++i) {
        // 7'919 shares no factor with 86'400, so the second of the day repeats only after 86'400
        // steps. Step 1 falls on second 7'919, which is 02:11:59.
        const auto second = static_cast<std::int64_t>(i * 7'919 % kSecondsPerDay);
        const std::uint32_t fractions[] = {
            0,
            static_cast<std::uint32_t>(i * 104'729 % 1'000) * 1'000'000,     // milliseconds
            static_cast<std::uint32_t>(i * 15'485'863 % 1'000'000) * 1'000,  // microseconds
        };
        // The three widths take turns. Step 1 has 104'729 % 1'000 = 729 ms and step 2 has
        // 30'971'726 % 1'000'000 = 971'726 microseconds. No fraction goes below the microsecond,
        // since the writer would drop those digits and the instant read back would differ.
        const auto t = from_unix(day * kSecondsPerDay + second, fractions[i % 3]);
        ASSERT_TRUE(t.has_value());
        instants.push_back(*t);
    }
    // The stride need not meet the ends of the range, so the last microsecond of year 9999 and the
    // second microsecond of year 1 are added by hand.
    instants.push_back({9999, 12, 31, hms(23, 59, 59), 999'999'000});
    instants.push_back({1, 1, 1, 0, 1'000});
    for (const UtcDateTime& t : instants) {
        char buffer[kMaxFormattedLength];
        // The view points into this iteration's buffer, which therefore has to outlive both the
        // parse and the failure messages.
        const std::string_view text(buffer, format_rfc3339(t, buffer));
        const auto back = parse_rfc3339(text);
        ASSERT_TRUE(back.has_value()) << text << ": " << message(back.error());
        EXPECT_EQ(*back, t) << text;
    }
}

// ---------------------------------------------------------------------------------------------
// Writer: refusals, leap seconds, dropped digits

struct Unwritable {
    UtcDateTime t;
    std::string_view why;
};

void PrintTo(const Unwritable& c, std::ostream* os) {
    *os << c.why;
}

class FormatRefuses : public testing::TestWithParam<Unwritable> {};

// Zero is free to mean refusal because the shortest text has 25 bytes. The untouched buffer shows
// that the instant is checked as a whole before the first byte is written, so a caller's buffer is
// not left half filled.
TEST_P(FormatRefuses, ReturnsZeroAndWritesNothing) {
    char buffer[kMaxFormattedLength + 8];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(format_rfc3339(GetParam().t, buffer), 0u);
    EXPECT_EQ(std::string_view(buffer, sizeof buffer), std::string(sizeof buffer, '#'));
}

// The extremes of the field types, where a narrowing cast or an addition that wraps could make a
// bad value look valid.
constexpr std::int32_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::uint32_t kUint32Max = std::numeric_limits<std::uint32_t>::max();

// Rows sit just past each limit and at the far end of the type. The nanosecond has two limits: it
// must stay below 2'000'000'000, and from 1'000'000'000 on the instant must be second 59 of its
// minute, so 1'000'000'000 on second 58 is refused although the same value on second 59 is
// written.
INSTANTIATE_TEST_SUITE_P(
    OutOfRange, FormatRefuses,
    testing::Values(
        Unwritable{{-1, 12, 31, 0, 0}, "year -1"}, Unwritable{{10000, 1, 1, 0, 0}, "year 10000"},
        Unwritable{{12000, 1, 1, 0, 0}, "year 12000"},
        Unwritable{{65535, 1, 1, 0, 0}, "year 65535"},
        Unwritable{{kInt32Min, 1, 1, 0, 0}, "smallest year"},
        Unwritable{{kInt32Max, 1, 1, 0, 0}, "largest year"},
        Unwritable{{2024, 0, 1, 0, 0}, "month 0"}, Unwritable{{2024, 13, 1, 0, 0}, "month 13"},
        Unwritable{{2024, 255, 1, 0, 0}, "month 255"}, Unwritable{{2024, 1, 0, 0, 0}, "day 0"},
        Unwritable{{2024, 1, 32, 0, 0}, "day 32"}, Unwritable{{2024, 1, 255, 0, 0}, "day 255"},
        Unwritable{{2023, 2, 29, 0, 0}, "29 February 2023"},
        Unwritable{{2024, 2, 30, 0, 0}, "30 February 2024"},
        Unwritable{{2024, 4, 31, 0, 0}, "31 April"},
        Unwritable{{2024, 1, 1, 86'400, 0}, "second_of_day 86400"},
        Unwritable{{2024, 1, 1, kUint32Max, 0}, "largest second_of_day"},
        Unwritable{{2024, 1, 1, hms(0, 0, 59), 2'000'000'000}, "nanosecond 2e9"},
        Unwritable{{2024, 1, 1, hms(0, 0, 59), kUint32Max}, "largest nanosecond"},
        Unwritable{{2024, 1, 1, hms(0, 0, 58), 1'000'000'000}, "leap second on second 58"},
        Unwritable{{2024, 1, 1, hms(23, 59, 0), 1'500'000'000}, "leap second on second 0"}));

// A leap second is written as second 60, its fraction under the none/3/6-digit rule.
INSTANTIATE_TEST_SUITE_P(
    LeapSecond, Format,
    testing::Values(
        Written{{2024, 1, 1, hms(0, 0, 59), 1'500'000'000}, "2024-01-01T00:00:60.500+00:00"},
        Written{{2016, 12, 31, hms(23, 59, 59), 1'000'000'000}, "2016-12-31T23:59:60+00:00"},
        Written{{2016, 12, 31, hms(23, 59, 59), 1'999'999'000}, "2016-12-31T23:59:60.999999+00:00"},
        Written{{2016, 12, 31, hms(23, 59, 59), 1'000'001'000}, "2016-12-31T23:59:60.000001+00:00"},
        Written{{2024, 3, 5, hms(12, 34, 59), 1'999'999'999}, "2024-03-05T12:34:60.999999+00:00"},
        Written{{2024, 3, 5, hms(12, 34, 59), 1'000'000'999}, "2024-03-05T12:34:60+00:00"}));

// Digits below the microsecond are dropped before the width is chosen.
INSTANTIATE_TEST_SUITE_P(
    BelowMicroseconds, Format,
    testing::Values(
        Written{{2024, 1, 2, hms(3, 4, 5), 999}, "2024-01-02T03:04:05+00:00"},
        Written{{2024, 1, 2, hms(3, 4, 5), 1}, "2024-01-02T03:04:05+00:00"},
        Written{{2024, 1, 2, hms(3, 4, 5), 1'000'999}, "2024-01-02T03:04:05.001+00:00"},
        Written{{2024, 1, 2, hms(3, 4, 5), 123'456'789}, "2024-01-02T03:04:05.123456+00:00"},
        Written{{2024, 1, 2, hms(3, 4, 5), 999'999'999}, "2024-01-02T03:04:05.999999+00:00"}));

// Any bit pattern of a UtcDateTime: the writer either refuses it or writes one of its three
// lengths, never past them, and what it writes reads back as the instant cut to microseconds.
TEST(FormatAnyBits, RefusesOrWritesWhatReadsBack) {
    // A fixed start value makes the draws the same on each run, so a failure can be reproduced.
    std::uint64_t state = 0x9E3779B97F4A7C15;
    const auto next = [&state] {
        state = state * 6364136223846793005 + 1442695040888963407;
        // A linear congruential generator modulo 2^64: its low bits repeat after short periods, so
        // the high half is returned.
        return static_cast<std::uint32_t>(state >> 32);
    };
    std::size_t written = 0;
    for (int i = 0; i < 200'000; ++i) {
        const std::uint32_t bits = next();
        UtcDateTime t{};
        // Half the draws stay near the valid ranges, so that most of them are written.
        if (i % 2 == 0) {
            // Ranges reach a little past each limit: years -5 to 10004, months 0 to 13, days 0 to
            // 32, seconds up to 86'459 and nanoseconds up to 2'099'999'999. The year is cast to
            // the signed type before 5 is subtracted, since an unsigned 0 - 5 would wrap. Braces
            // evaluate the draws from left to right, which keeps the sequence fixed.
            t = UtcDateTime{static_cast<year_t>(next() % 10'010) - 5,
                            static_cast<month_t>(bits % 14), static_cast<day_t>(bits / 14 % 33),
                            next() % 86'460, next() % 2'100'000'000};
        } else {
            // Raw bits in all five fields. Most of these instants are refused, which tests the
            // limits with values far outside them.
            t = UtcDateTime{static_cast<year_t>(next()), static_cast<month_t>(bits),
                            static_cast<day_t>(bits >> 8), next(), next()};
        }
        char buffer[kMaxFormattedLength + 8];
        std::memset(buffer, '#', sizeof buffer);
        const std::size_t length = format_rfc3339(t, buffer);
        // Runs before the length is looked at, so that for a refused instant, with length 0, it
        // covers the whole buffer.
        ASSERT_EQ(std::string_view(buffer + length, sizeof buffer - length),
                  std::string(sizeof buffer - length, '#'));
        // The writer's acceptance rule stated independently of its result. Both directions are
        // checked below: a valid instant that is refused fails just like a bad one that is
        // written.
        const bool writable =
            t.year >= 0 && t.year <= 9999 && is_valid_date(t.year, t.month, t.day) &&
            t.second_of_day < kSecondsPerDay && t.nanosecond < 2 * kNanosPerSecond &&
            (!t.is_leap_second() || t.second_of_day % 60 == 59);
        ASSERT_EQ(length != 0, writable) << "year " << t.year;
        if (length == 0) continue;
        ++written;
        ASSERT_TRUE(length == 25 || length == 29 || length == 32) << length;
        const auto back = parse_rfc3339(std::string_view(buffer, length));
        ASSERT_TRUE(back.has_value()) << std::string_view(buffer, length);
        UtcDateTime cut = t;
        // The part that marks a leap second survives the cut, since 1'000'000'000 is a multiple of
        // 1000: 1'000'000'999 becomes 1'000'000'000.
        cut.nanosecond -= cut.nanosecond % 1000;
        ASSERT_EQ(*back, cut) << std::string_view(buffer, length);
    }
    // Keeps the test from passing with nearly all draws refused. Of the 100,000 draws near the
    // ranges about 38,000 are writable: the month fits in 12 of 14, the day in most, and the
    // nanosecond is below 1'000'000'000 in 10 of 21.
    EXPECT_GT(written, 20'000u);  // the near-valid half mostly lands inside the ranges
}

// ---------------------------------------------------------------------------------------------
// The shortcut for the common shapes and the general reader

// The same result, value or error, from parse_rfc3339 and from the general reader; and the
// shortcut, where it accepts, agrees with both.
void expect_same_as_general_reader(std::string_view text) {
    const auto fast = parse_rfc3339(text);
    const Rfc3339Readers readers = parse_rfc3339_by_reader(text);
    const auto& general = readers.general;
    // A failed ASSERT returns from this helper alone, so the caller's loop goes on to its next
    // text. It also keeps the lines below from reading the wrong side of either result.
    ASSERT_EQ(fast.has_value(), general.has_value()) << text;
    if (fast) {
        EXPECT_EQ(*fast, *general) << text;
    } else {
        EXPECT_EQ(fast.error(), general.error()) << text;
    }
    // Declining is allowed for any text and is not a failure here. What is ruled out is a shortcut
    // value for a text the general reader refuses, or a value that differs from its own.
    if (readers.shortcut) {
        ASSERT_TRUE(general.has_value()) << text;
        EXPECT_EQ(*readers.shortcut, *general) << text;
    }
}

// Needed beside the comparisons: a shortcut that declined everything would pass those, so these
// rows state which texts it has to take.
class Shortcut : public testing::TestWithParam<std::string_view> {};

TEST_P(Shortcut, TakesTheCommonShapes) {
    const Rfc3339Readers readers = parse_rfc3339_by_reader(GetParam());
    ASSERT_TRUE(readers.shortcut.has_value()) << GetParam();
    ASSERT_TRUE(readers.general.has_value()) << GetParam();
    EXPECT_EQ(*readers.shortcut, *readers.general) << GetParam();
}

// The rows mix the separators T, t and space, no fraction and fractions of one to nine digits, and
// the endings Z, z and a numeric offset. Several offsets move the date, so the shortcut has to
// carry days by itself, even out of the years 0 to 9999.
INSTANTIATE_TEST_SUITE_P(
    Shapes, Shortcut,
    testing::Values("2024-03-05T14:30:00Z", "2024-03-05T14:30:00+08:00",
                    "2024-03-05T14:30:00.123456Z", "2024-03-05 14:30:00.123-05:00",
                    "2024-03-05t14:30:00z", "2024-03-05T14:30:00.1Z",
                    "2024-03-05T14:30:00.12345678Z", "2024-03-05T14:30:00.123456789Z",
                    "2024-03-05T14:30:00.123456789+23:59", "2024-03-05T14:30:00.000000001-23:59",
                    "2024-01-01T00:30:00+01:00", "2023-12-31T23:30:00-01:00",
                    "2024-02-28T23:00:00-01:00", "2024-03-01T00:00:00+00:01",
                    "2000-02-29T12:00:00Z", "0000-01-01T00:00:00+00:01",
                    "9999-12-31T23:59:59.999999999-23:59", "2024-03-05T23:59:59-00:00"));

TEST(ShortcutDeclines, WhatOnlyTheGeneralReaderReads) {
    // The first four are valid texts that the shortcut leaves alone; the rest are refused, and for
    // them the general reader names the error.
    const std::string_view kTexts[] = {
        "2016-12-31T23:59:60Z",             // leap second
        "2024-01-01T00:00:00\u221205:00",   // U+2212
        "2024-03-05T14:30:00.1234567890Z",  // ten fraction digits
        "2024-03-05T14:30:00.99999999999999999999+08:00",
        "2023-02-29T10:00:00Z",  // refused texts: the general reader's error
        "2024-03-05T14:30:00+24:00",
        "2024-03-05T14:30:00.Z",
        "2024-03-05T14:30:00ZZ",
        "2024-03-05T14:30:00+0800",
        "2024-03-05X14:30:00Z",
    };
    for (const std::string_view text : kTexts) {
        EXPECT_FALSE(parse_rfc3339_by_reader(text).shortcut.has_value()) << text;
        // Declining must be invisible from outside: parse_rfc3339 still has to return the general
        // reader's value or error.
        expect_same_as_general_reader(text);
    }
}

// Every single-byte change, cut and extension of texts of each shape gives the same result with
// and without the shortcut: value, or the first failing check.
TEST(ShortcutDifferential, EveryByteOfEveryShape) {
    const std::string_view kTexts[] = {
        "2024-03-05T14:30:00Z",
        "2024-03-05T14:30:00+08:00",
        "2024-03-05T14:30:00.123456Z",
        "2024-03-05 14:30:00.123-05:00",
        "2024-02-29t23:59:59.123456789+23:59",
        "0000-01-01T00:00:00.12345678-00:01",
    };
    // Digits, every literal and separator, their neighbours, and bytes of no ASCII meaning.
    std::string bytes = "0123456789-:.+ TtZz";
    // The length is given because the first byte is NUL: without it the view would end there and
    // none of the 14 bytes would be added.
    bytes += std::string_view("\x00\x7F\x80\xE2\xFF\x2A\x2C\x2F\x3A\x3B\x40\x5B\x60\x7B", 14);
    for (const std::string_view base : kTexts) {
        expect_same_as_general_reader(base);
        for (std::size_t i = 0; i < base.size(); ++i) {
            // A fresh copy for each position, so that exactly one byte at a time differs from the
            // base text.
            std::string text(base);
            for (const char b : bytes) {
                text[i] = b;
                expect_same_as_general_reader(text);
            }
            // The next three calls cut the text before byte i, remove byte i, and insert a 0 in
            // front of it. The last two shift everything behind by one place, which a reader
            // working from fixed positions or from the total length has to notice.
            expect_same_as_general_reader(base.substr(0, i));
            expect_same_as_general_reader(std::string(base.substr(0, i)) +
                                          std::string(base.substr(i + 1)));
            expect_same_as_general_reader(std::string(base.substr(0, i)) + "0" +
                                          std::string(base.substr(i)));
        }
        expect_same_as_general_reader(std::string(base) + "0");
        // An extra Z makes an offset ending longer by one byte and doubles the ending of a Z text.
        expect_same_as_general_reader(std::string(base) + "Z");
    }
}

// Every field value of the common shape, each at the edge of its range and beyond.
TEST(ShortcutDifferential, EveryFieldValue) {
    // The first digit of each two-digit group of kBase: year (twice), month, day, hour, minute,
    // second, offset hours and minutes.
    const std::size_t kFields[] = {0, 2, 5, 8, 11, 14, 17, 20, 23};
    const std::string kBase = "2024-03-05T14:30:00+08:00";
    for (const std::size_t position : kFields) {
        // All two-digit values are tried, so each limit is crossed from both sides, for instance
        // hours 23 and 24 or offset minutes 59 and 60.
        for (unsigned v = 0; v < 100; ++v) {
            std::string text = kBase;
            text[position] = static_cast<char>('0' + v / 10);
            text[position + 1] = static_cast<char>('0' + v % 10);
            expect_same_as_general_reader(text);
            // Byte 19 is the sign of the offset. The second pass sends the same field value the
            // other way across midnight.
            text[19] = '-';
            expect_same_as_general_reader(text);
        }
    }
    // Every day of every month of a common, a leap and a century year.
    for (const char* year : {"2023", "2024", "1900", "2000"}) {
        for (unsigned m = 1; m <= 12; ++m) {
            // Begins at 0 and ends at 32 so that both ends of the day range are tried, and days 29
            // to 31 meet each month's own length.
            for (unsigned d = 0; d <= 32; ++d) {
                char text[] = "YYYY-MM-DDT12:00:00Z";
                // Copies the four digits without the terminating NUL, which would cut the text
                // after the year.
                std::memcpy(text, year, 4);
                text[5] = static_cast<char>('0' + m / 10);
                text[6] = static_cast<char>('0' + m % 10);
                text[8] = static_cast<char>('0' + d / 10);
                text[9] = static_cast<char>('0' + d % 10);
                expect_same_as_general_reader(text);
            }
        }
    }
}

// A parse result is exactly as large as the instant (it returns in registers), and every error
// comes back out of it unchanged.
static_assert(sizeof(Expected<UtcDateTime, ParseError>) == sizeof(UtcDateTime));
// Common C++ ABIs pass a class in registers only if copying and destroying it is trivial, so a
// user-written copy constructor or destructor would undo what the size alone promises.
static_assert(std::is_trivially_copyable_v<Expected<UtcDateTime, ParseError>>);

// With no extra room in the result, the error has to be kept inside the instant's own bytes. Going
// through all errors shows that none of them reads as a value and no two are confused.
TEST(ParseResult, KeepsEveryError) {
    for (std::size_t i = 0; i < kParseErrorCount; ++i) {
        const auto error = static_cast<ParseError>(i);
        const Expected<UtcDateTime, ParseError> result = unexpected(error);
        ASSERT_FALSE(result.has_value()) << i;
        EXPECT_EQ(result.error(), error);
    }
}

// ---------------------------------------------------------------------------------------------
// Month lengths, day changes and fractions at the shortcut's own boundaries

// "YYYY-MM-DD" + rest, the numbers zero-padded.
std::string date_text(unsigned year, unsigned month, unsigned day, std::string_view rest) {
    // Ten characters and the NUL. The year must stay within four digits and the month and day
    // within two, or snprintf would cut the text; day 32, the largest used below, still fits.
    char text[11];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u", year, month, day);
    return std::string(text) + std::string(rest);
}

// The last day of every month of every year 0000-9999 is read and written, the day after it is
// refused by both; the shortcut decides the length of February from the two halves of the year.
TEST(MonthEnds, EveryMonthOfEveryYear) {
    // Going by halves, a year ending in 00 is leap when its first half divides by 4, as 2000 does
    // and 1900 does not; any other year is leap when its second half does. Covering all 10,000
    // years leaves no combination out.
    for (unsigned year = 0; year <= 9999; ++year) {
        for (unsigned month = 1; month <= 12; ++month) {
            const unsigned last = days_in_month(year, month);
            // Two days a month are enough to fix its length: the last one has to pass and the next
            // one has to fail. That makes 240,000 texts.
            for (const unsigned day : {last, last + 1}) {
                const std::string text = date_text(year, month, day, "T12:00:00Z");
                const auto parsed = parse_rfc3339(text);
                const auto shortcut = parse_rfc3339_by_reader(text).shortcut;
                const bool short_accepted = shortcut.has_value();
                char buffer[kMaxFormattedLength];
                const UtcDateTime t{static_cast<year_t>(year), static_cast<month_t>(month),
                                    static_cast<day_t>(day), hms(12, 0, 0), 0};
                const std::size_t length = format_rfc3339(t, buffer);
                if (day == last) {
                    ASSERT_TRUE(parsed.has_value()) << text;
                    ASSERT_EQ(*parsed, t) << text;
                    // The shortcut has to take the last day itself; leaving it to the general
                    // reader would give the right value and still fail here.
                    ASSERT_TRUE(short_accepted) << text;
                    ASSERT_EQ(*shortcut, t) << text;
                    ASSERT_EQ(std::string_view(buffer, length),
                              date_text(year, month, day, "T12:00:00+00:00"));
                } else {
                    ASSERT_FALSE(parsed.has_value()) << text;
                    // Day 30 of February passes the general limit of 31, so it is the check
                    // against the calendar that must report OutOfRange here, with no other fault
                    // in the text.
                    ASSERT_EQ(parsed.error(), ParseError::OutOfRange) << text;
                    ASSERT_FALSE(short_accepted) << text;
                    ASSERT_EQ(length, 0u) << text;
                }
            }
        }
    }
}

// An offset that moves the instant across midnight, at the first and last second of every month
// of years at the edges of the calendar rules and of the text's range. The expected instant comes
// from the day count, not from either reader.
TEST(MonthEnds, OffsetsAcrossMidnight) {
    // One offset given twice, as text and as seconds, and the two must agree: +23:59 is 23 * 3600
    // + 59 * 60 = 86'340. East is positive. Offsets east go with the first second of a month and
    // offsets west with the last, so that each one really leaves the day.
    struct Shift {
        bool last_day;  // at 23:59:59 of the last day, else 00:00:00 of the first
        const char* offset;
        std::int32_t east;  // seconds
    };
    const Shift kShifts[] = {
        {false, "+00:01", 60}, {false, "+23:59", 86'340}, {false, "+08:00", 28'800},
        {true, "-00:01", -60}, {true, "-23:59", -86'340}, {true, "-05:00", -18'000},
    };
    // In year 0 January moves back into year -1, and in year 9999 December moves on into year
    // 10000; both are results the reader must give rather than refuse.
    for (const unsigned year : {0u, 1u, 1600u, 1900u, 1999u, 2000u, 2023u, 2024u, 2100u, 9999u}) {
        for (unsigned month = 1; month <= 12; ++month) {
            for (const Shift& shift : kShifts) {
                const unsigned day = shift.last_day ? days_in_month(year, month) : 1;
                const second_of_day_t local = shift.last_day ? hms(23, 59, 59) : 0;
                // No fraction, one digit and nine digits, as the day carry must not depend on the
                // length of the text. The fraction has no part in the expected seconds.
                for (const std::string_view fraction : {"", ".5", ".123456789"}) {
                    const std::string text =
                        date_text(year, month, day, shift.last_day ? "T23:59:59" : "T00:00:00") +
                        std::string(fraction) + shift.offset;
                    const auto parsed = parse_rfc3339(text);
                    ASSERT_TRUE(parsed.has_value()) << text;
                    // For 2024-03-01T00:00:00+00:01 this is the first second of 1 March minus 60,
                    // which is 23:59:00 on 29 February.
                    const std::int64_t expected =
                        days_since_epoch(year, month, day) * kSecondsPerDay + local - shift.east;
                    EXPECT_EQ(to_unix_seconds(*parsed), expected) << text;
                    // Equal seconds do not prove that the fields are normal: second 86'460 of one
                    // day counts the same as second 60 of the next. The date and the second of the
                    // day are therefore checked on their own.
                    EXPECT_TRUE(is_valid_date(parsed->year, parsed->month, parsed->day)) << text;
                    EXPECT_LT(parsed->second_of_day, kSecondsPerDay) << text;
                    const auto shortcut = parse_rfc3339_by_reader(text).shortcut;
                    ASSERT_TRUE(shortcut.has_value()) << text;
                    EXPECT_EQ(*shortcut, *parsed) << text;
                    expect_same_as_general_reader(text);
                }
            }
        }
    }
}

// One to nine fraction digits before each kind of ending: each digit lands in its place.
TEST(ShortcutFraction, EveryLengthBeforeEveryEnding) {
    // The nine digits all differ, so a digit that lands in the wrong place changes the number.
    constexpr std::string_view kDigits = "987654321";
    for (std::size_t k = 1; k <= kDigits.size(); ++k) {
        std::uint32_t expected = 0;
        for (std::size_t i = 0; i < 9; ++i) {
            // Missing places count as 0: for k = 3 the digits 987 become 987'000'000.
            expected = expected * 10 + (i < k ? static_cast<std::uint32_t>(kDigits[i] - '0') : 0);
        }
        for (const std::string_view ending : {"Z", "z", "+00:00", "-23:59", "+23:59"}) {
            const std::string text =
                "2024-03-05T14:30:00." + std::string(kDigits.substr(0, k)) + std::string(ending);
            const auto t = parse_rfc3339_by_reader(text).shortcut;
            ASSERT_TRUE(t.has_value()) << text;
            // Just the fraction is compared with a literal value here; the offsets change the date
            // and time, which the comparison on the next line covers.
            EXPECT_EQ(t->nanosecond, expected) << text;
            expect_same_as_general_reader(text);
            // The same digits with one of them replaced by each non-digit neighbour of the digits.
            for (std::size_t i = 0; i < k; ++i) {
                // '/' and ':' are the characters directly before '0' and after '9', where a digit
                // test that is off by one would let them through.
                for (const char bad : {'/', ':', '.', ' ', '\0'}) {
                    std::string broken = text;
                    // The dot is byte 19, so the fraction's digits begin at byte 20.
                    broken[20 + i] = bad;
                    expect_same_as_general_reader(broken);
                }
            }
        }
    }
}

// Each fraction length before each ending has its own fixed-width reader: the "." in front of
// it replaced by each of its neighbours, or standing alone, gives the general reader's result.
TEST(ShortcutFraction, SeparatorOfEveryLengthBeforeEveryEnding) {
    constexpr std::string_view kDigits = "123456789";
    for (const std::string_view ending : {"Z", "z", "+08:00", "-05:00"}) {
        // With no digit at all the dot is followed by the ending, which is a refused text and not
        // a fraction of zero.
        const std::string alone = "2024-03-05T14:30:00." + std::string(ending);
        EXPECT_FALSE(parse_rfc3339_by_reader(alone).shortcut.has_value()) << alone;
        expect_same_as_general_reader(alone);
        for (std::size_t k = 1; k <= kDigits.size(); ++k) {
            const std::string text =
                "2024-03-05T14:30:00." + std::string(kDigits.substr(0, k)) + std::string(ending);
            // Shows that the intact text takes the shortcut, so that when it declines below, the
            // changed byte 19 is the cause.
            ASSERT_TRUE(parse_rfc3339_by_reader(text).shortcut.has_value()) << text;
            // Digits are included because the seconds would then run straight into the fraction,
            // and 'Z' and '+' because either could pass for the start of an ending.
            for (const char bad : {',', '0', '5', ':', 'Z', '+', ' ', '\0', '\x80'}) {
                std::string broken = text;
                broken[19] = bad;
                // Agreement alone would not be enough here: all these texts are invalid, and the
                // shortcut has to decline them itself.
                EXPECT_FALSE(parse_rfc3339_by_reader(broken).shortcut.has_value()) << broken;
                expect_same_as_general_reader(broken);
            }
        }
    }
}

}  // namespace
}  // namespace qirex
