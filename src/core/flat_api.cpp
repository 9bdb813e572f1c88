#include "core/flat_api.hpp"

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/calendar.hpp"
#include "core/clock.hpp"
#include "core/datetime_fields.hpp"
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

// Writes the fields a datetime result is built from to the seven int64_t at `out_address`.
std::int64_t write_fields(const UtcDateTime& t, std::int64_t out_address) noexcept {
    const ResultFields r = result_fields(t);
    auto* out = reinterpret_cast<std::int64_t*>(out_address);
    const DatetimeFields& f = r.fields;
    out[0] = f.year;
    out[1] = f.month;
    out[2] = f.day;
    out[3] = f.hour;
    out[4] = f.minute;
    out[5] = f.second;
    out[6] = f.microsecond;
    return r.leap ? kLeapFields : kFields;
}

// The fields of a packed datetime when they are ordinary (bits outside the layout, or a negative
// value, make them not).
std::optional<CivilDateTime> ordinary_fields(std::int64_t packed) noexcept {
    const auto bits = static_cast<std::uint64_t>(packed);
    const CivilDateTime f = unpack(bits);
    if (static_cast<std::uint64_t>(pack(f)) != bits || !is_ordinary(f)) return std::nullopt;
    return f;
}

// A packed datetime argument checked as every datetime argument is: its instant, or its failure.
Expected<UtcDateTime, Failure> checked_instant(std::int64_t packed) noexcept {
    const auto bits = static_cast<std::uint64_t>(packed);
    const CivilDateTime f = unpack(bits);
    if (static_cast<std::uint64_t>(pack(f)) != bits) return unexpected(Failure::InvalidDate);
    return instant_of_fields({f.year, f.month, f.day, f.hour, f.minute, f.second, f.microsecond});
}

}  // namespace

extern "C" {

std::int64_t qirex_flat_parse(const char* text, std::size_t size) noexcept {
    const auto instant = parse_rfc3339(std::string_view(text, size));
    if (!instant) return failure_code(failure_of(instant.error()));
    return packed_if_ordinary(*instant);
}

std::int64_t qirex_flat_parse_fields(const char* text, std::size_t size,
                                     std::int64_t out_address) noexcept {
    const auto instant = parse_rfc3339(std::string_view(text, size));
    if (!instant) return failure_code(failure_of(instant.error()));
    return write_fields(*instant, out_address);
}

std::int64_t qirex_flat_format(std::int64_t packed, std::int64_t out_address) noexcept {
    char* out = reinterpret_cast<char*>(out_address);
    if (const auto f = ordinary_fields(packed)) [[likely]] {
        write_rfc3339(*f, out);
        return static_cast<std::int64_t>(rfc3339_length(f->microsecond));
    }
    const auto instant = checked_instant(packed);
    if (!instant) return failure_code(instant.error());
    // A checked instant lies in the years 1..9999, which the writer always writes.
    const std::size_t size = format_rfc3339(*instant, out);
    return size != 0 ? static_cast<std::int64_t>(size) : failure_code(Failure::InvalidDate);
}

std::int64_t qirex_flat_from_unix_millis(std::int64_t millis) noexcept {
    // From the epoch to the year 9999 by unsigned steps, as the CPython path goes.
    if (static_cast<std::uint64_t>(millis) < kUnixMillisOfYear10000) {
        return pack(civil_from_unix_millis(static_cast<std::uint64_t>(millis)));
    }
    const auto instant = from_unix_millis(millis);
    if (!instant) return failure_code(Failure::TimestampConversion);
    return packed_if_ordinary(*instant);
}

std::int64_t qirex_flat_from_unix_millis_fields(std::int64_t millis,
                                                std::int64_t out_address) noexcept {
    const auto instant = from_unix_millis(millis);
    if (!instant) return failure_code(Failure::TimestampConversion);
    return write_fields(*instant, out_address);
}

std::int64_t qirex_flat_truncate_to_day(std::int64_t packed) noexcept {
    const auto instant = checked_instant(packed);
    if (!instant) return failure_code(instant.error());
    if (!has_unix_nanos(*instant)) return failure_code(Failure::BeyondNanoseconds);
    // Within the nanosecond range, so within 1677..2262.
    return pack(
        {static_cast<std::uint32_t>(instant->year), instant->month, instant->day, 0, 0, 0, 0});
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

std::int64_t qirex_flat_now_fields(std::int64_t out_address) noexcept {
    timespec now{};
    const bool read = read_realtime_clock(now);
    const int error_number = errno;
    if (!is_usable(read, now)) {
        auto* out = reinterpret_cast<std::int64_t*>(out_address);
        out[0] = read ? 1 : 0;
        out[1] = now.tv_sec;
        out[2] = now.tv_nsec;
        out[3] = read ? 0 : error_number;
        return kClockUnusable;
    }
    // A usable reading lies within the UtcDateTime range: from_unix has the instant.
    return write_fields(*from_unix(now.tv_sec, static_cast<std::uint32_t>(now.tv_nsec)),
                        out_address);
}

std::int64_t qirex_flat_now_millis() noexcept {
    timespec now{};
    const bool read = read_realtime_clock(now);
    if (!is_usable(read, now)) return kNotPacked;
    return unix_millis_of(now);
}

}  // extern "C"

}  // namespace qirex
