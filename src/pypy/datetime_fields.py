"""PyPy: the seven fields of a datetime.datetime, read in one call of a function the JIT compiles.

On PyPy each datetime accessor of the C API is an exported call of its own (one call of this
function costs about half of the seven), and for a subclass whose property raises, the accessor
aborts the process. So the module reads a datetime's fields here, as attributes: for an instance
of a subclass that overrides them, what the overriding attributes give.

The module runs this source once, in a namespace of its own, and calls read_fields.
"""


def read_fields(d):
    """The seven fields packed into one int when each is an int that fits its bits (always, for a
    datetime that does not override them), else the tuple of the seven.

    The packing is the core's (src/core/packed_datetime.hpp): year << 47, month << 43, day << 38,
    hour << 33, minute << 27, second << 21, and the microsecond in the low 21 bits, so that the
    values up to 1999999 that stand for a leap second fit too. Only exact ints are compared, so no
    comparison of an overriding value runs; whatever reading an attribute raises is the error.
    """
    fields = (d.year, d.month, d.day, d.hour, d.minute, d.second, d.microsecond)
    year, month, day, hour, minute, second, microsecond = fields
    if (
        type(year) is int
        and type(month) is int
        and type(day) is int
        and type(hour) is int
        and type(minute) is int
        and type(second) is int
        and type(microsecond) is int
        and 0 <= year < 16384
        and 0 <= month < 16
        and 0 <= day < 32
        and 0 <= hour < 32
        and 0 <= minute < 64
        and 0 <= second < 64
        and 0 <= microsecond < 2097152
    ):
        return (
            year << 47
            | month << 43
            | day << 38
            | hour << 33
            | minute << 27
            | second << 21
            | microsecond
        )
    return fields
