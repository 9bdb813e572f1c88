// RFC 3339 date-time texts: a reader into UtcDateTime and a writer in the normal form
// "YYYY-MM-DDTHH:MM:SS[.fff|.ffffff]+00:00".
//
// Pure C++: no Python, no locale, no time-zone database, no allocation.
#pragma once

#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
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
// has, and its ParseError in `day`. So the reader returns its result in two registers, the two
// words it builds it in (rfc3339_detail::parse, cast to the result by parse_rfc3339), where the
// general form of Expected (a flag beside a union: 20 bytes with a destructor) goes through
// memory. Measured under callgrind (g++ 12, -O3), a parse of bench/core_instructions.cpp's texts
// costs 121 instructions against 137 with the general form, and CPython's str_to_date of a text
// ending in "Z" 396 against 400 (bench/instructions.py); in nanoseconds the two are within the
// noise of bench/rfc3339_bench.cpp on a shared machine (6.7-6.9 against 6.9).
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

// parse_rfc3339's two readers, each on its own, for the tests, the fuzz target and the benchmarks
// that hold them to each other: the general reader's result for every text, and the shortcut's
// instant for a text of the common shapes that parse_rfc3339 accepts (empty for every other text,
// accepted or not).
struct Rfc3339Readers {
    Expected<UtcDateTime, ParseError> general;
    std::optional<UtcDateTime> shortcut;
};
Rfc3339Readers parse_rfc3339_by_reader(std::string_view text) noexcept;

namespace rfc3339_detail {

// parse_rfc3339's body, out of line: its result as the two eight-byte words that hold it in
// memory (the date: year, month, day and the padding; the time: second_of_day, nanosecond), so
// that no padding is copied field by field on the way out. Not an entry point of its own.
struct ResultWords {
    std::uint64_t date;
    std::uint64_t time;
};
ResultWords parse(std::string_view text) noexcept;

}  // namespace rfc3339_detail

inline Expected<UtcDateTime, ParseError> parse_rfc3339(std::string_view text) noexcept {
    return std::bit_cast<Expected<UtcDateTime, ParseError>>(rfc3339_detail::parse(text));
}

// The longest text format_rfc3339 writes: "9999-12-31T23:59:59.999999+00:00".
inline constexpr std::size_t kMaxFormattedLength = 32;

// The length of the text write_rfc3339 gives a time of this microsecond: 25 without a fraction,
// 29 with three digits (a whole millisecond), 32 with six.
constexpr std::size_t rfc3339_length(std::uint32_t microsecond) noexcept;

// Writes `t` as "YYYY-MM-DDTHH:MM:SS[.fff|.ffffff]+00:00" into exactly
// out[0, rfc3339_length(t.microsecond)). Unchecked: every field must lie in its range (asserted in
// debug builds). format_rfc3339 is the checked form; a caller that knows the fields are in range
// (an ordinary datetime's) writes straight into the memory of its result.
inline void write_rfc3339(const CivilDateTime& t, char* out) noexcept;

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

