#include "core/rfc3339.hpp"

#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <iterator>

namespace qirex {

namespace {

struct ParseErrorText {
    ParseError error;
    std::string_view text;
};

// One row per ParseError, in the order of the enumeration, so that message() can index it.
constexpr ParseErrorText kParseErrorTexts[] = {
    {ParseError::PrematureEnd, "premature end of input"},
    {ParseError::InvalidCharacter, "input contains invalid characters"},
    {ParseError::OutOfRange, "input is out of range"},
    {ParseError::TrailingInput, "trailing input"},
};
static_assert(std::size(kParseErrorTexts) == kParseErrorCount, "every ParseError needs its text");
static_assert(
    [] {
        for (std::size_t i = 0; i < std::size(kParseErrorTexts); ++i) {
            if (static_cast<std::size_t>(kParseErrorTexts[i].error) != i) return false;
            if (kParseErrorTexts[i].text.empty()) return false;
        }
        return true;
    }(),
    "kParseErrorTexts must list the errors in enumeration order, each with a text");

constexpr std::int32_t kMaxOffsetSeconds = 23 * 3600 + 59 * 60;  // +-23:59

// Unsigned wrap-around turns every byte outside '0'..'9' into a value of 10 or more.
constexpr unsigned digit_value(char c) noexcept {
    return static_cast<unsigned>(static_cast<unsigned char>(c)) - '0';
}

// A cursor over [p_, end_) that records the first failure. Every method returns false once it
// has failed, so the steps chain with && and stop at the first failing check. The methods are
// forced inline: GCC 12 kept digits<2> out of line, and a parse took 40% more instructions.
class Reader {
public:
    explicit Reader(std::string_view text) noexcept
        : p_(text.data()), end_(text.data() + text.size()) {}

    ParseError error() const noexcept { return error_; }

    // Exactly kWidth ASCII digits; value < 10^kWidth.
    template <std::size_t kWidth>
    [[gnu::always_inline]] bool digits(unsigned& value) noexcept {
        static_assert(kWidth == 2 || kWidth == 4);
        if (remaining() < kWidth) return fail(ParseError::PrematureEnd);
        unsigned v = 0;
        for (std::size_t i = 0; i < kWidth; ++i) {
            const unsigned d = digit_value(p_[i]);
            if (d > 9) return fail(ParseError::InvalidCharacter);
            v = v * 10 + d;
        }
        p_ += kWidth;
        value = v;
        return true;
    }

    [[gnu::always_inline]] bool literal(char c) noexcept {
        if (p_ == end_) return fail(ParseError::PrematureEnd);
        if (*p_ != c) return fail(ParseError::InvalidCharacter);
        ++p_;
        return true;
    }

    [[gnu::always_inline]] bool within(unsigned value, unsigned low, unsigned high) noexcept {
        return value >= low && value <= high ? true : fail(ParseError::OutOfRange);
    }

    // 'T', 't' or a space between the date and the time.
    [[gnu::always_inline]] bool date_time_separator() noexcept {
        if (p_ == end_) return fail(ParseError::PrematureEnd);
        if (*p_ != 'T' && *p_ != 't' && *p_ != ' ') return fail(ParseError::InvalidCharacter);
        ++p_;
        return true;
    }

    // An optional "." and at least one digit; the first nine digits scaled to nanoseconds
    // [0, 999999999], the rest skipped. `nanosecond` keeps its value when there is no ".".
    [[gnu::always_inline]] bool fraction(std::uint32_t& nanosecond) noexcept {
        static constexpr std::uint32_t kScale[] = {
            1'000'000'000, 100'000'000, 10'000'000, 1'000'000, 100'000, 10'000, 1'000, 100, 10, 1,
        };
        if (p_ == end_ || *p_ != '.') return true;
        ++p_;
        if (p_ == end_) return fail(ParseError::PrematureEnd);
        if (digit_value(*p_) > 9) return fail(ParseError::InvalidCharacter);
        const char* const stop = remaining() > 9 ? p_ + 9 : end_;
        const char* const first = p_;
        std::uint32_t v = 0;  // < 1e9
        for (unsigned d; p_ != stop && (d = digit_value(*p_)) <= 9; ++p_) v = v * 10 + d;
        nanosecond = v * kScale[p_ - first];
        while (p_ != end_ && digit_value(*p_) <= 9) ++p_;
        return true;
    }

