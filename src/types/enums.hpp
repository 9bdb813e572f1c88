// The seven enumeration classes: members as class attributes, repr from constant texts, int(),
// equality with members of the same class and with integers, no hash, no ordering.
#pragma once

#include "module_error.hpp"
#include "types/enum_tables.hpp"

namespace qirex {

// An instance of an enumeration class.
struct EnumObject {
    PyObject ob_base;    // PyObject_HEAD
    enum_value_t value;  // < member count of the class; fixed at creation
};

// The class object of an enumeration (borrowed, process lifetime), created on first use; for
// registration.
Result<PyObject*> enum_class_object(EnumId id);

// A new instance of the class holding `value`: equal to the member of that value, not identical
// to it. Precondition: value < member_count(id).
PyResult make_enum_instance(EnumId id, enum_value_t value);

// The same for a class object of enumeration `id` that the caller holds (qirex_factory makes
// instances of the classes the imported qirex registered). Precondition: `type` is that class and
// value < member_count(id).
PyResult make_enum_instance_of(PyTypeObject* type, enum_value_t value);

}  // namespace qirex
