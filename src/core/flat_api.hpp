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
#include <limits>

#include "core/calendar.hpp"
#include "core/packed_datetime.hpp"

namespace qirex {

// What a flat function gives where the general path must decide.
inline constexpr std::int64_t kNotPacked = -1;

// The datetime, to the microsecond, `micros` microseconds after the epoch, packed. Precondition:
// the instant lies in the years 1..9999.
constexpr std::int64_t packed_of_unix_micros(std::int64_t micros) noexcept {
    const std::int64_t seconds = micros / 1'000'000 - (micros % 1'000'000 < 0 ? 1 : 0);
    const auto t =
        *from_unix(seconds, static_cast<std::uint32_t>(micros - seconds * 1'000'000) * 1000);
    const TimeOfDay time = time_of_day(t.second_of_day);
    return pack({static_cast<std::uint32_t>(t.year), t.month, t.day, time.hour, time.minute,
                 time.second, t.nanosecond / 1000});
}

// truncate_to_day's range in packed fields: the first and the last datetime, to the microsecond,
// that has a signed 64-bit nanosecond count (has_unix_nanos). The packed fields of two ordinary
// datetimes compare as the datetimes do (the fields lie from the year down to the microsecond),
// so an ordinary datetime truncates to its own date when its packed fields lie between the two,
// both included; the module's PyPy wrapper compares with these and clears the time of day itself.
inline constexpr std::int64_t kTruncatableLowest =
    packed_of_unix_micros(std::numeric_limits<std::int64_t>::min() / 1000);  // rounds up
inline constexpr std::int64_t kTruncatableHighest =
    packed_of_unix_micros(std::numeric_limits<std::int64_t>::max() / 1000);  // rounds down
// The low bits that hold the time of day, below the day (kPackedLayout): what clearing the time of
// day clears.
inline constexpr std::int64_t kPackedTimeOfDayBits = kPackedLayout[2].shift;
inline constexpr std::int64_t kPackedTimeOfDay = (std::int64_t{1} << kPackedTimeOfDayBits) - 1;

static_assert(kTruncatableLowest == pack({1677, 9, 21, 0, 12, 43, 145'225}) &&
              kTruncatableHighest == pack({2262, 4, 11, 23, 47, 16, 854'775}));
static_assert(has_unix_nanos({1677, 9, 21, 763, 145'225'000}) &&
                  !has_unix_nanos({1677, 9, 21, 763, 145'224'000}) &&
                  has_unix_nanos({2262, 4, 11, 85'636, 854'775'000}) &&
                  !has_unix_nanos({2262, 4, 11, 85'636, 854'776'000}),
              "the bounds are the first and the last microsecond that has_unix_nanos accepts");

extern "C" {

// str_to_date: exactly the `size` bytes at `text`, read as RFC 3339; the UTC instant packed.
std::int64_t qirex_flat_parse(const char* text, std::size_t size) noexcept;

// The one that takes a datetime takes its fields packed (packed_datetime.hpp), as the module's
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

// now_date: the clock, packed.
std::int64_t qirex_flat_now() noexcept;

// now_ms: the clock in whole milliseconds since the epoch; kNotPacked when it cannot be used.
std::int64_t qirex_flat_now_millis() noexcept;

}  // extern "C"

}  // namespace qirex
