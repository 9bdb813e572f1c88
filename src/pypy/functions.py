"""PyPy: qirex's seven module functions as built-ins of PyPy's own kind, whose bodies are Python
that the JIT compiles into the caller.

On PyPy every call of a C function pays cpyext's crossing, and every object that crosses needs its
twin: a str handed in, a datetime handed out. A datetime's twin is worse than slow: PyPy fills it by
running Python code, and a signal handler that raises there aborts the process. So no datetime
crosses into or out of C on any path here. The common case (the exact types, given by position,
well formed) crosses nothing: the text or the fields go to the module's C++ core through cffi,
whose calls the JIT compiles into direct machine calls, and the result is built here. Every other
call takes the same steps in the same order as the module's C function, and the rules stay where
the C function has them: the core's flat functions (src/core/flat_api.hpp) decide every result and
failure, and answer with the fields of a datetime or a failure's code, whose exception class and
text the module hands over at install; C helpers of the module bind the arguments (given their
positions, not their values), convert arguments that are no datetime, and raise the argument
errors, each as its C function does. Python reads the arguments' attributes and builds the
datetimes (src/pypy/datetimes.py) and the exceptions. The differential tests hold every outcome
to the C function's: result, exception, message, cause, context, warning and traceback.

Three rules keep a wrapper indistinguishable from its C function:
- it takes *args and **kwargs and takes the fast path only when there are no keywords and exactly
  its parameters' number of positional arguments: a Python signature would let PyPy bind the
  arguments, with PyPy's wording in its errors;
- its frame, and those of the helpers it calls, are hidden (__pypy__.hidden_applevel), so that
  tracebacks, sys.settrace and the place a warning is reported at see the caller, as for a C
  function;
- it raises outside any except block, so that an exception gains no __context__ the C function's
  would not have;
- it hands C no argument that PyPy 3.11 cannot hand to C: one whose type's metaclass makes reading
  __name__ or __qualname__ raise (src/pypy/arguments.py).

PyPy releases the interpreter lock around each cffi call. The core touches no Python state, and
nothing shared is written during a call: results come back in the return value, and the writer
and the fields forms fill buffers that their caller holds alone.

The module runs this source once, at import, in a namespace of its own, and calls install(), then
rebinds its function names to the wrappers; nothing of this is left on the module itself.
"""

from math import fabs as _float_value
from operator import index as _index

import __pypy__
import _cffi_backend

_INT64_MIN = -9223372036854775808
_INT64_MAX = 9223372036854775807
# What the flat functions answer besides their results (src/core/flat_api.hpp).
_NOT_PACKED = -1
_FIELDS = 0
_LEAP_FIELDS = 1
_CLOCK_UNUSABLE = 2

# The writer's buffers not in use, each with its address. A call of date_to_str takes one for its
# own use (list.pop and list.append are atomic), so that no other thread, nor a signal handler that
# runs inside the call, writes into it meanwhile.
_buffers = []


def install(native, datetimes, arguments):
    """Binds what the module's C++ hands over (`native`, src/pypy/functions.cpp): its C functions
    ("functions": name -> function), the core's flat functions ("addresses": name -> address, as
    in src/core/flat_api.hpp), its C helpers and datetime field reader ("helpers": name ->
    function) and the failures ("failures": flat code -> (exception class, text)); and what the
    install() of src/pypy/datetimes.py and of src/pypy/arguments.py gave. Returns name ->
    wrapper, each a built-in with its C function's name, docstring and signature."""
    global _c_safe_float, _c_truncate_to_day, _c_str_to_date, _c_date_to_str, _c_ms_to_date
    global _c_now_date, _c_now_ms, _failures
    global _datetime, _utc, _refused, _from_packed, _from_fields
    global _all_cross, _crossing, _crossing_type

    c_functions, addresses, helpers = native["functions"], native["addresses"], native["helpers"]
    failures = native["failures"]
    # All seven stay reachable here (the tests compare each wrapper with its C function); only
    # three are called, where no datetime crosses.
    _c_safe_float = c_functions["safe_float"]
    _c_truncate_to_day = c_functions["truncate_to_day"]
    _c_str_to_date = c_functions["str_to_date"]
    _c_date_to_str = c_functions["date_to_str"]
    _c_ms_to_date = c_functions["ms_to_date"]
    _c_now_date = c_functions["now_date"]
    _c_now_ms = c_functions["now_ms"]
    _failures = failures

    _datetime = datetimes["datetime"]
    _utc = datetimes["utc"]
    _refused = datetimes["crossing_refused"]
    _from_packed = datetimes["from_packed"]
    _from_fields = datetimes["from_fields"]
    _all_cross = arguments["all_cross"]
    _crossing = arguments["crossing"]
    _crossing_type = arguments["crossing_type"]

    _install_helpers(helpers)
    _install_flat(addresses)

    wrappers = {}
    for function in (
        safe_float,
        truncate_to_day,
        str_to_date,
        date_to_str,
        ms_to_date,
        now_date,
        now_ms,
    ):
        c_function = c_functions[function.__name__]
        # A built-in's name and docstring are fixed once it is made.
        function.__qualname__ = c_function.__qualname__
        function.__module__ = c_function.__module__
        function.__doc__ = c_function.__doc__
        wrapper = __pypy__.builtinify(function)
        wrapper.__text_signature__ = c_function.__text_signature__
        wrappers[function.__name__] = wrapper
    return wrappers