    // "Z", "z", or a sign ('+', '-', U+2212) and "HH:MM"; the offset east of UTC in seconds,
    // within +-86340.
    [[gnu::always_inline]] bool offset(std::int32_t& seconds) noexcept {
        if (p_ == end_) return fail(ParseError::PrematureEnd);
        bool west = false;
        switch (*p_) {
            case 'Z':
            case 'z':
                ++p_;
                seconds = 0;
                return true;
            case '+':
                ++p_;
                break;
            case '-':
                west = true;
                ++p_;
                break;
            case '\xE2':
                // U+2212 MINUS SIGN; a truncated sequence is a text that ends too early.
                if (remaining() < 3) return fail(ParseError::PrematureEnd);
                if (p_[1] != '\x88' || p_[2] != '\x92') return fail(ParseError::InvalidCharacter);
                west = true;
                p_ += 3;
                break;
            default:
                return fail(ParseError::InvalidCharacter);
        }
        unsigned hours = 0;    // [0, 99]
        unsigned minutes = 0;  // [0, 59]
        if (!(digits<2>(hours) && literal(':') && digits<2>(minutes) && within(minutes, 0, 59))) {
            return false;
        }
        const auto east = static_cast<std::int32_t>(hours * 3600 + minutes * 60);
        if (east > kMaxOffsetSeconds) return fail(ParseError::OutOfRange);
        seconds = west ? -east : east;
        return true;
    }

    [[gnu::always_inline]] bool at_end() noexcept {
        return p_ == end_ ? true : fail(ParseError::TrailingInput);
    }

    [[gnu::always_inline]] bool check(bool holds, ParseError otherwise) noexcept {
        return holds ? true : fail(otherwise);
    }

private:
    std::size_t remaining() const noexcept { return static_cast<std::size_t>(end_ - p_); }

    bool fail(ParseError e) noexcept {
        error_ = e;
        return false;
    }

