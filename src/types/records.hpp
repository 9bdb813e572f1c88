// The four record classes: the native layout of their instances, shared with the test-support
// module, which fills instances of the classes that qirex registers; qirex itself never creates
// a record. Their fields are data in record_tables.hpp.
#pragma once

#include <type_traits>

#include "module_error.hpp"
#include "python.hpp"
#include "types/record_tables.hpp"

namespace qirex {

// An instance of a record class. Every field is set when the instance is made and never changes.
template <class Fields>
struct RecordObject {
    PyObject ob_base;  // PyObject_HEAD
    Fields fields;
};

// The fields struct a record's table describes.
template <const auto& Table>
using FieldsOf = typename std::remove_cvref_t<decltype(Table)>::Fields;

// Both modules cast between PyObject* and RecordObject*: the header must come first, at offset 0.
#define QIREX_RECORD_LAYOUT(Name)                                                    \
    static_assert(std::is_standard_layout_v<RecordObject<FieldsOf<k##Name##Table>>>, \
                  "the object header must stay at offset 0");
QIREX_RECORDS(QIREX_RECORD_LAYOUT)
#undef QIREX_RECORD_LAYOUT

// The class object of a record class (borrowed, process lifetime), created on first use; for
// registration.
Result<PyObject*> record_class_object(RecordId id);

}  // namespace qirex