namespace rfc3339_detail {

// x / 1000 for any 32-bit x, as the multiply and shift the compiler would pick. Spelled out:
// where a caller needs both x / 1000 and x % 1000, GCC 12 may turn them into one slow div.
[[gnu::always_inline]] constexpr std::uint32_t div1000(std::uint32_t x) noexcept {
    return static_cast<std::uint32_t>((std::uint64_t{x} * 274'877'907) >> 38);
}
static_assert(div1000(999) == 0 && div1000(1'000) == 1 && div1000(999'999) == 999 &&
              div1000(0xFFFF'FFFF) == 4'294'967);

constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// "00".."99" as two-byte values in memory order: kDigitPairs[v] holds the two ASCII digits of v.
inline constexpr auto kDigitPairs = [] {
    std::array<std::uint16_t, 100> pairs{};
    for (unsigned v = 0; v < 100; ++v) {
        const unsigned char first = static_cast<unsigned char>('0' + v / 10);
        const unsigned char second = static_cast<unsigned char>('0' + v % 10);
        pairs[v] = kLittleEndian ? static_cast<std::uint16_t>(first | second << 8)
                                 : static_cast<std::uint16_t>(first << 8 | second);
    }
    return pairs;
}();

// "000".."999" as four-byte values in memory order: kDigitTriples[v] holds the three ASCII digits
// of v and then a 0 byte, which the next store overwrites.
inline constexpr auto kDigitTriples = [] {
    std::array<std::uint32_t, 1000> triples{};
    for (unsigned v = 0; v < 1000; ++v) {
        const std::uint32_t a = '0' + v / 100;
        const std::uint32_t b = '0' + v / 10 % 10;
        const std::uint32_t c = '0' + v % 10;
        triples[v] = kLittleEndian ? a | b << 8 | c << 16 : a << 24 | b << 16 | c << 8;
    }
    return triples;
}();

// Precondition: value < 100.
[[gnu::always_inline]] inline void store_pair(char* out, unsigned value) noexcept {
    assert(value < 100);
    std::memcpy(out, &kDigitPairs[value], 2);
}

// Precondition: value < 1000. Writes four bytes: the three digits and a 0.
[[gnu::always_inline]] inline void store_triple(char* out, unsigned value) noexcept {
    assert(value < 1000);
    std::memcpy(out, &kDigitTriples[value], 4);
}

}  // namespace rfc3339_detail

// The pieces of write_rfc3339, for writers that hold the fields in other forms. Each writes
// exactly the bytes it names; fields must be in range.

// "YYYY-MM-DDT" into out[0, 11).
static_assert(
    [] {
        for (std::uint32_t year = 0; year <= 9999; ++year) {
            if ((year * 5'243 >> 19) != year / 100) return false;
        }
        return true;
    }(),
    "the century of every year the writer takes must come out of its multiply exactly");

[[gnu::always_inline]] inline void write_rfc3339_date(std::uint32_t year, unsigned month,
                                                      unsigned day, char* out) noexcept {
    using rfc3339_detail::store_pair;
    assert(year <= 9999 && month - 1 < 12 && day - 1 < 31);
    const unsigned century = year * 5'243 >> 19;  // year / 100, exactly for year < 43699
    // The literals go down as one word, which the digits then fill; its last byte is overwritten
    // by the hour.
    std::memcpy(out + 4, "-00-00T0", 8);
    store_pair(out, century);
    store_pair(out + 2, year - century * 100);
    store_pair(out + 5, month);
    store_pair(out + 8, day);
}

// "HH:MM:SS" into out[11, 19).
[[gnu::always_inline]] inline void write_rfc3339_time(unsigned hour, unsigned minute,
                                                      unsigned second, char* out) noexcept {
    using rfc3339_detail::store_pair;
    assert(hour < 24 && minute < 60 && second <= 60);
    std::memcpy(out + 13, ":00:", 4);
    store_pair(out + 11, hour);
    store_pair(out + 14, minute);
    store_pair(out + 17, second);
}

// The fraction and "+00:00" into out[19, rfc3339_length(microsecond)); returns that length.
[[gnu::always_inline]] inline std::size_t write_rfc3339_fraction(std::uint32_t microsecond,
                                                                 char* out) noexcept {
    using rfc3339_detail::store_triple;
    assert(microsecond < 1'000'000);
    // Each length has its own tail, so that every store goes to a fixed place.
    if (microsecond == 0) {
        std::memcpy(out + 19, "+00:00", 6);
        return 25;
    }
    // ".ddd", then "ddd" more unless they are 000. Each triple's fourth byte is overwritten by what
    // follows it.
    const unsigned ms = rfc3339_detail::div1000(microsecond);
    const unsigned below_ms = microsecond - ms * 1'000;
    out[19] = '.';
    store_triple(out + 20, ms);
    if (below_ms == 0) {
        std::memcpy(out + 23, "+00:00", 6);
        return 29;
    }
    store_triple(out + 23, below_ms);
    std::memcpy(out + 26, "+00:00", 6);
    return 32;
}

constexpr std::size_t rfc3339_length(std::uint32_t microsecond) noexcept {
    if (microsecond == 0) return 25;
    return microsecond == rfc3339_detail::div1000(microsecond) * 1'000 ? 29 : 32;
}

[[gnu::always_inline]] inline void write_rfc3339(const CivilDateTime& t, char* out) noexcept {
    write_rfc3339_date(t.year, t.month, t.day, out);
    write_rfc3339_time(t.hour, t.minute, t.second, out);
    write_rfc3339_fraction(t.microsecond, out);
}

}  // namespace qirex
