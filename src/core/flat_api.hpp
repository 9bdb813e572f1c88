// The core's operations as C functions of plain integers and byte pointers, for callers that hold
// nothing but their addresses: on PyPy, the module's functions run as Python that the JIT
// compiles, and it calls these through cffi (a direct machine call once compiled).
//
// Each function applies its module function's rule (date_functions.hpp), everything that function
// decides that is not a Python object's business, and answers with one integer: its result (a
// datetime packed as in packed_datetime.hpp, a text's length, a count of milliseconds), or a
// negative code. A failure is failure_code(f) for the Failure f, whose text the caller raises;
// kNotPacked means that the result is a datetime that the packed form does not hold (a leap second,
// a year outside 1..9999, where datetime's constructor raises), which the function's _fields form
// writes out field by field. Nothing here touches Python, keeps state or allocates: the functions
// may run with the interpreter's lock released and from any number of threads at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/calendar.hpp"
#include "core/failure.hpp"
#include "core/packed_datetime.hpp"

namespace qirex {

// The result is not packed: the _fields form of the same function gives it.
inline constexpr std::int64_t kNotPacked = -1;

// The code of a failure: -2 for the first, downwards.
constexpr std::int64_t failure_code(Failure failure) noexcept {
    return -2 - static_cast<std::int64_t>(failure);
}

// What a _fields form answers, besides failure codes, and what it wrote to the seven int64_t at
// `out_address`:
// - kFields: a datetime's year, month, day, hour, minute, second and microsecond (result_fields
//   of datetime_fields.hpp); the year may lie outside 1..9999, where datetime's constructor
//   raises its own error.
// - kLeapFields: the same for a leap second (second 59, the leap second's fraction): the
//   leap-second warning is due once the datetime exists.
// - kClockUnusable (now only): the clock reading cannot be used; out[0] is 1 when it was read (0
//   when clock_gettime refused), out[1] and out[2] its tv_sec and tv_nsec, out[3] the errno of a
//   refusal: what the fault's message says.
inline constexpr std::int64_t kFields = 0;
inline constexpr std::int64_t kLeapFields = 1;
inline constexpr std::int64_t kClockUnusable = 2;

extern "C" {

// str_to_date: exactly the `size` bytes at `text`, read as RFC 3339; the UTC instant packed, the
// failure of a refused text, or kNotPacked.
std::int64_t qirex_flat_parse(const char* text, std::size_t size) noexcept;
std::int64_t qirex_flat_parse_fields(const char* text, std::size_t size,
                                     std::int64_t out_address) noexcept;

// The two that take a datetime take its fields packed, as the module's datetime field reader on
// PyPy packs them, and check them as a datetime argument is checked (instant_of_fields): any
// value is accepted, and bits outside the packed layout are InvalidDate.

// date_to_str: writes the text of the datetime into the 32 bytes at `out_address` and returns its
// length (25, 29 or 32); a failure writes nothing. The buffer comes as its address and every
// integer is signed: PyPy's JIT passes a signed integer to a C function in a register, where
// converting a cffi pointer or an unsigned integer costs some 20 ns a call.
std::int64_t qirex_flat_format(std::int64_t packed, std::int64_t out_address) noexcept;

// ms_to_date: the instant `millis` milliseconds after the epoch: packed, TimestampConversion
// outside the UtcDateTime range, or kNotPacked.
std::int64_t qirex_flat_from_unix_millis(std::int64_t millis) noexcept;
std::int64_t qirex_flat_from_unix_millis_fields(std::int64_t millis,
                                                std::int64_t out_address) noexcept;

// truncate_to_day: midnight of the datetime's day, packed; BeyondNanoseconds when the datetime
// has no signed 64-bit nanosecond count.
std::int64_t qirex_flat_truncate_to_day(std::int64_t packed) noexcept;

// now_date: the clock, packed, or kNotPacked.
std::int64_t qirex_flat_now() noexcept;
std::int64_t qirex_flat_now_fields(std::int64_t out_address) noexcept;

// now_ms: the clock in whole milliseconds since the epoch; kNotPacked when it cannot be used.
std::int64_t qirex_flat_now_millis() noexcept;

}  // extern "C"

}  // namespace qirex
