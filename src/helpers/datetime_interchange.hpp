// The two conversions between Python's datetime.datetime and UtcDateTime. Only UTC crosses: an
// aware datetime in another zone is refused, never converted, and results always carry the
// interpreter's datetime.timezone.utc object. Call with the interpreter lock held.
#pragma once

#include "core/calendar.hpp"
#include "module_error.hpp"

namespace qirex {
// Converts an argument; errors are to be passed through for_argument by the caller.
Result<UtcDateTime> from_py_datetime(PyObject* object);
// A new datetime.datetime in UTC (tzinfo is datetime.timezone.utc).
PyResult to_py_datetime(const UtcDateTime& t);
}  // namespace qirex
