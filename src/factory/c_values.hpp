// A record field's value read from the C form the header gives it (qirex_factory.h), checked as
// the C API checks it: the one place of those checks, whichever way a record is made from C.
//
// The checks themselves make no Python object (check_c_field): a batch of records from a record
// source is checked with the interpreter lock released. A value refused comes back as a CFault,
// plain data, and c_fault_error (which needs the lock) makes its error from the fault and the
// value. Each error leaves the field's name out; the caller puts it in front (field_error).
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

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

// Why a C value was refused.
enum class CFault : std::uint8_t {
    kTextSize,     // a size above PY_SSIZE_T_MAX
    kNullText,     // NULL data with a nonzero size
    kUtf8,         // bytes that are not UTF-8
    kEnum,         // a value outside its enumeration
    kInstant,      // seconds outside the years 1 to 9999
    kNanoseconds,  // nanoseconds beyond their range
};

template <class T>
using CChecked = Expected<T, CFault>;

// Each overload takes exactly the C type the header gives the field, so a C member mapped to a
// field of another kind does not compile.

inline CChecked<double> check_c_value(double value) noexcept {
    return value;  // NaN and the infinities included
}

inline CChecked<std::int64_t> check_c_value(std::int64_t value) noexcept {
    return value;
}

inline CChecked<std::int32_t> check_c_value(std::int32_t value) noexcept {
    return value;
}

// No str holds more than PY_SSIZE_T_MAX bytes, so a larger size cannot be the real one (a
// negative length cast to size_t, a stray value): refused before a byte is read. Only `size`
// bytes are read.
inline CChecked<std::string_view> check_c_value(const QirexText& text) noexcept {
    if (text.size > static_cast<std::size_t>(PY_SSIZE_T_MAX)) [[unlikely]] {
        return unexpected(CFault::kTextSize);
    }
    if (text.data == nullptr) {
        if (text.size != 0) return unexpected(CFault::kNullText);
        return std::string_view();
    }
    const std::string_view view(text.data, text.size);
    if (find_utf8_fault(view)) [[unlikely]] {
        return unexpected(CFault::kUtf8);
    }
    return view;
}

template <EnumId E>
CChecked<EnumValue<E>> check_c_enum(std::int64_t value) noexcept {
    if (value < 0 || static_cast<std::uint64_t>(value) >= member_count(E)) [[unlikely]] {
        return unexpected(CFault::kEnum);
    }
    return EnumValue<E>{static_cast<enum_value_t>(value)};
}

// Years 1 to 9999 only: every instant made reads back as a datetime.
inline constexpr std::int64_t kFirstSecond = days_since_epoch(1, 1, 1) * kSecondsPerDay;
inline constexpr std::int64_t kLastSecond =
    days_since_epoch(9999, 12, 31) * kSecondsPerDay + 86'399;

// The last day whose date a check made, and that date: the records of a batch mostly fall on a
// few days, and a date costs some forty dependent multiplications.
struct LastDay {
    day_count_t days = std::numeric_limits<day_count_t>::min();
    CivilDate date{};
};

inline CChecked<UtcDateTime> check_c_value(const QirexTime& time,
                                           LastDay* last = nullptr) noexcept {
    if (time.seconds < kFirstSecond || time.seconds > kLastSecond) [[unlikely]] {
        return unexpected(CFault::kInstant);
    }
    // The seconds are in range, so is their day.
    auto instant = from_unix(time.seconds, time.nanoseconds, [last](day_count_t days) {
        if (last == nullptr) return *civil_from_days(days);
        if (days != last->days) [[unlikely]] {
            last->date = *civil_from_days(days);
            last->days = days;
        }
        return last->date;
    });
    if (!instant) [[unlikely]] {
        return unexpected(CFault::kNanoseconds);
    }
    return *instant;
}

// Field F's value from its C member `c`, checked (a time by way of `last`, when given).
template <class F, class C>
CChecked<typename CValue<typename F::Value>::Type> check_c_field(const F& /*field*/, const C& c,
                                                                 LastDay* last = nullptr) noexcept {
    using Value = typename F::Value;
    if constexpr (requires { Value::kEnum; }) {
        return check_c_enum<Value::kEnum>(c);
    } else if constexpr (std::is_same_v<C, QirexTime>) {
        return check_c_value(c, last);
    } else {
        return check_c_value(c);
    }
}

// The error of the C value `c` of field F, which its check refused with `fault`; `name` is the
// field as the error shows it (a UnicodeDecodeError carries it at the front of its reason). Needs
// the interpreter lock.
template <class F, class C>
[[gnu::cold]] ModuleError c_fault_error(const F& /*field*/, std::string_view name, const C& c,
                                        CFault fault) {
    using Value = typename F::Value;
    if constexpr (requires { Value::kEnum; }) {
        return outside_enum(Value::kEnum, std::to_string(c));
    } else if constexpr (std::is_same_v<C, QirexText>) {
        if (fault == CFault::kTextSize) return text_size_error(c.size);
        if (fault == CFault::kNullText) return null_text_error(c.size);
        const std::string_view view(c.data, c.size);
        return utf8_decode_error(name, view, *find_utf8_fault(view));
    } else if constexpr (std::is_same_v<C, QirexTime>) {
        if (fault == CFault::kInstant) return instant_out_of_range(c.seconds);
        return nanoseconds_out_of_range(c.nanoseconds);
    } else {
        return ModuleError::fault("a C value that no check refuses was refused");
    }
}

// Field F's value from its C member `c`, or the error of its check (the field's name left out).
template <class F, class C>
Result<typename CValue<typename F::Value>::Type> read_c_field(const F& field, const C& c) {
    auto checked = check_c_field(field, c);
    if (!checked) [[unlikely]] {
        return unexpected(c_fault_error(field, field.name, c, checked.error()));
    }
    return *checked;
}

}  // namespace qirex::factory