def _install_helpers(helpers):
    global _read_fields, _bind_safe_float, _bind_truncate_to_day, _bind_str_to_date
    global _bind_date_to_str, _bind_ms_to_date, _argument_error, _conversion_error, _to_int64
    global _to_double, _check_utc, _instant_of_fields, _general_failure, _clock_fault

    _read_fields = helpers["read_fields"]
    _bind_safe_float = helpers["bind_safe_float"]
    _bind_truncate_to_day = helpers["bind_truncate_to_day"]
    _bind_str_to_date = helpers["bind_str_to_date"]
    _bind_date_to_str = helpers["bind_date_to_str"]
    _bind_ms_to_date = helpers["bind_ms_to_date"]
    _argument_error = helpers["argument_error"]
    _conversion_error = helpers["conversion_error"]
    _to_int64 = helpers["to_int64"]
    _to_double = helpers["to_double"]
    _check_utc = helpers["check_utc"]
    _instant_of_fields = helpers["instant_of_fields"]
    _general_failure = helpers["general_failure"]
    _clock_fault = helpers["clock_fault"]


def _install_flat(addresses):
    global _int64, _buffer_type, _fields_type, _parse, _parse_fields, _format, _from_unix_millis
    global _from_unix_millis_fields, _truncate_to_day, _now, _now_fields, _now_millis
    global _backtrace_enabled

    # The core takes and gives signed integers where it can (src/core/flat_api.hpp says why).
    _int64 = int64 = _cffi_backend.new_primitive_type("int64_t")
    size = _cffi_backend.new_primitive_type("size_t")
    char_pointer = _cffi_backend.new_pointer_type(_cffi_backend.new_primitive_type("char"))
    _buffer_type = _cffi_backend.new_array_type(char_pointer, 32)  # the longest text written
    _fields_type = _cffi_backend.new_array_type(_cffi_backend.new_pointer_type(int64), 7)

    def flat(name, result, *parameters):
        kind = _cffi_backend.new_function_type(parameters, result, 0, _cffi_backend.FFI_DEFAULT_ABI)
        return _cffi_backend.cast(kind, addresses[name])

    _parse = flat("parse", int64, char_pointer, size)
    _parse_fields = flat("parse_fields", int64, char_pointer, size, int64)
    _format = flat("format", int64, int64, int64)
    _from_unix_millis = flat("from_unix_millis", int64, int64)
    _from_unix_millis_fields = flat("from_unix_millis_fields", int64, int64, int64)
    _truncate_to_day = flat("truncate_to_day", int64, int64)
    _now = flat("now", int64)
    _now_fields = flat("now_fields", int64, int64)
    _now_millis = flat("now_millis", int64)
    _backtrace_enabled = flat("backtrace_enabled", int64)


# ---- The steps every path shares.


@__pypy__.hidden_applevel
def _bound(binder, args, kwargs):
    """The arguments bound to the parameters, in parameter order, as the C function binds them,
    or its binding error: the C binder gets each argument's position in place of its value."""
    # Loops, not comprehensions: a comprehension's frame would not be hidden.
    values = list(args)
    positions = {}
    for name, value in kwargs.items():
        positions[name] = len(values)
        values.append(value)
    bound = []
    for position in binder(*range(len(args)), **positions):
        bound.append(values[position])
    return bound


@__pypy__.hidden_applevel
def _fail(code):
    """Raises the failure of a flat code: its exception class and text, or, for a helper's own
    failure with the native stack switched on, the C function's error with that stack."""
    kind, text = _failures[code]
    if kind is RuntimeError and _backtrace_enabled():
        _general_failure(code)  # raises
    raise kind(text)


