// A datetime's seven fields packed into one non-negative 64-bit integer: the form in which they
// cross between the core and Python code that PyPy's JIT compiles, where one machine integer is
// cheap and a tuple or a buffer is not.
#pragma once

#include <cstdint>

#include "core/calendar.hpp"

namespace qirex {

// Where one field lies: `width` bits from bit `shift`.
struct PackedField {
    unsigned shift;
    unsigned width;
};

// The fields in CivilDateTime's order: year, month, day, hour, minute, second, microsecond. The
// microsecond has 21 bits, so that the leap-second values a datetime can hold (up to 1999999 at
// second 59) fit too. This is the one table of the layout: the Python that packs and unpacks
// datetimes (src/pypy/datetimes.py, and through it the record makers and readers) is handed it at
// import, with kPackedSamples and what pack makes of each, and the module refuses to start when
// that Python packs or unpacks one of them otherwise. (bench/floor/ reads it from here too.)
inline constexpr PackedField kPackedLayout[7] = {
    {47, 14},  // year
    {43, 4},   // month
    {38, 5},   // day
    {33, 5},   // hour
    {27, 6},   // minute
    {21, 6},   // second
    {0, 21},   // microsecond
};

// The bits the fields take; a packed value holds no others.
inline constexpr std::uint64_t kPackedBits = [] {
    std::uint64_t used = 0;
    for (const PackedField& f : kPackedLayout) {
        const std::uint64_t bits = ((std::uint64_t{1} << f.width) - 1) << f.shift;
        if ((used & bits) != 0) return std::uint64_t{0};  // overlapping fields: refused below
        used |= bits;
    }
    return used;
}();
static_assert(kPackedBits != 0 && kPackedBits < (std::uint64_t{1} << 62),
              "the fields must not overlap and must leave the sign bit clear (a non-negative "
              "int64, with room to spare)");

// The datetimes whose packed values the Python that packs them is checked against at import:
// each field at its smallest and at its largest, a leap second's, and one of distinct values.
inline constexpr CivilDateTime kPackedSamples[] = {
    {1, 1, 1, 0, 0, 0, 0},
    {9999, 12, 31, 23, 59, 59, 999'999},
    {2016, 12, 31, 23, 59, 59, 1'999'999},
    {2024, 5, 17, 8, 30, 15, 123'456},
};

// Whether every field fits its width.
constexpr bool fits_packed(const CivilDateTime& f) noexcept {
    const std::uint32_t values[7] = {f.year,   f.month,  f.day,        f.hour,
                                     f.minute, f.second, f.microsecond};
    for (int i = 0; i < 7; ++i) {
        if (values[i] >> kPackedLayout[i].width != 0) return false;
    }
    return true;
}

// Precondition: fits_packed(f).
constexpr std::int64_t pack(const CivilDateTime& f) noexcept {
    const std::uint32_t values[7] = {f.year,   f.month,  f.day,        f.hour,
                                     f.minute, f.second, f.microsecond};
    std::uint64_t packed = 0;
    for (int i = 0; i < 7; ++i) packed |= std::uint64_t{values[i]} << kPackedLayout[i].shift;
    return static_cast<std::int64_t>(packed);
}

// Any packed value's fields, each within its width (bits outside the layout are ignored).
constexpr CivilDateTime unpack(std::uint64_t packed) noexcept {
    std::uint32_t values[7];
    for (int i = 0; i < 7; ++i) {
        const PackedField f = kPackedLayout[i];
        values[i] = static_cast<std::uint32_t>((packed >> f.shift) & ((1u << f.width) - 1));
    }
    return {values[0], values[1], values[2], values[3], values[4], values[5], values[6]};
}

// Whether `bits` lie within the layout: exactly the values that unpack and pack give back.
constexpr bool fits_layout(std::uint64_t bits) noexcept {
    return (bits & ~kPackedBits) == 0;
}

// An instant's fields packed, a leap second keeping its extra second in the microsecond (1000000
// and more), as a datetime rebuilt from its pickled state holds it. Precondition: the year lies
// in 0..16383 (fits_packed).
constexpr std::int64_t pack_instant(const UtcDateTime& t) noexcept {
    const TimeOfDay time = time_of_day(t.second_of_day);
    return pack({static_cast<std::uint32_t>(t.year), t.month, t.day, time.hour, time.minute,
                 time.second, t.nanosecond / 1000});
}

static_assert(unpack(static_cast<std::uint64_t>(pack({9999, 12, 31, 23, 59, 59, 1'999'999}))) ==
              CivilDateTime{9999, 12, 31, 23, 59, 59, 1'999'999});
static_assert(!fits_packed({16384, 1, 1, 0, 0, 0, 0}) &&
              !fits_packed({1, 1, 1, 0, 0, 0, 1u << 21}));
static_assert(pack_instant({2016, 12, 31, 86'399, 1'500'000'000}) ==
              pack({2016, 12, 31, 23, 59, 59, 1'500'000}));
static_assert(fits_layout(static_cast<std::uint64_t>(pack({9999, 12, 31, 23, 59, 59,
                                                           1'999'999}))) &&
              !fits_layout(std::uint64_t{1} << 61));

}  // namespace qirex
