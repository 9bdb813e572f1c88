"""PyPy: the attributes of the module's classes that are Python code the JIT compiles into the
caller: the record fields that are read in Python, and the enumeration slots.

Each call of a C slot or getter is a call out of the JIT, and every object a C getter makes needs
its interpreter twin. The code here reads what a class's instances store through READONLY member
descriptors, which the interpreter reads itself, and hands everything unusual to the C slot or the
C field descriptor it stands for, which answers as it always did. The member descriptors leave the
class dict; the C descriptors and slots keep every refusal and message.

The module runs this source once, in a namespace of its own, and calls date_field, text_field,
getset_field and enum_slots as it makes each class's attributes.
"""

from datetime import datetime as _datetime
from datetime import timezone as _timezone

_utc = _timezone.utc
_INT64_MIN = -9223372036854775808
_INT64_MAX = 9223372036854775807

# What was taken out of a class dict, by (class, name), for the life of the process: a class
# whose attributes are made a second time (after a failed attempt, or by a second thread) finds
# what the first attempt took here, the C slots among them, which by then the Python ones
# replace in the class dict.
_taken = {}


def _take(cls, name, remove):
    """The attribute `name` from the class dict of `cls` (removed from it when `remove`)."""
    key = (cls, name)
    if key not in _taken:
        _taken[key] = cls.__dict__[name]
        if remove:
            delattr(cls, name)
    return _taken[key]


# ---- Record fields.
#
# A text or date field builds its value here from the record's stored parts (the year, the month
# and day, and the clock of a date; the bytes object of a text): a datetime from the fields, a str
# decoded from the bytes. Whatever it cannot build as the C getter would (a zeroed record, a year
# outside 1..9999, a leap second, a text read for the first time) it reads through the C field
# descriptor. An enumeration field is read through its getset descriptor, whose C getter makes the
# instance (only C can make one that holds its value out of reach of Python code).


def _described(field):
    described = getattr(field, "_described", None)
    if described is None:
        raise TypeError("field descriptor is not bound to a field")
    return described


class field_descriptor:  # noqa: N801 - the name Python shows, as for getset_descriptor
    """A read-only field of a record class, with the field's docstring.

    Reads of an instance of its own record class go to the reader; everything else (a read of
    another object, assignment, deletion, repr) goes to the C field descriptor it wraps.
    """

    __slots__ = ("_described", "_owner", "_read")
    __module__ = "builtins"

    def __new__(cls, *args, **kwargs):
        raise TypeError("No constructor defined for field_descriptor")

    def __init_subclass__(cls, **kwargs):
        raise TypeError("type 'field_descriptor' is not an acceptable base type")

    def __get__(self, instance, owner=None):
        if instance is None:
            return self
        if type(instance) is getattr(self, "_owner", None):
            return self._read(instance)
        return _described(self).__get__(instance, owner)

    def __set__(self, instance, value):
        _described(self).__set__(instance, value)

    def __delete__(self, instance):
        _described(self).__delete__(instance)

    def __repr__(self):
        return repr(_described(self))

    def __setattr__(self, name, value):
        raise AttributeError(f"'field_descriptor' object has no attribute '{name}'")

    def __delattr__(self, name):
        raise AttributeError(f"'field_descriptor' object has no attribute '{name}'")

    @property
    def __doc__(self):
        described = getattr(self, "_described", None)
        return None if described is None else described.__doc__

    @property
    def __name__(self):
        described = getattr(self, "_described", None)
        return None if described is None else described.__name__


def _new_field(described, owner, read):
    field = object.__new__(field_descriptor)
    object.__setattr__(field, "_described", described)
    object.__setattr__(field, "_owner", owner)
    object.__setattr__(field, "_read", read)
    return field


