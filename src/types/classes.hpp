// The eleven classes of the module as registration sees them: each getter returns the class
// object (borrowed, process lifetime), creating it on first use.
#pragma once

#include "types/enums.hpp"
#include "types/records.hpp"

namespace qirex {

template <EnumId E>
Result<PyObject*> class_object() {
    return enum_class_object(E);
}

template <RecordId R>
Result<PyObject*> class_object() {
    return record_class_object(R);
}

}  // namespace qirex
