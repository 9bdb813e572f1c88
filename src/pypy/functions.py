"""PyPy: qirex's seven module functions as built-ins of PyPy's own kind, whose bodies are Python
that the JIT compiles into the caller.

On PyPy every call of a C function pays cpyext's crossing, and every object that crosses needs its
twin: a str handed in, a datetime handed out. Here the common case (the exact types, given by
position, well formed) never crosses: the text or the fields go to the module's C++ core through
cffi, whose calls the JIT compiles into direct machine calls, and the result is built here. Every
other call goes, with the same arguments, to the module's C function, which decides everything as
it always did: keywords, wrong counts or types, subclasses, a text that does not parse, a leap
second, a value out of range, a clock before 1970. So every result, exception, message, cause,
warning and traceback is the C function's own.

Three rules keep a wrapper indistinguishable from its C function:
- it takes *args and **kwargs and takes the fast path only when there are no keywords and exactly
  its parameters' number of positional arguments: a Python signature would let PyPy bind the
  arguments, with PyPy's wording in its errors;
- its frame, and those of the helpers it calls, are hidden (__pypy__.hidden_applevel), so that
  tracebacks, sys.settrace and the place a warning is reported at see the caller, as for a C
  function;
- it calls the C function outside any except block, so that the C function's exception gains no
  __context__;
- it hands the C function no argument that PyPy 3.11 cannot hand to C: one whose type's metaclass
  makes reading __name__ or __qualname__ raise (src/pypy/arguments.py).

PyPy releases the interpreter lock around each cffi call. The core touches no Python state, and
nothing shared is written during a call: results come back in the return value, and the writer
fills a buffer that its caller holds alone.

The module runs this source once, at import, in a namespace of its own, and calls install(), then
rebinds its function names to the wrappers; nothing of this is left on the module itself.
"""

import __pypy__
import _cffi_backend

_INT64_MIN = -9223372036854775808
_INT64_MAX = 9223372036854775807

# The writer's buffers not in use, each with its address. A call of date_to_str takes one for its
# own use (list.pop and list.append are atomic), so that no other thread, nor a signal handler that
# runs inside the call, writes into it meanwhile.
_buffers = []


def install(c_functions, addresses, datetimes, truncation, arguments):
    """Binds the module's C functions (name -> function), the core's flat functions (name ->
    address, as in src/core/flat_api.hpp), what src/pypy/datetimes.py's install() gave, the
    core's truncate_to_day range (packed fields "lowest" and "highest", and the number of low bits
    that hold the "time_of_day"; src/core/flat_api.hpp) and src/pypy/arguments.py's namespace;
    returns name -> wrapper, each a built-in with its C function's name, docstring and
    signature."""
    global _c_safe_float, _c_truncate_to_day, _c_str_to_date, _c_date_to_str, _c_ms_to_date
    global _c_now_date, _c_now_ms, _read_fields, _buffer_type, _int64, _from_packed
    global _parse, _format, _from_unix_millis, _now, _now_millis
    global _truncatable_lowest, _truncatable_highest, _from_packed_checked, _datetime, _utc
    global _all_cross, _crossing

    _c_safe_float = c_functions["safe_float"]
    _c_truncate_to_day = c_functions["truncate_to_day"]
    _c_str_to_date = c_functions["str_to_date"]
    _c_date_to_str = c_functions["date_to_str"]
    _c_ms_to_date = c_functions["ms_to_date"]
    _c_now_date = c_functions["now_date"]
    _c_now_ms = c_functions["now_ms"]
    _read_fields = datetimes["read_fields"]
    _from_packed = datetimes["from_packed"]
    _from_packed_checked = datetimes["from_packed_checked"]
    _datetime = datetimes["datetime"]
    _utc = datetimes["utc"]
    _all_cross = arguments["all_cross"]
    _crossing = arguments["crossing"]
    # An int made by C is a long object on PyPy, whose comparisons the JIT does not fold.
    _truncatable_lowest = int(str(truncation["lowest"]))
    _truncatable_highest = int(str(truncation["highest"]))
    if truncation["time_of_day"] != 38:  # the shift truncate_to_day clears with, as a literal
        raise ImportError("qirex: the core's packed layout is not the one its PyPy glue reads")

    # The core takes and gives signed integers where it can (src/core/flat_api.hpp says why).
    _int64 = int64 = _cffi_backend.new_primitive_type("int64_t")
    size = _cffi_backend.new_primitive_type("size_t")
    char_pointer = _cffi_backend.new_pointer_type(_cffi_backend.new_primitive_type("char"))
    _buffer_type = _cffi_backend.new_array_type(char_pointer, 32)  # the longest text written

    def flat(name, result, *parameters):
        kind = _cffi_backend.new_function_type(parameters, result, 0, _cffi_backend.FFI_DEFAULT_ABI)
        return _cffi_backend.cast(kind, addresses[name])

    _parse = flat("parse", int64, char_pointer, size)
    _format = flat("format", int64, int64, int64)
    _from_unix_millis = flat("from_unix_millis", int64, int64)
    _now = flat("now", int64)
    _now_millis = flat("now_millis", int64)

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


