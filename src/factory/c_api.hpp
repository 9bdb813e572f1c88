// The C API of qirex_factory (include/qirex_factory.h): the table that the capsule publishes and
// the functions it points to. The Python factory (module.cpp) makes its records through the same
// functions.
#pragma once

#include <cstdint>
#include <tuple>
#include <type_traits>

#include "factory/value_errors.hpp"
#include "module_error.hpp"
#include "python.hpp"
#include "qirex_factory.h"
#include "types/record_tables.hpp"

namespace qirex::factory {

// Version 1.1, filled at compile time; the capsule points at it for the life of the process.
extern const QirexFactoryAPI kFactoryApi;

// The functions of the table. Each runs in a call frame: a new reference, or null with an
// exception raised. The GIL must be held.
PyObject* new_pair(const QirexPair* fields) noexcept;
PyObject* new_candle(const QirexCandle* fields) noexcept;
PyObject* new_order(const QirexOrder* fields) noexcept;
PyObject* new_position(const QirexPosition* fields) noexcept;
PyObject* new_enum(int enum_class, std::int64_t value) noexcept;

// Each record's C struct, member for member in the order of its field table, its field table,
// and the table's function that makes the record from it.

template <RecordId Id>
struct CRecord;

template <>
struct CRecord<RecordId::Pair> {
    using Struct = QirexPair;
    static constexpr const auto& kTable = kPairTable;
    static constexpr auto kMake = &new_pair;
    static constexpr auto kMembers = std::tuple{
        &QirexPair::kind,       &QirexPair::code,      &QirexPair::base,      &QirexPair::quote,
        &QirexPair::min_volume, &QirexPair::min_price, &QirexPair::min_amount};
};

template <>
struct CRecord<RecordId::Candle> {
    using Struct = QirexCandle;
    static constexpr const auto& kTable = kCandleTable;
    static constexpr auto kMake = &new_candle;
    static constexpr auto kMembers =
        std::tuple{&QirexCandle::kind,      &QirexCandle::code,       &QirexCandle::interval,
                   &QirexCandle::open_time, &QirexCandle::close_time, &QirexCandle::open,
                   &QirexCandle::high,      &QirexCandle::low,        &QirexCandle::close,
                   &QirexCandle::volume,    &QirexCandle::amount,     &QirexCandle::trades};
};

template <>
struct CRecord<RecordId::Order> {
    using Struct = QirexOrder;
    static constexpr const auto& kTable = kOrderTable;
    static constexpr auto kMake = &new_order;
    static constexpr auto kMembers =
        std::tuple{&QirexOrder::id,           &QirexOrder::kind,  &QirexOrder::type,
                   &QirexOrder::side,         &QirexOrder::code,  &QirexOrder::status,
                   &QirexOrder::volume,       &QirexOrder::price, &QirexOrder::filled_volume,
                   &QirexOrder::filled_price, &QirexOrder::fee,   &QirexOrder::create_time};
};

template <>
struct CRecord<RecordId::Position> {
    using Struct = QirexPosition;
    static constexpr const auto& kTable = kPositionTable;
    static constexpr auto kMake = &new_position;
    static constexpr auto kMembers =
        std::tuple{&QirexPosition::kind,   &QirexPosition::code,  &QirexPosition::side,
                   &QirexPosition::volume, &QirexPosition::price, &QirexPosition::leverage};
};

// A new record of class `Id` from its C struct, every field checked (c_values.hpp): the C
// record on CPython (c_classes.cpp), the Python one on PyPy (src/pypy/factory.cpp). A record read
// from a source names its `position` there in its error (field_shown).
template <RecordId Id>
PyResult make_record(const typename CRecord<Id>::Struct& fields,
                     std::int64_t position = kNoPosition);

// A new instance of enumeration `id` holding `value`. Precondition: value < member_count(id).
PyResult make_enum(EnumId id, enum_value_t value);

#define QIREX_C_RECORD_MATCHES(Name)                                                \
    static_assert(std::tuple_size_v<decltype(CRecord<RecordId::Name>::kMembers)> == \
                      std::remove_cvref_t<decltype(k##Name##Table)>::kFieldCount,   \
                  "the C struct holds every field of the record, in declared order");
QIREX_RECORDS(QIREX_C_RECORD_MATCHES)
#undef QIREX_C_RECORD_MATCHES

}  // namespace qirex::factory
