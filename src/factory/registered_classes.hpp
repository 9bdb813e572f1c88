// The classes qirex_factory fills: the very class objects that the imported qirex registered,
// found once when qirex_factory is imported and checked against the layouts this shared object
// was built with. A class built here from the same scheme would be a second, different class.
#pragma once

#include <array>
#include <string_view>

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

// ---- What find_registered_classes asks of each interpreter's classes: CPython's C classes
// (c_classes.cpp), PyPy's Python classes (src/pypy/factory.cpp).

// Readies the checks of qirex's classes (qirex imported as `qirex`).
Status prepare_class_checks(PyObject* qirex);

// Whether `cls` is record class `id` (enumeration `id`) as this shared object was built for it:
// ImportError (differs) when not.
Status check_record_class(PyObject* cls, RecordId id);
Status check_enum_class(PyObject* cls, EnumId id);

// ImportError "qirex.<name> is not the class qirex_factory was built for (<what>): ...".
ModuleError differs(std::string_view name, std::string_view what);

// Whether the text attribute `attribute` of `type` is `expected`; false when it cannot be read.
bool has_text_attribute(PyTypeObject* type, const char* attribute, std::string_view expected);

inline PyTypeObject* record_type(RecordId id) noexcept {
    return g_registered.records[static_cast<std::size_t>(id)];
}

inline PyTypeObject* enum_type(EnumId id) noexcept {
    return g_registered.enums[static_cast<std::size_t>(id)];
}

}  // namespace qirex::factory
