// The date functions' own failures, each with its one fixed text: what a call frame raises (the
// refused texts and timestamps as RuntimeError through the general error path, the field checks
// of a datetime argument as ValueError) and what, on PyPy, the flat functions report as codes
// (flat_api.hpp) for the Python that calls them.
//
// Pure C++: no Python.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "core/rfc3339.hpp"

namespace qirex {

enum class Failure : std::uint8_t {
    // A refused text: the ParseError of the same name, in the same order (failure_of).
    PrematureEnd,
    InvalidCharacter,
    OutOfRange,
    TrailingInput,
    TimestampConversion,  // ms_to_date: an instant outside the UtcDateTime range
    BeyondNanoseconds,    // truncate_to_day: a datetime without a signed 64-bit nanosecond count
    InvalidDate,          // a datetime argument's year, month and day are not a date of 1..9999
    InvalidTime,          // its hour, minute, second and microsecond are not a time of day
    Count,                // not a failure: the number of failures above; new ones go before it
};

inline constexpr std::size_t kFailureCount = static_cast<std::size_t>(Failure::Count);

constexpr Failure failure_of(ParseError error) noexcept {
    return static_cast<Failure>(static_cast<std::uint8_t>(error));
}

static_assert(failure_of(ParseError::PrematureEnd) == Failure::PrematureEnd &&
              failure_of(ParseError::InvalidCharacter) == Failure::InvalidCharacter &&
              failure_of(ParseError::OutOfRange) == Failure::OutOfRange &&
              failure_of(ParseError::TrailingInput) == Failure::TrailingInput &&
              kParseErrorCount == static_cast<std::size_t>(Failure::TimestampConversion));

namespace failure_detail {

// The texts of the failures after the refused texts', in the order of the enumeration.
inline constexpr std::string_view kTexts[] = {
    "时间戳转换失败",
    "timestamp exceeds num_nanoseconds limit",
    "invalid or out-of-range date",
    "invalid or out-of-range time",
};
static_assert(std::size(kTexts) == kFailureCount - kParseErrorCount, "every failure needs a text");

}  // namespace failure_detail

// The fixed text of a failure; empty for Count and any value outside the enumeration.
inline std::string_view message(Failure failure) noexcept {
    const auto index = static_cast<std::size_t>(failure);
    if (index < kParseErrorCount) return message(static_cast<ParseError>(index));
    if (index < kFailureCount) return failure_detail::kTexts[index - kParseErrorCount];
    return {};
}

// Whether a failure is a helper's own failure, raised as RuntimeError through the general error
// path (with the native stack when that is switched on); the others are a datetime argument's
// ValueError.
constexpr bool is_general_failure(Failure failure) noexcept {
    return failure != Failure::InvalidDate && failure != Failure::InvalidTime;
}

}  // namespace qirex
