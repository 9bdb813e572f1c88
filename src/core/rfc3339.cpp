#include "core/rfc3339.hpp"

#include <cassert>
#include <cstring>
#include <iterator>

namespace qirex {

namespace {

constexpr std::string_view kParseErrorMessages[] = {
    "premature end of input",             // PrematureEnd
    "input contains invalid characters",  // InvalidCharacter
    "input is out of range",              // OutOfRange
    "trailing input",                     // TrailingInput
};
static_assert(std::size(kParseErrorMessages) == kParseErrorCount);
static_assert(static_cast<std::size_t>(ParseError::TrailingInput) + 1 == kParseErrorCount);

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

// Moves a valid date one day forward or back; the year may leave [0, 9999] by one.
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

// "00".."99", two characters per value.
constexpr char kTwoDigits[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Precondition: value < 100.
inline char* write2(char* out, unsigned value) noexcept {
    std::memcpy(out, &kTwoDigits[2 * value], 2);
    return out + 2;
}

}  // namespace

std::string_view message(ParseError error) noexcept {
    const auto index = static_cast<std::size_t>(error);
    return index < kParseErrorCount ? kParseErrorMessages[index] : std::string_view{};
}

Expected<UtcDateTime, ParseError> parse_rfc3339(std::string_view text) noexcept {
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

std::size_t format_rfc3339(const UtcDateTime& t, char* out) noexcept {
    assert(t.year >= 0 && t.year <= 9999);
    assert(is_valid_date(t.year, t.month, t.day));
    assert(t.second_of_day < kSecondsPerDay);
    assert(t.nanosecond < kNanosPerSecond && t.nanosecond % 1000 == 0);

    const auto year = static_cast<unsigned>(t.year);
    const unsigned s = t.second_of_day;
    char* p = out;
    p = write2(p, year / 100);
    p = write2(p, year % 100);
    *p++ = '-';
    p = write2(p, t.month);
    *p++ = '-';
    p = write2(p, t.day);
    *p++ = 'T';
    p = write2(p, s / 3600);
    *p++ = ':';
    p = write2(p, s / 60 % 60);
    *p++ = ':';
    p = write2(p, s % 60);

    const std::uint32_t n = t.nanosecond;
    if (n != 0) {
        *p++ = '.';
        if (n % 1'000'000 == 0) {
            const unsigned ms = n / 1'000'000;  // [1, 999]
            *p++ = static_cast<char>('0' + ms / 100);
            p = write2(p, ms % 100);
        } else {
            const unsigned us = n / 1'000;  // [1, 999999]
            p = write2(p, us / 10'000);
            p = write2(p, us / 100 % 100);
            p = write2(p, us % 100);
        }
    }
    std::memcpy(p, "+00:00", 6);
    p += 6;
    return static_cast<std::size_t>(p - out);
}

}  // namespace qirex
