/*
 * Makes qirex records and enumeration members for C callers and publishes the functions that do so
 * in one constant table. The four record functions share one template, which refuses a null
 * pointer and leaves the field checks to make_record. The enumeration function checks its plain
 * integers itself, since make_enum expects a value already in range. Each body runs inside
 * run_frame, which turns its PyResult into the returned pointer.
 */
#include "factory/c_api.hpp"

#include <cstdint>
#include <string>

#include "call_frame.hpp"
#include "factory/sources.hpp"
#include "factory/value_errors.hpp"

namespace qirex::factory {

namespace {

template <RecordId Id>
PyObject* new_record(const typename CRecord<Id>::Struct* fields) noexcept {
    return run_frame([&]() -> PyResult {
        if (fields == nullptr) [[unlikely]] {
            return unexpected(ModuleError::lazy(PyExc_ValueError, "fields: NULL"));
        }
        return make_record<Id>(*fields);
    });
}

}  // namespace

PyObject* new_pair(const QirexPair* fields) noexcept {
    return new_record<RecordId::Pair>(fields);
}

PyObject* new_candle(const QirexCandle* fields) noexcept {
    return new_record<RecordId::Candle>(fields);
}

PyObject* new_order(const QirexOrder* fields) noexcept {
    return new_record<RecordId::Order>(fields);
}

PyObject* new_position(const QirexPosition* fields) noexcept {
    return new_record<RecordId::Position>(fields);
}

PyObject* new_enum(int enum_class, std::int64_t value) noexcept {
    return run_frame([&]() -> PyResult {
        // Must come before the cast and member_count, which need a real enumeration; the valid
        // numbers are 0 to kEnumCount - 1.
        if (enum_class < 0 || static_cast<std::size_t>(enum_class) >= kEnumCount) {
            return unexpected(
                ModuleError::lazy(PyExc_ValueError, "enum_class: " + std::to_string(enum_class) +
                                                        " is not an enumeration of qirex (0 to " +
                                                        std::to_string(kEnumCount - 1) + ")"));
        }
        const auto id = static_cast<EnumId>(enum_class);
        // Upholds make_enum's precondition: with three members, 0 to 2 pass, while 3 and -1 raise
        // the error.
        if (value < 0 || static_cast<std::uint64_t>(value) >= member_count(id)) {
            return unexpected(outside_enum(id, std::to_string(value)));
        }
        return make_enum(id, static_cast<enum_value_t>(value));
    });
}

// The table's functions are the ones above; QIREX_FACTORY_ABI_* are this header's, never a
// consumer's override.
static_assert(QIREX_FACTORY_ABI_MAJOR == 1 && QIREX_FACTORY_ABI_MINOR == 1,
              "qirex_factory is built against its own header's version");
// Constant-initialized, so no start-up code has to run before the capsule can point at it. The
// initializers are positional and must follow QirexFactoryAPI's member order.
constinit const QirexFactoryAPI kFactoryApi = {
    QIREX_FACTORY_ABI_MAJOR,
    QIREX_FACTORY_ABI_MINOR,
    sizeof(QirexFactoryAPI),
    &new_pair,
    &new_candle,
    &new_order,
    &new_position,
    &new_enum,
    &new_source,
};

}  // namespace qirex::factory
