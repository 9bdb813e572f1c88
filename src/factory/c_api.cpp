#include "factory/c_api.hpp"

#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "call_frame.hpp"
#include "core/calendar.hpp"
#include "core/utf8.hpp"
#include "factory/registered_classes.hpp"
#include "factory/value_errors.hpp"
#include "types/class_scheme.hpp"
#include "types/enums.hpp"
#include "types/records.hpp"

namespace qirex::factory {

namespace {

// ---- A field's value from its C form. Each overload takes exactly the C type the header gives
// the field, so a C member mapped to a field of another kind does not compile.

Status read_c_value(std::string_view /*field*/, double value, double& out) {
    out = value;  // NaN and the infinities included
    return {};
}

Status read_c_value(std::string_view /*field*/, std::int64_t value, std::int64_t& out) {
    out = value;
    return {};
}

Status read_c_value(std::string_view /*field*/, std::int32_t value, std::int32_t& out) {
    out = value;
    return {};
}

Status read_c_value(std::string_view field, const QirexText& text, Utf8Text& out) {
    // No str holds more than PY_SSIZE_T_MAX bytes, so a larger size cannot be the real one (a
    // negative length cast to size_t, a stray value): refused before a byte is read.
    if (text.size > static_cast<std::size_t>(PY_SSIZE_T_MAX)) [[unlikely]] {
        return unexpected(text_size_error(text.size));
    }
    if (text.data == nullptr) {
        if (text.size != 0) return unexpected(null_text_error(text.size));
        out = Utf8Text();
        return {};
    }
    const std::string_view view(text.data, text.size);
    if (auto fault = find_utf8_fault(view)) {
        return unexpected(utf8_decode_error(field, view, *fault));
    }
    out = Utf8Text(view);
    return {};
}

template <EnumId E>
Status read_c_value(std::string_view /*field*/, std::int64_t value, EnumValue<E>& out) {
    if (value < 0 || static_cast<std::uint64_t>(value) >= member_count(E)) {
        return unexpected(outside_enum(E, std::to_string(value)));
    }
    out = EnumValue<E>{static_cast<enum_value_t>(value)};
    return {};
}

// Years 1 to 9999 only: every instant made reads back as a datetime.
inline constexpr std::int64_t kFirstSecond = days_since_epoch(1, 1, 1) * kSecondsPerDay;
inline constexpr std::int64_t kLastSecond =
    days_since_epoch(9999, 12, 31) * kSecondsPerDay + 86'399;

Status read_c_value(std::string_view /*field*/, const QirexTime& time, UtcDateTime& out) {
    if (time.seconds < kFirstSecond || time.seconds > kLastSecond) {
        return unexpected(instant_out_of_range(time.seconds));
    }
    auto instant = from_unix(time.seconds, time.nanoseconds);
    if (!instant) return unexpected(nanoseconds_out_of_range(time.nanoseconds));
    out = *instant;
    return {};
}

// ---- The one place where a record is filled: its Fields struct built from the field values, then
// moved into a new instance of the class qirex registered. The first failing field ends the call,
// its error prefixed with the field's name.

template <const auto& Table, RecordId Id>
PyResult make_record(const typename CRecord<Id>::Struct& c) {
    using Fields = FieldsOf<Table>;
    Fields fields{};
    std::optional<ModuleError> failure;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        const auto read_one = [&](const auto& field, const auto& value) {
            Status read = read_c_value(field.name, value, fields.*(field.kMember));
            if (!read) failure.emplace(field_error(field.name, std::move(read).error()));
            return !failure;
        };
        (read_one(std::get<I>(Table.fields), c.*std::get<I>(CRecord<Id>::kMembers)) && ...);
    }
    (std::make_index_sequence<std::tuple_size_v<decltype(CRecord<Id>::kMembers)>>());
    if (failure) return unexpected(std::move(*failure));

    auto instance = allocate_instance(record_type(Id));
    if (!instance) return instance;
    // Nothing can fail from here on: the instance never holds half-made fields.
    new (&reinterpret_cast<RecordObject<Fields>*>(instance->get())->fields)
        Fields(std::move(fields));
    return instance;
}

template <const auto& Table, RecordId Id>
PyObject* new_record(const typename CRecord<Id>::Struct* fields) noexcept {
    return run_frame([&]() -> PyResult {
        if (fields == nullptr) [[unlikely]] {
            return unexpected(ModuleError::lazy(PyExc_ValueError, "fields: NULL"));
        }
        return make_record<Table, Id>(*fields);
    });
}

}  // namespace

PyObject* new_pair(const QirexPair* fields) noexcept {
    return new_record<kPairTable, RecordId::Pair>(fields);
}

PyObject* new_candle(const QirexCandle* fields) noexcept {
    return new_record<kCandleTable, RecordId::Candle>(fields);
}

PyObject* new_order(const QirexOrder* fields) noexcept {
    return new_record<kOrderTable, RecordId::Order>(fields);
}

PyObject* new_position(const QirexPosition* fields) noexcept {
    return new_record<kPositionTable, RecordId::Position>(fields);
}

PyObject* new_enum(int enum_class, std::int64_t value) noexcept {
    return run_frame([&]() -> PyResult {
        if (enum_class < 0 || static_cast<std::size_t>(enum_class) >= kEnumCount) {
            return unexpected(
                ModuleError::lazy(PyExc_ValueError, "enum_class: " + std::to_string(enum_class) +
                                                        " is not an enumeration of qirex (0 to " +
                                                        std::to_string(kEnumCount - 1) + ")"));
        }
        const auto id = static_cast<EnumId>(enum_class);
        if (value < 0 || static_cast<std::uint64_t>(value) >= member_count(id)) {
            return unexpected(outside_enum(id, std::to_string(value)));
        }
        return make_enum_instance_of(enum_type(id), static_cast<enum_value_t>(value));
    });
}

// The table's functions are the ones above; QIREX_FACTORY_ABI_* are this header's, never a
// consumer's override.
static_assert(QIREX_FACTORY_ABI_MAJOR == 1 && QIREX_FACTORY_ABI_MINOR == 0,
              "qirex_factory is built against its own header's version");
constinit const QirexFactoryAPI kFactoryApi = {
    QIREX_FACTORY_ABI_MAJOR,
    QIREX_FACTORY_ABI_MINOR,
    sizeof(QirexFactoryAPI),
    &new_pair,
    &new_candle,
    &new_order,
    &new_position,
    &new_enum,
};

}  // namespace qirex::factory
