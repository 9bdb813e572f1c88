// A record field's value read from the C form the header gives it (qirex_factory.h), checked as
// the C API checks it: the one place of those checks, whichever way a record is made from C.
// Each error leaves the field's name out; the caller puts it in front (field_error).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/calendar.hpp"
#include "core/utf8.hpp"
#include "factory/value_errors.hpp"
#include "qirex_factory.h"
#include "types/record_tables.hpp"

namespace qirex::factory {

// The value a field of type Value holds once read: the value itself, or for a text its UTF-8
// bytes, checked, still the caller's.
template <class Value>
struct CValue {
    using Type = Value;
};
template <>
struct CValue<Utf8Text> {
    using Type = std::string_view;
};

// Each overload takes exactly the C type the header gives the field, so a C member mapped to a
// field of another kind does not compile.

inline Result<double> read_c_value(std::string_view /*field*/, double value) {
    return value;  // NaN and the infinities included
}

inline Result<std::int64_t> read_c_value(std::string_view /*field*/, std::int64_t value) {
    return value;
}

inline Result<std::int32_t> read_c_value(std::string_view /*field*/, std::int32_t value) {
    return value;
}

// No str holds more than PY_SSIZE_T_MAX bytes, so a larger size cannot be the real one (a
// negative length cast to size_t, a stray value): refused before a byte is read. Only `size`
// bytes are read.
inline Result<std::string_view> read_c_value(std::string_view field, const QirexText& text) {
    if (text.size > static_cast<std::size_t>(PY_SSIZE_T_MAX)) [[unlikely]] {
        return unexpected(text_size_error(text.size));
    }
    if (text.data == nullptr) {
        if (text.size != 0) return unexpected(null_text_error(text.size));
        return std::string_view();
    }
    const std::string_view view(text.data, text.size);
    if (auto fault = find_utf8_fault(view)) [[unlikely]] {
        return unexpected(utf8_decode_error(field, view, *fault));
    }
    return view;
}

template <EnumId E>
Result<EnumValue<E>> read_c_enum(std::int64_t value) {
    if (value < 0 || static_cast<std::uint64_t>(value) >= member_count(E)) [[unlikely]] {
        return unexpected(outside_enum(E, std::to_string(value)));
    }
    return EnumValue<E>{static_cast<enum_value_t>(value)};
}

// Years 1 to 9999 only: every instant made reads back as a datetime.
inline constexpr std::int64_t kFirstSecond = days_since_epoch(1, 1, 1) * kSecondsPerDay;
inline constexpr std::int64_t kLastSecond =
    days_since_epoch(9999, 12, 31) * kSecondsPerDay + 86'399;

inline Result<UtcDateTime> read_c_value(std::string_view /*field*/, const QirexTime& time) {
    if (time.seconds < kFirstSecond || time.seconds > kLastSecond) [[unlikely]] {
        return unexpected(instant_out_of_range(time.seconds));
    }
    auto instant = from_unix(time.seconds, time.nanoseconds);
    if (!instant) [[unlikely]] {
        return unexpected(nanoseconds_out_of_range(time.nanoseconds));
    }
    return *instant;
}

// Field F's value from its C member `c`.
template <class F, class C>
Result<typename CValue<typename F::Value>::Type> read_c_field(const F& field, const C& c) {
    using Value = typename F::Value;
    if constexpr (requires { Value::kEnum; }) {
        return read_c_enum<Value::kEnum>(c);
    } else {
        return read_c_value(field.name, c);
    }
}

}  // namespace qirex::factory