@__pypy__.hidden_applevel
def _built(code, fields_of, *arguments):
    """The datetime of a flat function's answer other than a packed datetime: for kNotPacked, the
    fields that its _fields form `fields_of(*arguments, address)` writes; else the failure."""
    if code == _NOT_PACKED:
        fields = _cffi_backend.newp(_fields_type, None)  # this call's own
        code = fields_of(*arguments, int(_cffi_backend.cast(_int64, fields)))
        if code in (_FIELDS, _LEAP_FIELDS):
            return _from_fields(fields, code == _LEAP_FIELDS)
    _fail(code)


@__pypy__.hidden_applevel
def _converted(parameter, convert, value):
    """convert(value), or its exception through the argument errors of the C function. Only a
    TypeError can gain the argument's prefix there, and only a PanicException is not passed on
    as it is (a fault travelling through Python, which C resumes): every other exception passes
    here untouched, re-raised as it came (a signal handler's, a RecursionError)."""
    error = None
    try:
        value = convert(value)
    except BaseException as exc:  # each is looked at, and re-raised unless C decides
        if not isinstance(exc, TypeError) and type(exc).__name__ != "PanicException":
            raise
        error = exc
    if error is not None:
        _argument_error(parameter, error)  # raises
    return value


@__pypy__.hidden_applevel
def _int64_argument(parameter, value):
    """An argument converted to a signed 64-bit int as the C function converts it. An instance of
    a datetime class gets PyNumber_Index here, where the C conversion would apply it, and the
    conversion of its int in C."""
    if type(value) is int and _INT64_MIN <= value <= _INT64_MAX:
        return value
    if issubclass(type(value), _refused):
        value = _converted(parameter, _index, value)
    return _to_int64(parameter, _crossing_value(value))


@__pypy__.hidden_applevel
def _datetime_argument(parameter, d):
    """A datetime argument's fields, packed as the field reader packs them, after the checks of
    the C function in their order: the type, the zone, then the fields (which a flat function
    checks when they come packed); or its argument error."""
    kind = type(d)
    if kind is not _datetime and not issubclass(kind, _datetime):
        _conversion_error(parameter, _crossing_type(kind), "PyDateTime")  # raises
    tzinfo = _converted(parameter, _tzinfo_of, d)
    if tzinfo is not _utc:
        _check_utc(parameter, _crossing_value(tzinfo))
    fields = _converted(parameter, _read_fields, d)
    if type(fields) is int:
        return fields
    # Each value that is no int as its type, which is all the messages name.
    entries = []
    for value in fields:
        entries.append(
            _crossing_value(value) if issubclass(type(value), int) else _crossing_type(type(value))
        )
    return _instant_of_fields(parameter, tuple(entries))


@__pypy__.hidden_applevel
def _crossing_value(value):
    """value, or its stand-in where it cannot cross into C (src/pypy/arguments.py)."""
    if type(type(value)) is type:
        return value
    (value,), _ = _crossing((value,), {})
    return value


@__pypy__.hidden_applevel
def _tzinfo_of(d):
    return d.tzinfo


@__pypy__.hidden_applevel
def _new_buffer():
    """A writer's buffer and its address."""
    buffer = _cffi_backend.newp(_buffer_type, None)  # raw memory: its address never changes
    return buffer, int(_cffi_backend.cast(_int64, buffer))


@__pypy__.hidden_applevel
def _written(fields):
    """The text of a datetime's packed fields, or the failure of fields that are no datetime's."""
    try:  # a buffer for this call alone until it is given back
        taken = _buffers.pop()
    except IndexError:
        taken = _new_buffer()
    buffer, address = taken
    size = _format(fields, address)
    text = _cffi_backend.unpack(buffer, size).decode() if size > 0 else None
    _buffers.append(taken)
    if text is None:
        _fail(size)
    return text


@__pypy__.hidden_applevel
def _any_refused(args, kwargs):
    """Whether any argument is an instance of a class that must not cross into C."""
    for value in args:
        if issubclass(type(value), _refused):
            return True
    for value in kwargs.values():
        if issubclass(type(value), _refused):
            return True
    return False


# ---- The functions.