@__pypy__.hidden_applevel
def _new_buffer():
    """A writer's buffer and its address."""
    buffer = _cffi_backend.newp(_buffer_type, None)  # raw memory: its address never changes
    return buffer, int(_cffi_backend.cast(_int64, buffer))


@__pypy__.hidden_applevel
def safe_float(*args, **kwargs):
    # Its work is the C function's whole job: its conversions, then its refusal.
    if not _all_cross(args, kwargs):
        args, kwargs = _crossing(args, kwargs)
    return _c_safe_float(*args, **kwargs)


@__pypy__.hidden_applevel
def truncate_to_day(*args, **kwargs):
    if not kwargs and len(args) == 1:
        date = args[0]
        if type(date) is _datetime and date.tzinfo is _utc:
            fields = _read_fields(date)
            if (
                type(fields) is int
                and _truncatable_lowest <= fields <= _truncatable_highest
                and _is_time_of_day(fields)
            ):
                # Within the core's range: midnight of its own date, which datetime's constructor
                # checks (a datetime rebuilt from a pickled state may hold a day its month lacks).
                try:
                    # The time of day cleared by literal shifts: PyPy 3.11's JIT turns a shift by a
                    # global, or an `&` with a 38-bit mask, into a path some 100 ns slower.
                    midnight = _from_packed_checked(fields >> 38 << 38)
                except ValueError:
                    midnight = None
                if midnight is not None:
                    return midnight
    if not _all_cross(args, kwargs):
        args, kwargs = _crossing(args, kwargs)
    return _c_truncate_to_day(*args, **kwargs)


@__pypy__.hidden_applevel
def _is_time_of_day(fields):
    """Whether packed fields hold a time of day that datetime's constructor accepts (a datetime
    rebuilt from a pickled state may hold others, which the C function refuses)."""
    return (
        fields >> 33 & 0x1F < 24
        and fields >> 27 & 0x3F < 60
        and fields >> 21 & 0x3F < 60
        and fields & 0x1FFFFF < 1000000
    )


@__pypy__.hidden_applevel
def str_to_date(*args, **kwargs):
    if not kwargs and len(args) == 1:
        s = args[0]
        if type(s) is str:
            try:
                text = s.encode()
            except UnicodeEncodeError:  # a lone surrogate: the C function raises its own error
                text = None
            if text is not None:
                fields = _parse(text, len(text))
                if fields >= 0:
                    return _from_packed(fields)
    if not _all_cross(args, kwargs):
        args, kwargs = _crossing(args, kwargs)
    return _c_str_to_date(*args, **kwargs)


@__pypy__.hidden_applevel
def date_to_str(*args, **kwargs):
    if not kwargs and len(args) == 1:
        d = args[0]
        if type(d) is _datetime and d.tzinfo is _utc:
            fields = _read_fields(d)
            if type(fields) is int:
                try:  # a buffer for this call alone until it is given back
                    taken = _buffers.pop()
                except IndexError:
                    taken = _new_buffer()
                buffer, address = taken
                size = _format(fields, address)
                text = _cffi_backend.unpack(buffer, size).decode() if size else None
                _buffers.append(taken)
                if text is not None:
                    return text
    if not _all_cross(args, kwargs):
        args, kwargs = _crossing(args, kwargs)
    return _c_date_to_str(*args, **kwargs)


@__pypy__.hidden_applevel
def ms_to_date(*args, **kwargs):
    if not kwargs and len(args) == 1:
        ts = args[0]
        # Only ints that fit the core's int64: cffi's own refusal of the others has other words.
        if type(ts) is int and _INT64_MIN <= ts <= _INT64_MAX:
            fields = _from_unix_millis(ts)
            if fields >= 0:
                return _from_packed(fields)
    if not _all_cross(args, kwargs):
        args, kwargs = _crossing(args, kwargs)
    return _c_ms_to_date(*args, **kwargs)


@__pypy__.hidden_applevel
def now_date(*args, **kwargs):
    if not kwargs and not args:
        fields = _now()
        if fields >= 0:
            return _from_packed(fields)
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
