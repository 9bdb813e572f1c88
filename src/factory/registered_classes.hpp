// The classes qirex_factory fills: the very class objects that the imported qirex registered,
// found once when qirex_factory is imported and checked against the layouts this shared object
// was built with. A class built here from the same scheme would be a second, different class.
#pragma once

#include <array>

#include "module_error.hpp"
#include "types/enum_tables.hpp"
#include "types/record_tables.hpp"

namespace qirex::factory {

// Strong references of process lifetime; all null until find_registered_classes succeeds.
struct RegisteredClasses {
    std::array<PyTypeObject*, kRecordCount> records{};  // in RecordId order
    std::array<PyTypeObject*, kEnumCount> enums{};      // in EnumId order
};
extern RegisteredClasses g_registered;

// Imports qirex and takes its classes, each checked by name, flags, instance size and field table
// (record fields, enumeration members). ImportError names the first class that differs (qirex
// rebound in sys.modules, a class replaced, a layout from another build). Also makes qirex's own
// PanicException class the one this shared object raises, when qirex shows it (see the .cpp).
Status find_registered_classes();

inline PyTypeObject* record_type(RecordId id) noexcept {
    return g_registered.records[static_cast<std::size_t>(id)];
}

inline PyTypeObject* enum_type(EnumId id) noexcept {
    return g_registered.enums[static_cast<std::size_t>(id)];
}

}  // namespace qirex::factory
