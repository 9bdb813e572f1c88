// The core's operations as C functions of plain integers and byte pointers, for callers that hold
// nothing but their addresses: on PyPy, the module's functions run as Python that the JIT
// compiles, and it calls these through cffi (a direct machine call once compiled).
//
// Each does the common case only and says so: a datetime comes back packed (packed_datetime.hpp)
// when it is one that Python's datetime.datetime holds (years 1 to 9999, no leap second), and
// every other outcome (a refused text, a leap second, a year outside 1..9999, a failed clock read)
// is kNotPacked, after which the caller takes the module's general path, which decides again and
// raises what it must. Nothing here touches Python, keeps state or allocates: the functions may
// run with the interpreter's lock released and from any number of threads at once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qirex {

// What a flat function gives where the general path must decide.
inline constexpr std::int64_t kNotPacked = -1;

extern "C" {

// str_to_date: exactly the `size` bytes at `text`, read as RFC 3339; the UTC instant packed.
std::int64_t qirex_flat_parse(const char* text, std::size_t size) noexcept;

// The two that take a datetime take its fields packed (packed_datetime.hpp), as the module's
// datetime field reader on PyPy packs them; any value is accepted, and fields that are not
// ordinary (is_ordinary) are left to the general path.

// date_to_str: writes the text of the datetime into the 32 bytes at `out_address` and returns its
// length (25, 29 or 32); 0, with nothing written, when its fields are not ordinary. The buffer
// comes as its address and every integer is signed: PyPy's JIT passes a signed integer to a C
// function in a register, where converting a cffi pointer or an unsigned integer costs some 20 ns
// a call.
std::int64_t qirex_flat_format(std::int64_t packed, std::int64_t out_address) noexcept;

// ms_to_date: the instant `millis` milliseconds after the epoch, packed.
std::int64_t qirex_flat_from_unix_millis(std::int64_t millis) noexcept;

// truncate_to_day: midnight of the datetime's day, packed, when its fields are ordinary and it has
// a signed 64-bit nanosecond count.
std::int64_t qirex_flat_truncate_to_day(std::int64_t packed) noexcept;

// now_date: the clock, packed.
std::int64_t qirex_flat_now() noexcept;

// now_ms: the clock in whole milliseconds since the epoch; kNotPacked when it cannot be used.
std::int64_t qirex_flat_now_millis() noexcept;

}  // extern "C"

}  // namespace qirex