def date_field(described, owner, year_name, month_day_name, clock_name):
    """The descriptor of a date field: `described` is its C field descriptor, the names those of
    the members of its parts in the class dict.

    A date in 1..9999 without a leap second is built here (the month is the low byte of month_day,
    the second of the day the low half of the clock and the nanosecond its high half); anything
    else is read by the C descriptor.
    """
    year = _take(owner, year_name, True)
    month_day = _take(owner, month_day_name, True)
    clock = _take(owner, clock_name, True)

    def read(record):
        y = year.__get__(record)
        if 0 < y < 10000:
            c = clock.__get__(record)
            if c < 1000000000 << 32:
                md = month_day.__get__(record)
                second = c & 0xFFFFFFFF
                return _datetime(
                    y,
                    md & 0xFF,
                    md >> 8,
                    second // 3600,
                    second // 60 % 60,
                    second % 60,
                    (c >> 32) // 1000,
                    _utc,
                )
        return described.__get__(record)

    return _new_field(described, owner, read)


def text_field(described, owner, bytes_name):
    """The descriptor of a text field: the str decoded from the record's bytes object, which the C
    descriptor makes on the first read."""
    text_bytes = _take(owner, bytes_name, True)

    def read(record):
        text = text_bytes.__get__(record)
        if text is not None:
            return text.decode()
        return described.__get__(record)

    return _new_field(described, owner, read)


def getset_field(described, owner, name):
    """The descriptor of an enumeration field: it calls the field's getset descriptor, taken from
    the class dict here, in Python, before the field descriptor replaces it there. On PyPy 7.3.11
    a getset descriptor handed to C crashes the process, so C never touches it."""
    getset = _take(owner, name, False)

    def read(record):
        return getset.__get__(record)

    return _new_field(described, owner, read)


# ---- Enumeration slots.
#
# ==, !=, int() and repr() answer an instance of the class with an int, a bool, an int subclass (by
# its value as an int, never through an override) or a member of the class. Anything else (another
# self, an operand with __index__, an int beyond 64 bits) goes to the C slot; so does repr() of a
# value outside the class, which only a tampered instance holds. The functions take the C slots'
# names, docstrings and signatures.


def _own_value(number):
    """An int subclass instance's own value: on PyPy int.__index__, int.__int__ and int.__pos__
    call a subclass's overrides, int.__add__ does not."""
    return int.__add__(number, 0)


def enum_slots(cls, value_name, reprs):
    """The class's __eq__, __ne__, __int__ and __repr__, in that order.

    `value_name` names the READONLY member of the instance's value in the class dict, which it
    leaves; `reprs` holds the repr of each value, in value order.
    """
    stored = _take(cls, value_name, True)
    c_eq = _take(cls, "__eq__", False)
    c_ne = _take(cls, "__ne__", False)
    c_int = _take(cls, "__int__", False)
    c_repr = _take(cls, "__repr__", False)
    count = len(reprs)

    def __eq__(self, value, /):  # noqa: N807 - named as the slot it stands for
        if type(self) is cls:
            kind = type(value)
            if kind is cls:
                return stored.__get__(self) == stored.__get__(value)
            if kind is int or issubclass(kind, int):
                number = value if kind is int else _own_value(value)
                if _INT64_MIN <= number <= _INT64_MAX:
                    return stored.__get__(self) == number
                return NotImplemented
        return c_eq(self, value)

    def __ne__(self, value, /):  # noqa: N807
        if type(self) is cls:
            kind = type(value)
            if kind is cls:
                return stored.__get__(self) != stored.__get__(value)
            if kind is int or issubclass(kind, int):
                number = value if kind is int else _own_value(value)
                if _INT64_MIN <= number <= _INT64_MAX:
                    return stored.__get__(self) != number
                return NotImplemented
        return c_ne(self, value)

    def __int__(self, /):  # noqa: N807
        if type(self) is cls:
            return stored.__get__(self)
        return c_int(self)

    def __repr__(self, /):  # noqa: N807
        if type(self) is cls:
            v = stored.__get__(self)
            if v < count:
                return reprs[v]
        return c_repr(self)

    made = (__eq__, __ne__, __int__, __repr__)
    for function, c_slot in zip(made, (c_eq, c_ne, c_int, c_repr)):
        function.__qualname__ = cls.__name__ + "." + function.__name__
        function.__doc__ = c_slot.__doc__
        # inspect reads a C slot's signature from its __text_signature__: where it has one, the
        # function's own parameters are the slot's; where it has none, as on PyPy 7.3, a value
        # that inspect refuses makes help() show "(...)" for both.
        if getattr(c_slot, "__text_signature__", None) is None:
            function.__signature__ = c_slot
    return made
