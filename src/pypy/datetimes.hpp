// PyPy: the side of the datetime conversions (helpers/datetime_interchange.hpp) that goes through
// the Python of src/pypy/datetimes.py. PyPy fills the struct of an exact datetime.datetime only
// (a subclass instance shows no tzinfo), each field accessor is a crossing of its own, and its
// PyErr_WarnEx imports `warnings` on every call; so the fields are read as attributes by one
// JIT-compiled call, and the leap-second warning goes through warnings.warn, taken once. The same
// Python makes and reads the datetimes of the module functions' wrappers, the record classes and
// qirex_factory's makers.
#pragma once

#include <optional>

#include "core/calendar.hpp"
#include "core/datetime_fields.hpp"
#include "module_error.hpp"

namespace qirex::pypy {

// Runs src/pypy/datetimes.py in a module of its own, installed with the core's packed layout,
// and takes warnings.warn; done once by the datetime conversions' set-up, the lock held. A
// failure leaves nothing taken, and the next set-up tries again.
Status set_up_datetimes();

// The fields of a datetime.datetime or subclass instance, read as its attributes by
// datetimes.py's read_fields: packed when each is an int that fits, else each checked as a
// field value (an int by its own value; anything else the TypeError naming the field).
Result<DatetimeFields> read_fields(PyObject* object);

// The instant of an exact datetime in the UTC object `utc` whose fields are ordinary: every
// datetime the constructor makes in UTC. Empty for any other, which the general checks read
// again, so that they and their errors stay in one place (reading an exact datetime's attributes
// has no side effects); the field reader's error when it raised.
std::optional<Result<UtcDateTime>> read_ordinary_utc(PyObject* object, PyObject* utc);

// The tzinfo attribute of a subclass instance (a new reference; None when naive).
PyResult subclass_tzinfo(PyObject* object);

// Issues the leap-second warning `text` as PyErr_WarnEx would (a UserWarning, stack level 0),
// through warnings.warn: 0, or -1 with the warning's exception pending.
int warn_leap_second(const char* text);

// What datetimes.py's install() gave (a dict: the Python that makes and reads datetimes for the
// module functions, the record classes and qirex_factory's makers), and its read_fields; both
// borrowed, for the process's lifetime. The datetime C API is set up first if it is not yet.
Result<PyObject*> datetime_names();
Result<PyObject*> datetime_field_reader();

// The instant of a datetime argument whose fields the glue (src/pypy/functions.py) read itself:
// `entries`, a tuple of seven in the order of datetime's constructor, each the value when it is an
// int and the type of the value when it is not (what the messages name), checked as the field
// reader's values are. Errors are to be passed through for_argument by the caller.
Result<UtcDateTime> instant_of_field_entries(PyObject* entries);

}  // namespace qirex::pypy
