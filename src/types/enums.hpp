// The seven enumeration classes: members as class attributes, repr from constant texts, int(),
// equality with members of the same class and with integers, no hash, no ordering.
#pragma once

#include "module_error.hpp"
#include "types/enum_tables.hpp"

namespace qirex {

// The class object of an enumeration (borrowed, process lifetime), created on first use; for
// registration.
Result<PyObject*> enum_class_object(EnumId id);

// A new instance of the class holding `value`: equal to the member of that value, not identical
// to it. Precondition: value < member_count(id).
PyResult make_enum_instance(EnumId id, enum_value_t value);

}  // namespace qirex
