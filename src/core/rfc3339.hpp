// RFC 3339 date-time texts: a reader into UtcDateTime and a writer in the normal form
// "YYYY-MM-DDTHH:MM:SS[.fff|.ffffff]+00:00".
//
// Pure C++: no Python, no locale, no time-zone database, no allocation.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/calendar.hpp"
#include "core/result.hpp"

namespace qirex {

// Why a text was refused. The first failing check decides; see parse_rfc3339.
enum class ParseError : std::uint8_t {
    PrematureEnd,      // the text ends before a field, literal, separator, sign or fraction digit
    InvalidCharacter,  // a byte other than the digit, literal, separator or sign that is due
    OutOfRange,        // a field or offset outside its range, or a day the month does not have
    TrailingInput,     // bytes left after the offset
    Count,             // not an error: the number of errors above; new errors go before it
};

inline constexpr std::size_t kParseErrorCount = static_cast<std::size_t>(ParseError::Count);

// A parse result is exactly a UtcDateTime: a refusal is a UtcDateTime with month 0, which no date
// has, and its ParseError in `day`. So the reader returns its result in two registers.
template <>
struct ValueNiche<UtcDateTime, ParseError> {
    static constexpr UtcDateTime with_error(ParseError error) noexcept {
        return {0, 0, static_cast<day_t>(error), 0, 0};
    }
    static constexpr bool holds_error(const UtcDateTime& t) noexcept { return t.month == 0; }
    static constexpr ParseError error(const UtcDateTime& t) noexcept {
        return static_cast<ParseError>(t.day);
    }
};

// The fixed English text of an error ("premature end of input", ...); empty for Count and any
// value outside the enumeration.
std::string_view message(ParseError error) noexcept;

// Reads "YYYY-MM-DD(T|t| )HH:MM:SS[.d+](Z|z|(+|-|U+2212)HH:MM)" and returns the instant in UTC.
//
// One forward pass over exactly the bytes of `text` (no NUL needed, nothing read past the end,
// nothing allocated). Checks run in text order and the first failure is the result:
// - a fixed-width digit field fails with PrematureEnd when fewer bytes remain than its width,
//   else with InvalidCharacter when one of them is not an ASCII digit;
// - a literal, the date-time separator, the first fraction digit and the offset sign fail with
//   PrematureEnd at the end of the text, else with InvalidCharacter on any other byte; the
//   three-byte sign U+2212 (E2 88 92) counts as a fixed-width field of 3 bytes;
// - each field is range-checked as soon as it is read (month 1-12, day 1-31, hour 0-23,
//   minute 0-59, second 0-60, offset minutes 0-59, offset within +-23:59): OutOfRange;
// - bytes after the offset: TrailingInput; only then is the day checked against its month.
//
// Fraction digits past the ninth are dropped, never rounded. Second 60 is returned in the
// leap-second form (second 59 of the minute, nanosecond + 1e9) at any hour and minute. The offset
// moves the instant by less than a day, so the UTC date lies in [-0001-12-31, 10000-01-01].
//
// Texts of the common shapes (no leap second, a fraction of at most nine digits, an ASCII sign)
// are read by a shortcut that checks eight bytes at a time; everything else by the general
// reader, which the shortcut enters by a jump with the text still in its registers. Both give the
// same result for every text.
inline Expected<UtcDateTime, ParseError> parse_rfc3339(std::string_view text) noexcept;

// A UtcDateTime, or a parse result, as the two eight-byte words that hold it in memory: the
// date (year, month, day, and the padding), then the time (second_of_day, nanosecond).
struct UtcDateTimeWords {
    std::uint64_t date;
    std::uint64_t time;
};

// parse_rfc3339's result as words, so that no padding is copied field by field on the way out.
UtcDateTimeWords parse_rfc3339_words(std::string_view text) noexcept;

// parse_rfc3339 without the shortcut: the general reader alone, which parse_rfc3339 falls back
// to and which the differential tests and the fuzz target compare the shortcut with.
Expected<UtcDateTime, ParseError> parse_rfc3339_general(std::string_view text) noexcept;

// The shortcut alone: the instant of a text of the common shapes, which parse_rfc3339 accepts;
// for every other text, accepted or not, a UtcDateTime with month 0, meaning "ask the general
// reader".
UtcDateTime parse_rfc3339_shortcut(std::string_view text) noexcept;

// The shortcut alone: true, with the instant in `out`, for a text of the common shapes that
// parse_rfc3339 accepts; false (out untouched) for every other text, accepted or not.
bool parse_rfc3339_common_shape(std::string_view text, UtcDateTime& out) noexcept;

inline Expected<UtcDateTime, ParseError> parse_rfc3339(std::string_view text) noexcept {
    return std::bit_cast<Expected<UtcDateTime, ParseError>>(parse_rfc3339_words(text));
}

// The longest text format_rfc3339 writes: "9999-12-31T23:59:59.999999+00:00".
inline constexpr std::size_t kMaxFormattedLength = 32;

// Writes `t` as "YYYY-MM-DDTHH:MM:SS+00:00" with no fraction when it has no whole microsecond,
// three fraction digits when it is a whole number of milliseconds, six otherwise; digits below
// the microsecond are dropped. A leap second (nanosecond >= 1e9 on second 59 of a minute) is
// written as second 60 with the fraction of nanosecond - 1e9 under the same rule, so
// "...T23:59:60.500+00:00". Writes into out[0, kMaxFormattedLength) without a terminating NUL and
// returns the length: 25, 29 or 32.
//
// Returns 0 and writes nothing when t cannot be written: a year outside 0..9999, a month outside
// 1..12, a day the month does not have, second_of_day >= 86400, nanosecond >= 2e9, or a leap
// second off second 59. This holds for any bit pattern of t, in every build.
std::size_t format_rfc3339(const UtcDateTime& t, char* out) noexcept;

}  // namespace qirex