    const char* p_;
    const char* end_;
    ParseError error_ = ParseError::PrematureEnd;
};

// Moves a valid date one day forward; the year may leave [0, 9999] by one.
constexpr void next_day(year_t& y, unsigned& m, unsigned& d) noexcept {
    if (d < days_in_month(y, m)) {
        ++d;
    } else if (m < 12) {
        ++m;
        d = 1;
    } else {
        ++y;
        m = 1;
        d = 1;
    }
}

constexpr void previous_day(year_t& y, unsigned& m, unsigned& d) noexcept {
    if (d > 1) {
        --d;
        return;
    }
    if (m > 1) {
        --m;
    } else {
        --y;
        m = 12;
    }
    d = days_in_month(y, m);
}

// The length of `month` (1-12) in the year century * 100 + year_of_century (both 0-99), without a
// division: a leap year is divisible by 4, so its last two digits are, or they are 00 and the
// first two are.
constexpr unsigned last_day(unsigned century, unsigned year_of_century, unsigned month) noexcept {
    assert(century < 100 && year_of_century < 100 && month - 1 < 12);
    const unsigned by_four = year_of_century != 0 ? year_of_century : century;
    return kMonthLengths[month - 1] + static_cast<unsigned>((month == 2) & (by_four % 4 == 0));
}
static_assert(last_day(20, 24, 2) == 29 && last_day(20, 0, 2) == 29 && last_day(19, 0, 2) == 28 &&
              last_day(0, 0, 2) == 29 && last_day(20, 23, 2) == 28 && last_day(20, 23, 4) == 30);

// ---------------------------------------------------------------------------------------------
// The common shapes, eight bytes at a time.
//
// "YYYY-MM-DD?HH:MM:SS" + ("" | "." + 1 to 9 digits) + ("Z" | "z" | ("+" | "-") + "HH:MM") with
// every field in range, second 0-59 and a valid date. The shortcut only ever accepts: whatever
// it does not recognise (a leap second, U+2212, ten fraction digits, any fault at all) goes to
// the general reader, which then gives the result and the first failing check. On the texts it
// accepts, the general reader accepts too and computes the same instant.

static_assert(std::endian::native == std::endian::little ||
              std::endian::native == std::endian::big);
constexpr bool kLittleEndian = std::endian::native == std::endian::little;

static_assert(offsetof(UtcDateTime, year) == 0 && sizeof(year_t) == 4 &&
              offsetof(UtcDateTime, month) == 4 && offsetof(UtcDateTime, day) == 5);

// The eight bytes at p, the first in the lowest byte.
[[gnu::always_inline]] inline std::uint64_t load8(const char* p) noexcept {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Byte masks for an eight-byte pattern such as "dddd-dd-": 'd' is an ASCII digit, a digit 0-8
// an ASCII digit up to that value, '?' any byte, anything else that very byte.
//
// With y = x ^ expected, a digit byte matches when y's byte is 0 to its largest value m, so when
// adding 0x7F - m leaves its bit 7 clear; a literal byte matches when y's byte is 0, so when
// adding 0x7F leaves bit 7 clear.
// A byte of y with bit 7 already set fails as well. So x matches when (y | (y + add)) has no bit
// 7 set in a checked byte. Only a failing byte can carry into the byte above it, so a carry
// never makes a bad word look good.
struct Pattern {
    std::uint64_t expected = 0;  // '0' on digits, the literal on literals, 0 elsewhere
    std::uint64_t add = 0;       // 0x7F - m on digits up to m, 0x7F on literals
    std::uint64_t checked = 0;   // 0x80 on digits and literals

    explicit constexpr Pattern(const char (&p)[9]) noexcept {
        for (unsigned i = 0; i < 8; ++i) {
            const unsigned shift = 8 * i;
            if (p[i] == 'd' || (p[i] >= '0' && p[i] <= '8')) {
                const unsigned largest = p[i] == 'd' ? 9 : static_cast<unsigned>(p[i] - '0');
                expected |= std::uint64_t{'0'} << shift;
                add |= std::uint64_t{0x7F - largest} << shift;
                checked |= std::uint64_t{0x80} << shift;
            } else if (p[i] != '?') {
                expected |= std::uint64_t{static_cast<unsigned char>(p[i])} << shift;
                add |= std::uint64_t{0x7F} << shift;
                checked |= std::uint64_t{0x80} << shift;
            }
        }
    }

    // The word with its digits turned into their values 0-9 and its literals into 0 (only
    // meaningful when the word matches). Bytes marked '?' are left as they were.
    [[gnu::always_inline]] constexpr std::uint64_t values(std::uint64_t x) const noexcept {
        return x ^ expected;
    }

    // Bit 7 set in the bytes where y, which is values(x), does not match, and maybe elsewhere
    // too; to be masked with `checked`.
    [[gnu::always_inline]] constexpr std::uint64_t unmasked_faults(std::uint64_t y) const noexcept {
        return y | (y + add);
    }

    // 0 when the word matched: y is values(x).
    [[gnu::always_inline]] constexpr std::uint64_t faults(std::uint64_t y) const noexcept {
        return unmasked_faults(y) & checked;
    }
};

// For y holding digit values 0-9 in its digit bytes and 0 in every other byte: byte i of the
// result is 10 * byte(i) + byte(i + 1). Each sum is below 100, so no byte carries into the next.
[[gnu::always_inline]] constexpr std::uint64_t pairs(std::uint64_t y) noexcept {
    return y * 10 + (y >> 8);
}

[[gnu::always_inline]] constexpr unsigned byte_at(std::uint64_t x, unsigned i) noexcept {
    return static_cast<unsigned>(x >> (8 * i)) & 0xFF;
}

// Three fully checked words cover the 19 bytes before the fraction, all but the separator. The
// first digit of the month is at most 1 and of the day at most 3, so that one look-up checks
// both; the first digit of the hour is at most 2 and those of the minute and second at most 5,
// so only the hour has a range left to check.
constexpr Pattern kYear("dddd-1d-");  // bytes 0-7: year (and month)
constexpr Pattern kDate("dd-1d-3d");  // bytes 2-9: year, month, day
constexpr Pattern kTime("2d:5d:5d");  // bytes 11-18: hour, minute, second
constexpr std::uint64_t kAllChecked = 0x8080808080808080;
static_assert(kYear.checked == kAllChecked && kDate.checked == kAllChecked &&
              kTime.checked == kAllChecked);
// Eight fraction digits.
constexpr Pattern kFraction("dddddddd");
// The last eight bytes of a text with a numeric offset: sign, hours (at most 29), minutes (at
// most 59). The sign is checked on its own; hours 00-23 with minutes 00-59 is exactly an offset
// within +-23:59.
constexpr Pattern kOffset("???2d:5d");

// The length of each month in a common year by its number 0-19 (the most that kDate lets
// through); 0 for the numbers that name no month, so that every day is refused there.
constexpr auto kCommonMonthLengths = [] {
    std::array<std::uint8_t, 20> lengths{};
    for (unsigned m = 1; m <= 12; ++m) lengths[m] = kMonthLengths[m - 1];
    return lengths;
}();

// The bytes allowed between the date and the time.
constexpr auto kDateTimeSeparators = [] {
    std::array<bool, 256> separators{};
    separators['T'] = separators['t'] = separators[' '] = true;
    return separators;
}();

// kScale times the value of eight digits or fewer, as digit values 0-9 in the low bytes of x (the
// first digit lowest) and zero above them, read as eight digits: 1, 2, 3 gives 12300000 * kScale.
// Precondition: 99999999 * kScale < 2^32.
template <std::uint32_t kScale>
[[gnu::always_inline]] constexpr std::uint32_t eight_digits(std::uint64_t x) noexcept {
    static_assert(99'999'999ULL * kScale < (1ULL << 32));
    x = (x * (10 * 256 + 1)) >> 8;                             // 16-bit lanes: 2 digits each
    x = ((x & 0x00FF00FF00FF00FF) * (100 * 65536 + 1)) >> 16;  // 32-bit lanes: 4 digits each
    // The first four digits (low lane) times 10^4 * kScale plus the last four times kScale, in
    // the high half of the product; the low half, below 2^32, carries nothing into it.
    constexpr std::uint64_t kLanes = 10'000ULL * kScale << 32 | kScale;
    return static_cast<std::uint32_t>(((x & 0x0000FFFF0000FFFF) * kLanes) >> 32);
}

// The same for four digits or fewer in the low bytes of x, read as four digits, in 32-bit lanes:
// each step's carries above bit 31 are dropped. Precondition: 9999 * kScale < 2^32.
template <std::uint32_t kScale>
[[gnu::always_inline]] constexpr std::uint32_t four_digits(std::uint64_t x) noexcept {
    static_assert(9'999ULL * kScale < (1ULL << 32));
    auto v = static_cast<std::uint32_t>(x);
    v = (v * (10 * 256 + 1)) >> 8;                     // 2 digits in bytes 0 and 2
    v = ((v & 0x00FF00FF) * (100 * 65536 + 1)) >> 16;  // 4 digits in the low half
    return v * kScale;
}
static_assert(four_digits<100'000>(0x030201) == 123'000'000 &&
              eight_digits<10>(0x060504030201) == 123'456'000 &&
              eight_digits<1>(0x0908070605040302) == 23'456'789);

// The eight bytes that end with a fraction of kDigits digits (1-7): the "." and the digits.
template <std::size_t kDigits>
constexpr Pattern kFractionEnd = [] {
    static_assert(kDigits >= 1 && kDigits <= 7);
    char pattern[9] = "????????";
    pattern[7 - kDigits] = '.';
    for (std::size_t i = 8 - kDigits; i < 8; ++i) pattern[i] = 'd';
    return Pattern(pattern);
}();

// The nanoseconds of the fraction "." + kDigits digits (1-9) that follows the seconds at p[19];
// a byte that does not match sets a bit in `faults`. Reads only [p + 13, p + 20 + kDigits).
template <std::size_t kDigits>
[[gnu::always_inline]] inline std::uint32_t fraction(const char* p,
                                                     std::uint64_t& faults) noexcept {
    if constexpr (kDigits <= 7) {
        constexpr Pattern kPattern = kFractionEnd<kDigits>;
        const std::uint64_t y = kPattern.values(load8(p + 12 + kDigits));
        faults |= kPattern.faults(y);
        // The digits alone in the low bytes, zeros above them.
        const std::uint64_t digits = y >> (8 * (8 - kDigits));
        if constexpr (kDigits <= 4) {
            return four_digits<100'000>(digits);
        } else {
            return eight_digits<10>(digits);
        }
    } else {
        static_assert(kDigits == 8 || kDigits == 9);
        const std::uint64_t y = kFraction.values(load8(p + 12 + kDigits));
        faults |= kFraction.faults(y) | static_cast<unsigned char>(p[19] ^ '.');
        if constexpr (kDigits == 8) {
            return eight_digits<10>(y);
        } else {
            const unsigned first = digit_value(p[20]);
            faults |= first > 9;
            return eight_digits<1>(y) + first * 100'000'000;
        }
    }
}

// The nanoseconds of what a text of the common shapes holds between its seconds and its offset
// (`rest` bytes): nothing, or "." and 1 to 9 digits; false for any other length.
[[gnu::always_inline]] inline bool fraction_of_length(const char* p, std::size_t rest,
                                                      std::uint64_t& faults,
                                                      std::uint32_t& nanosecond) noexcept {
    switch (rest) {
        case 0:
            nanosecond = 0;
            return true;
        case 2:
            nanosecond = fraction<1>(p, faults);
            return true;
        case 3:
            nanosecond = fraction<2>(p, faults);
            return true;
        case 4:
            nanosecond = fraction<3>(p, faults);
            return true;
        case 5:
            nanosecond = fraction<4>(p, faults);
            return true;
        case 6:
            nanosecond = fraction<5>(p, faults);
            return true;
        case 7:
            nanosecond = fraction<6>(p, faults);
            return true;
        case 8:
            nanosecond = fraction<7>(p, faults);
            return true;
        case 9:
            nanosecond = fraction<8>(p, faults);
            return true;
        case 10:
            nanosecond = fraction<9>(p, faults);
            return true;
        default:
            return false;
    }
}

// A UtcDateTime, or a parse result, as the two eight-byte words that hold it in memory
// (rfc3339_detail::ResultWords). On a little-endian machine, the date word holds year, month and
// day (the padding 0), the time word second_of_day and nanosecond. Built as whole words, a result
// leaves in two registers without being assembled field by field.
using UtcDateTimeWords = rfc3339_detail::ResultWords;
static_assert(sizeof(UtcDateTimeWords) == sizeof(UtcDateTime) &&
              offsetof(UtcDateTime, second_of_day) == 8 && offsetof(UtcDateTime, nanosecond) == 12);

[[gnu::always_inline]] inline UtcDateTime from_words(UtcDateTimeWords words) noexcept {
    return std::bit_cast<UtcDateTime>(words);
}

// Exactly a UtcDateTime (ValueNiche<UtcDateTime, ParseError>), so as words too.
using ParseResult = Expected<UtcDateTime, ParseError>;
static_assert(sizeof(ParseResult) == sizeof(UtcDateTimeWords));

// The general reader: every text, in text order.
[[gnu::noinline]] ParseResult read_general(std::string_view text) noexcept;

// The general reader's result as words, for rfc3339_detail::parse to enter by a jump, with the
// text still in its registers, for the texts the shortcut leaves.
[[gnu::noinline]] UtcDateTimeWords general_words(std::string_view text) noexcept {
    return std::bit_cast<UtcDateTimeWords>(read_general(text));
}

// The instant of a text whose UTC second of the day, in the low half of the time word, has left
// [0, 86400) by less than a day; the date word holds the local day, year 0-9999. Out of line and
// entered by a jump, so that the common path keeps all its values in scratch registers.
[[gnu::noinline, gnu::cold]] UtcDateTimeWords across_midnight(UtcDateTimeWords words) noexcept {
    const std::uint64_t date = words.date;
    auto second = static_cast<std::int32_t>(words.time & 0xFFFF'FFFF);
    const auto nanosecond = static_cast<std::uint32_t>(words.time >> 32);
    auto y = static_cast<year_t>(date & 0xFFFF);
    unsigned month = byte_at(date, 4);
    unsigned day = byte_at(date, 5);
    if (second < 0) {
        second += static_cast<std::int32_t>(kSecondsPerDay);
        previous_day(y, month, day);
    } else {
        second -= static_cast<std::int32_t>(kSecondsPerDay);
        next_day(y, month, day);
    }
    return {static_cast<std::uint32_t>(y) | std::uint64_t{month} << 32 | std::uint64_t{day} << 40,
            static_cast<std::uint32_t>(second) | std::uint64_t{nanosecond} << 32};
}

// What read_common_shape found.
enum class Shape {
    Other,      // not a text of the common shapes: `out` untouched
    Read,       // the instant is in `out`
    DayChange,  // `out` holds the local date word and the UTC second (a day away) and nanosecond
};

[[gnu::always_inline]] inline Shape read_common_shape(std::string_view text,
                                                      UtcDateTimeWords& out) noexcept {
    if constexpr (!kLittleEndian) {
        return Shape::Other;
    } else {
        const std::size_t n = text.size();
        if (n - 20 > 35 - 20) return Shape::Other;  // also n < 20
        const char* const p = text.data();
        const std::uint64_t year_word = kYear.values(load8(p));
        const std::uint64_t date = kDate.values(load8(p + 2));
        const std::uint64_t time = kTime.values(load8(p + 11));
        if (((kYear.unmasked_faults(year_word) | kDate.unmasked_faults(date) |
              kTime.unmasked_faults(time)) &
             kAllChecked) != 0) {
            return Shape::Other;
        }
        if (!kDateTimeSeparators[static_cast<unsigned char>(p[10])]) return Shape::Other;

        const std::uint64_t hms = pairs(time);
        // The pairs of bytes 2-9 are the year's last two digits, the month and the day.
        const std::uint64_t ymd = pairs(date);
        const unsigned month = byte_at(ymd, 3);  // [0, 19]
        const unsigned day = byte_at(ymd, 6);    // [0, 39]
        const unsigned century = byte_at(pairs(year_word), 0);
        const unsigned year_of_century = byte_at(ymd, 0);
        const unsigned year = century * 100 + year_of_century;
        if (day - 1 >= kCommonMonthLengths[month]) [[unlikely]] {
            // Only 29 February of a leap year is left.
            if (!(month == 2 && day == 29 && is_leap_year(year))) return Shape::Other;
        }
        // Hour, minute and second alone in bytes 0, 3 and 6; one multiply puts 60 * minute +
        // second in bits 48-63 (at most 3599, and nothing below carries into them).
        const std::uint64_t h_m_s = hms & 0x00FF'0000'FF00'00FF;
        const unsigned hour = byte_at(h_m_s, 0);
        if (hour > 23) return Shape::Other;
        const auto minute_second = static_cast<std::uint32_t>((h_m_s * (60 << 24 | 1)) >> 48);
        // In (-86400, 172800) once the offset is applied.
        auto second = static_cast<std::int32_t>(hour * 3600 + minute_second);
        const std::uint64_t date_word =
            year | std::uint64_t{month} << 32 | std::uint64_t{day} << 40;

        // The last byte tells the form of the offset, and the length then that of the fraction.
        std::uint64_t faults = 0;
        std::uint32_t nanosecond = 0;
        if ((static_cast<unsigned char>(p[n - 1]) | 0x20) == 'z') {
            // No day change.
            if (!fraction_of_length(p, n - 20, faults, nanosecond) || faults != 0)
                return Shape::Other;
            out = {date_word, static_cast<std::uint32_t>(second) | std::uint64_t{nanosecond} << 32};
            return Shape::Read;
        }
        const std::uint64_t word = kOffset.values(load8(p + n - 8));
        const unsigned sign = static_cast<unsigned char>(p[n - 6]);
        // '+' is 0x2B, '-' is 0x2D: sign - '+' is 0 or 2.
        faults = kOffset.faults(word) | ((sign - '+') & ~2U);
        const auto hours_minutes = static_cast<std::uint32_t>(pairs(word >> 24));
        const unsigned hours = hours_minutes & 0xFF;
        if (hours > 23) return Shape::Other;
        const auto east = static_cast<std::int32_t>(hours * 3600 + (hours_minutes >> 24) * 60);
        second += sign == '-' ? east : -east;  // in (-86400, 172800)
        if (!fraction_of_length(p, n - 25, faults, nanosecond) || faults != 0) return Shape::Other;
        if (static_cast<std::uint32_t>(second) >= kSecondsPerDay) [[unlikely]] {
            out = {date_word, static_cast<std::uint32_t>(second) | std::uint64_t{nanosecond} << 32};
            return Shape::DayChange;
        }
        out = {date_word, static_cast<std::uint32_t>(second) | std::uint64_t{nanosecond} << 32};
        return Shape::Read;
    }
}

}  // namespace

std::string_view message(ParseError error) noexcept {
    const auto index = static_cast<std::size_t>(error);
    return index < kParseErrorCount ? kParseErrorTexts[index].text : std::string_view{};
}

namespace {

ParseResult read_general(std::string_view text) noexcept {
    Reader in(text);
    unsigned year = 0;  // [0, 9999]
    unsigned month = 0;
    unsigned day = 0;
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;           // [0, 60]
    std::uint32_t nanosecond = 0;  // [0, 999999999]
    std::int32_t offset = 0;       // [-86340, 86340], east of UTC
    // clang-format off
    const bool parsed =
        in.digits<4>(year) && in.literal('-') &&
        in.digits<2>(month) && in.within(month, 1, 12) && in.literal('-') &&
        in.digits<2>(day) && in.within(day, 1, 31) && in.date_time_separator() &&
        in.digits<2>(hour) && in.within(hour, 0, 23) && in.literal(':') &&
        in.digits<2>(minute) && in.within(minute, 0, 59) && in.literal(':') &&
        in.digits<2>(second) && in.within(second, 0, 60) &&
        in.fraction(nanosecond) &&
        in.offset(offset) &&
        in.at_end() &&
        in.check(is_valid_date(year, month, day), ParseError::OutOfRange);
    // clang-format on
    if (!parsed) return unexpected(in.error());

    if (second == 60) {
        second = 59;
        nanosecond += kNanosPerSecond;
    }
    // Local second of the day [0, 86399] minus the offset: (-86400, 172800), so one day of carry
    // at most. An offset is whole minutes, so second 59 of a minute stays second 59.
    auto utc_second = static_cast<std::int32_t>(hour * 3600 + minute * 60 + second) - offset;
    auto utc_year = static_cast<year_t>(year);
    if (utc_second < 0) {
        utc_second += static_cast<std::int32_t>(kSecondsPerDay);
        previous_day(utc_year, month, day);
    } else if (utc_second >= kSecondsPerDay) {
        utc_second -= static_cast<std::int32_t>(kSecondsPerDay);
        next_day(utc_year, month, day);
    }
    return UtcDateTime{utc_year, static_cast<month_t>(month), static_cast<day_t>(day),
                       static_cast<second_of_day_t>(utc_second), nanosecond};
}

}  // namespace

rfc3339_detail::ResultWords rfc3339_detail::parse(std::string_view text) noexcept {
    UtcDateTimeWords words;
    const Shape shape = read_common_shape(text, words);
    if (shape == Shape::Read) [[likely]]
        return words;
    if (shape == Shape::DayChange) return across_midnight(words);
    return general_words(text);
}

Rfc3339Readers parse_rfc3339_by_reader(std::string_view text) noexcept {
    UtcDateTimeWords words{0, 0};
    std::optional<UtcDateTime> shortcut;
    switch (read_common_shape(text, words)) {
        case Shape::Read:
            shortcut = from_words(words);
            break;
        case Shape::DayChange:
            shortcut = from_words(across_midnight(words));
            break;
        case Shape::Other:
            break;
    }
    return {read_general(text), shortcut};
}

namespace {

// format_rfc3339 for a nanosecond of 1e9 or more: a leap second, or nothing to write.
[[gnu::noinline, gnu::cold]] std::size_t format_leap_second(const UtcDateTime& t,
                                                            char* out) noexcept {
    const std::uint32_t s = t.second_of_day;
    // Second 59 of its minute, written as second 60, with the fraction of nanosecond - 1e9.
    if (t.nanosecond >= 2 * kNanosPerSecond || s % 60 != 59) return 0;
    write_rfc3339({static_cast<std::uint32_t>(t.year), t.month, t.day, s / 3600, s / 60 % 60, 60,
                   (t.nanosecond - kNanosPerSecond) / 1'000},
                  out);
    return rfc3339_length((t.nanosecond - kNanosPerSecond) / 1'000);
}

// format_rfc3339 once every field is known to be in range and no leap second.
[[gnu::always_inline]] inline std::size_t write_checked(const UtcDateTime& t, char* out) noexcept {
    write_rfc3339_date(static_cast<std::uint32_t>(t.year), t.month, t.day, out);
    const TimeOfDay time = time_of_day(t.second_of_day);
    write_rfc3339_time(time.hour, time.minute, time.second, out);
    return write_rfc3339_fraction(t.nanosecond / 1'000, out);  // finer digits are dropped
}

// format_rfc3339 for a day past the 28th, with the year, month and second of the day checked.
// Out of line, so that the common case keeps its values in scratch registers.
[[gnu::noinline]] std::size_t format_late_day(const UtcDateTime& t, char* out) noexcept {
    const auto year = static_cast<std::uint32_t>(t.year);
    if (t.day - 1U >= 31 || t.day > last_day(year / 100, year % 100, t.month)) return 0;
    if (t.nanosecond >= kNanosPerSecond) [[unlikely]] {
        return format_leap_second(t, out);
    }
    return write_checked(t, out);
}

}  // namespace

std::size_t format_rfc3339(const UtcDateTime& t, char* out) noexcept {
    // Every field is checked before anything is written, in release builds too: what is out of
    // range is refused, never looked up in a table or written past the buffer. The checks need no
    // division; then each part is written as soon as its fields are known, so that few values are
    // alive at once.
    const auto year = static_cast<std::uint32_t>(t.year);  // a negative year wraps above 9999
    const unsigned day = t.day;
    if (year > 9999 || t.month - 1U >= 12 || t.second_of_day >= kSecondsPerDay) return 0;
    if (day - 1 >= 28) return format_late_day(t, out);
    if (t.nanosecond >= kNanosPerSecond) [[unlikely]] {
        return format_leap_second(t, out);
    }
    return write_checked(t, out);
}

}  // namespace qirex
