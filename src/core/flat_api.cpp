#include "core/flat_api.hpp"

#include <cerrno>
#include <cstdint>
#include <string_view>

#include "core/calendar.hpp"
#include "core/clock.hpp"
#include "core/date_functions.hpp"
#include "core/datetime_fields.hpp"
#include "core/packed_datetime.hpp"
#include "core/rfc3339.hpp"

namespace qirex {

namespace {

// The packed fields of an instant that datetime.datetime holds, else kNotPacked.
std::int64_t packed_if_ordinary(const UtcDateTime& t) noexcept {
    if (t.is_leap_second() || t.year < 1 || t.year > 9999) return kNotPacked;
    return pack_instant(t);
}

// The flat functions' maker (date_functions.hpp): a datetime packed, or kNotPacked for one that
// the packed form does not hold; a failure as its code.
struct Packed {
    static std::int64_t ordinary(const CivilDateTime& f) noexcept { return pack(f); }
    static std::int64_t instant(const UtcDateTime& t) noexcept { return packed_if_ordinary(t); }
    static std::int64_t failure(Failure f) noexcept { return failure_code(f); }
    static std::int64_t unusable_clock(bool /*read*/, const timespec& /*now*/) noexcept {
        return kNotPacked;
    }
    static std::int64_t millis(std::int64_t millis) noexcept { return millis; }
};

// The _fields forms' maker: a datetime written out field by field to the seven int64_t at
// `out_address` (kFields, kLeapFields), or an unusable clock reading (kClockUnusable).
struct WrittenFields {
    std::int64_t out_address;

    std::int64_t write(const DatetimeFields& f, bool leap) const noexcept {
        auto* out = reinterpret_cast<std::int64_t*>(out_address);
        out[0] = f.year;
        out[1] = f.month;
        out[2] = f.day;
        out[3] = f.hour;
        out[4] = f.minute;
        out[5] = f.second;
        out[6] = f.microsecond;
        return leap ? kLeapFields : kFields;
    }
    std::int64_t ordinary(const CivilDateTime& f) const noexcept {
        return write({f.year, f.month, f.day, f.hour, f.minute, f.second, f.microsecond}, false);
    }
    std::int64_t instant(const UtcDateTime& t) const noexcept {
        const ResultFields r = result_fields(t);
        return write(r.fields, r.leap);
    }
    static std::int64_t failure(Failure f) noexcept { return failure_code(f); }
    std::int64_t unusable_clock(bool read, const timespec& now) const noexcept {
        const int error_number = errno;  // the refused read's: nothing ran since
        auto* out = reinterpret_cast<std::int64_t*>(out_address);
        out[0] = read ? 1 : 0;
        out[1] = now.tv_sec;
        out[2] = now.tv_nsec;
        out[3] = read ? 0 : error_number;
        return kClockUnusable;
    }
};

// A packed datetime argument checked as every datetime argument is (instant_of_fields): its
// instant, or its failure. Bits outside the layout are InvalidDate.
[[gnu::noinline]] Expected<UtcDateTime, Failure> checked_instant_general(
    std::int64_t packed) noexcept {
    const auto bits = static_cast<std::uint64_t>(packed);
    if (!fits_layout(bits)) return unexpected(Failure::InvalidDate);
    const CivilDateTime f = unpack(bits);
    return instant_of_fields({f.year, f.month, f.day, f.hour, f.minute, f.second, f.microsecond});
}

// checked_instant_general, its common case inline: ordinary fields, which every datetime that
// the constructor makes holds.
[[gnu::always_inline]] inline Expected<UtcDateTime, Failure> checked_instant(
    std::int64_t packed) noexcept {
    const auto bits = static_cast<std::uint64_t>(packed);
    if (fits_layout(bits)) [[likely]] {
        if (const CivilDateTime f = unpack(bits); is_ordinary(f)) [[likely]] {
            return instant_of(f);
        }
    }
    return checked_instant_general(packed);
}

}  // namespace

extern "C" {

std::int64_t qirex_flat_parse(const char* text, std::size_t size) noexcept {
    return rules::str_to_date(std::string_view(text, size), Packed{});
}

std::int64_t qirex_flat_parse_fields(const char* text, std::size_t size,
                                     std::int64_t out_address) noexcept {
    return rules::str_to_date(std::string_view(text, size), WrittenFields{out_address});
}

std::int64_t qirex_flat_format(std::int64_t packed, std::int64_t out_address) noexcept {
    char* out = reinterpret_cast<char*>(out_address);
    const auto bits = static_cast<std::uint64_t>(packed);
    if (fits_layout(bits)) [[likely]] {
        if (const CivilDateTime f = unpack(bits); is_ordinary(f)) [[likely]] {
            write_rfc3339(f, out);
            return static_cast<std::int64_t>(rfc3339_length(f.microsecond));
        }
    }
    const auto instant = checked_instant(packed);
    if (!instant) return failure_code(instant.error());
    const auto size = rules::date_to_str(*instant, out);
    if (!size) return failure_code(size.error());
    return static_cast<std::int64_t>(*size);
}

std::int64_t qirex_flat_from_unix_millis(std::int64_t millis) noexcept {
    return rules::ms_to_date(millis, Packed{});
}

std::int64_t qirex_flat_from_unix_millis_fields(std::int64_t millis,
                                                std::int64_t out_address) noexcept {
    return rules::ms_to_date(millis, WrittenFields{out_address});
}

std::int64_t qirex_flat_truncate_to_day(std::int64_t packed) noexcept {
    const auto instant = checked_instant(packed);
    if (!instant) return failure_code(instant.error());
    return rules::truncate_to_day(*instant, Packed{});
}

std::int64_t qirex_flat_now() noexcept {
    return rules::now_date(Packed{});
}

std::int64_t qirex_flat_now_fields(std::int64_t out_address) noexcept {
    return rules::now_date(WrittenFields{out_address});
}

std::int64_t qirex_flat_now_millis() noexcept {
    return rules::now_ms(Packed{});
}

}  // extern "C"

}  // namespace qirex
