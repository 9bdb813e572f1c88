"""PyPy: qirex_factory.read, the reader of a record source, as Python that the JIT compiles into
the strategy's loop.

A record source is an engine's C function that fills a buffer with records of one kind (the
header's structs). The reader calls it through cffi, which releases the interpreter lock around
the call, and hands the filled structs, again through cffi, to one C function that checks every
field of the whole batch and turns each record into words (the C side's record_words.hpp: one
8-byte word a field, two for a text, a date packed as the core packs it). Each step of the
iteration then makes one record from its words with the builder of makers.py. So no Python
object crosses cpyext per record; the few cpyext calls left are one per read (the source taken
out of its capsule) and those that raise an error.

A generator: Python refuses a second thread's next() while the first one runs (ValueError
"generator already executing"), and so it refuses it while fill runs without the lock. The texts
of a batch, which the engine owns until its next fill, are copied by the builders before the
generator reaches the next fill.

qirex_factory's module runs this source once, at import, in a namespace of its own, and calls
install(); `read` then becomes qirex_factory._native.read.
"""

import __pypy__
import _cffi_backend

_FILL_FAILED = -1

# Set by install(): the cpyext calls (one per read, and the rare ones that raise an error), the C
# checks of a batch as a cffi function, the cffi types, and per record kind its builder, its words
# a record and its bytes a struct.
_open = _fill_error = _record_error = _check = None
_fill_type = _void_pointer = _char_array = _int64_array = _double_pointer = _intptr = None
_kinds = ()


def install(kinds, calls, check):
    """Readies the reader:

    - kinds: per record kind, in registration order, (build, words, size): makers.py's builder,
      `build(words, reals, base)`, the record's words and the bytes of its struct;
    - calls: the C functions it calls through cpyext, (open_source, fill_error, record_error):
      `open_source(source, batch)` checks and takes the source, giving (kind, state, fill), the
      last two addresses; `fill_error(count, capacity, position, data, size)` and
      `record_error(kind, address, position)` raise the error of a fill that broke its contract
      or failed, and of a record refused;
    - check: the address of `int64_t check(int64_t kind, const void *records, int64_t count,
      int64_t *words)`, which checks a batch and stores its words, returning how many records
      from the first passed.

    Returns read.
    """
    global _open, _fill_error, _record_error, _check, _kinds
    global _fill_type, _void_pointer, _char_array, _int64_array, _double_pointer, _intptr
    int64 = _cffi_backend.new_primitive_type("int64_t")
    _intptr = _cffi_backend.new_primitive_type("intptr_t")
    _void_pointer = _cffi_backend.new_pointer_type(_cffi_backend.new_void_type())
    _int64_array = _cffi_backend.new_array_type(_cffi_backend.new_pointer_type(int64), None)
    _char_array = _cffi_backend.new_array_type(
        _cffi_backend.new_pointer_type(_cffi_backend.new_primitive_type("char")), None
    )
    _double_pointer = _cffi_backend.new_pointer_type(_cffi_backend.new_primitive_type("double"))
    # int64_t fill(void *state, void *records, int64_t capacity, QirexText *error)
    _fill_type = _cffi_backend.new_function_type(
        (_void_pointer, _void_pointer, int64, _void_pointer), int64, False
    )
    check_type = _cffi_backend.new_function_type(
        (int64, _void_pointer, int64, _void_pointer), int64, False
    )
    _check = _cffi_backend.cast(check_type, check)
    _open, _fill_error, _record_error = calls
    _kinds = tuple(kinds)
    return read


@__pypy__.hidden_applevel
def read(source, batch):
    """An iterator of the records of `source`, read `batch` at a time."""
    kind, state, fill = _open(source, batch)
    fill = _cffi_backend.cast(_fill_type, fill)
    return _records(source, kind, fill, _cffi_backend.cast(_void_pointer, state), batch)


@__pypy__.hidden_applevel  # its frame is hidden, as the C iterator of CPython has none
def _records(source, kind, fill, state, capacity):
    # `source` is held here until the read ends: the capsule, whose destructor releases the
    # engine's state, lives at least as long.
    build, width, size = _kinds[kind]
    records = _cffi_backend.newp(_char_array, capacity * size)
    words = _cffi_backend.newp(_int64_array, capacity * width)
    reals = _cffi_backend.cast(_double_pointer, words)
    message = _cffi_backend.newp(_int64_array, 2)  # the QirexText of a failure: data, size
    position = 0
    while True:
        message[0] = 0
        message[1] = 0
        count = fill(state, records, capacity, message)
        if count <= 0 or count > capacity:
            if count == 0:
                return
            _fill_error(count, capacity, position, message[0], message[1])
        passed = _check(kind, records, count, words)
        for base in range(0, passed * width, width):
            yield build(words, reals, base)
        if passed < count:
            address = int(_cffi_backend.cast(_intptr, records)) + passed * size
            _record_error(kind, address, position + passed)
        position += count
