#include "core/flat_api.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/calendar.hpp"
#include "core/clock.hpp"
#include "core/packed_datetime.hpp"
#include "core/rfc3339.hpp"

namespace qirex {

namespace {

// The packed fields of an instant that datetime.datetime holds, else kNotPacked.
std::int64_t packed_if_ordinary(const UtcDateTime& t) noexcept {
    if (t.is_leap_second() || t.year < 1 || t.year > 9999) return kNotPacked;
    const TimeOfDay time = time_of_day(t.second_of_day);
    return pack({static_cast<std::uint32_t>(t.year), t.month, t.day, time.hour, time.minute,
                 time.second, t.nanosecond / 1000});
}

// The fields of a packed datetime when they are ordinary (bits outside the layout, or a negative
// value, make them not).
std::optional<CivilDateTime> ordinary_fields(std::int64_t packed) noexcept {
    const auto bits = static_cast<std::uint64_t>(packed);
    const CivilDateTime f = unpack(bits);
    if (static_cast<std::uint64_t>(pack(f)) != bits || !is_ordinary(f)) return std::nullopt;
    return f;
}

}  // namespace

extern "C" {

std::int64_t qirex_flat_parse(const char* text, std::size_t size) noexcept {
    const auto instant = parse_rfc3339(std::string_view(text, size));
    if (!instant) return kNotPacked;
    return packed_if_ordinary(*instant);
}

std::int64_t qirex_flat_format(std::int64_t packed, std::int64_t out_address) noexcept {
    const auto f = ordinary_fields(packed);
    if (!f) return 0;
    write_rfc3339(*f, reinterpret_cast<char*>(out_address));
    return static_cast<std::int64_t>(rfc3339_length(f->microsecond));
}

std::int64_t qirex_flat_from_unix_millis(std::int64_t millis) noexcept {
    // From the epoch to the year 9999 by unsigned steps, as the CPython path goes.
    if (static_cast<std::uint64_t>(millis) < kUnixMillisOfYear10000) {
        return pack(civil_from_unix_millis(static_cast<std::uint64_t>(millis)));
    }
    const auto instant = from_unix_millis(millis);
    if (!instant) return kNotPacked;
    return packed_if_ordinary(*instant);
}

std::int64_t qirex_flat_now() noexcept {
    timespec now{};
    const bool read = read_realtime_clock(now);
    if (!is_usable(read, now) ||
        static_cast<std::uint64_t>(now.tv_sec) >= kUnixMillisOfYear10000 / 1000) {
        return kNotPacked;
    }
    return pack(civil_from_unix(static_cast<std::uint64_t>(now.tv_sec),
                                static_cast<std::uint32_t>(now.tv_nsec)));
}

std::int64_t qirex_flat_now_millis() noexcept {
    timespec now{};
    const bool read = read_realtime_clock(now);
    if (!is_usable(read, now)) return kNotPacked;
    return unix_millis_of(now);
}

}  // extern "C"

}  // namespace qirex