@__pypy__.hidden_applevel
def safe_float(*args, **kwargs):
    # Its work is the C function's whole job: its conversions, then its refusal. An instance of a
    # datetime class is converted here, where the C conversion would take it, and stands in for
    # itself by a value of its kind that converts the same.
    if not kwargs and len(args) == 2:
        value, decimals = args
        if not issubclass(type(value), _refused) and not issubclass(type(decimals), _refused):
            if type(type(value)) is not type or type(type(decimals)) is not type:
                value, decimals = _crossing_value(value), _crossing_value(decimals)
            return _c_safe_float(value, decimals)
    else:
        if not _any_refused(args, kwargs):
            if not _all_cross(args, kwargs):
                args, kwargs = _crossing(args, kwargs)
            return _c_safe_float(*args, **kwargs)
        value, decimals = _bound(_bind_safe_float, args, kwargs)
    if issubclass(type(value), _refused):
        _converted("value", _float_value, value)  # PyFloat_AsDouble's rules and errors
        value = 0.0
    elif issubclass(type(decimals), _refused):
        value = _to_double("value", _crossing_value(value))  # before decimals, as C converts them
    if issubclass(type(decimals), _refused):
        decimals = _converted("decimals", _index, decimals)
    return _c_safe_float(_crossing_value(value), _crossing_value(decimals))


@__pypy__.hidden_applevel
def truncate_to_day(*args, **kwargs):
    if not kwargs and len(args) == 1:
        date = args[0]
        if type(date) is _datetime and date.tzinfo is _utc:
            fields = _read_fields(date)
            if type(fields) is int:
                midnight = _truncate_to_day(fields)
                if midnight >= 0:
                    return _from_packed(midnight)
    else:
        (date,) = _bound(_bind_truncate_to_day, args, kwargs)
    midnight = _truncate_to_day(_datetime_argument("date", date))
    if midnight >= 0:
        return _from_packed(midnight)
    _fail(midnight)


@__pypy__.hidden_applevel
def str_to_date(*args, **kwargs):
    if not kwargs and len(args) == 1:
        s = args[0]
    else:
        (s,) = _bound(_bind_str_to_date, args, kwargs)
    kind = type(s)
    if kind is not str and not issubclass(kind, str):
        _conversion_error("s", _crossing_type(kind), "PyString")  # raises
    error = None
    try:
        text = str.encode(s)  # the str's own UTF-8 form, whatever a subclass's encode does
    except UnicodeEncodeError as exc:  # a lone surrogate: the error the C function raises
        error = exc
    if error is not None:
        raise error
    fields = _parse(text, len(text))
    if fields >= 0:
        return _from_packed(fields)
    return _built(fields, _parse_fields, text, len(text))


@__pypy__.hidden_applevel
def date_to_str(*args, **kwargs):
    if not kwargs and len(args) == 1:
        d = args[0]
        if type(d) is _datetime and d.tzinfo is _utc:
            fields = _read_fields(d)
            if type(fields) is int:
                return _written(fields)
    else:
        (d,) = _bound(_bind_date_to_str, args, kwargs)
    return _written(_datetime_argument("d", d))


@__pypy__.hidden_applevel
def ms_to_date(*args, **kwargs):
    if not kwargs and len(args) == 1:
        ts = args[0]
    else:
        (ts,) = _bound(_bind_ms_to_date, args, kwargs)
    millis = _int64_argument("ts", ts)
    fields = _from_unix_millis(millis)
    if fields >= 0:
        return _from_packed(fields)
    return _built(fields, _from_unix_millis_fields, millis)


@__pypy__.hidden_applevel
def now_date(*args, **kwargs):
    if not kwargs and not args:
        fields = _now()
        if fields >= 0:
            return _from_packed(fields)
        reading = _cffi_backend.newp(_fields_type, None)  # this call's own
        if _now_fields(int(_cffi_backend.cast(_int64, reading))) == _CLOCK_UNUSABLE:
            _clock_fault(reading[0], reading[1], reading[2], reading[3])  # raises
        return _from_fields(reading, False)  # beyond the year 9999: the constructor's error
    # The C function refuses any argument before it looks at one.
    if not _all_cross(args, kwargs):
        args, kwargs = _crossing(args, kwargs)
    return _c_now_date(*args, **kwargs)


@__pypy__.hidden_applevel
def now_ms(*args, **kwargs):
    if not kwargs and not args:
        millis = _now_millis()
        if millis >= 0:
            return millis
    if not _all_cross(args, kwargs):
        args, kwargs = _crossing(args, kwargs)
    return _c_now_ms(*args, **kwargs)
