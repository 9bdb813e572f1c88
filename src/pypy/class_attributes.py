"""PyPy: the attributes of the module's classes that are Python code the JIT compiles into the
caller: the record fields that are read in Python, and the enumeration slots.

Each call of a C slot or getter is a call out of the JIT, and every object a C getter makes needs
its interpreter twin. The code here reads what a class's instances store through READONLY member
descriptors, which the interpreter reads itself, and hands everything unusual to the C slot or the
C field descriptor it stands for, which answers as it always did. The member descriptors leave the
class dict; the C descriptors and slots keep every refusal and message.

The module runs this source once, in a namespace of its own, and calls date_field, text_field,
getset_field and enum_slots as it makes each class's attributes. Each class's slots and each
field's reader are copies of the functions below whose globals are a module namespace of their
own, holding what they read (the class, its descriptors): the JIT folds a module's globals into
constants, where a closure's cell or an attribute would stay a load and a check on every call.
"""

import types as _types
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


def _copies(functions, module_name, values):
    """Copies of `functions` whose globals are the namespace of a new module named
    `module_name`: this module's globals, then `values` (each name written once, which is what
    lets the JIT fold it)."""
    namespace = _types.ModuleType(module_name).__dict__
    namespace.update({k: v for k, v in globals().items() if k not in values and k != "__name__"})
    namespace.update(values)
    return tuple(
        _types.FunctionType(f.__code__, namespace, f.__name__, f.__defaults__) for f in functions
    )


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


# What a reader's copy reads, set in the namespace of each copy (here, never read).
_year = _month_day = _clock = _text_bytes = _getset = _c_field = None


def _read_date(record):
    """A date in 1..9999 without a leap second is built here (the month is the low byte of
    month_day, the second of the day the low half of the clock and the nanosecond its high half);
    anything else is read by the C descriptor."""
    year = _year.__get__(record)
    if 0 < year < 10000:
        clock = _clock.__get__(record)
        if clock < 1000000000 << 32:
            month_day = _month_day.__get__(record)
            second = clock & 0xFFFFFFFF
            return _datetime(
                year,
                month_day & 0xFF,
                month_day >> 8,
                second // 3600,
                second // 60 % 60,
                second % 60,
                (clock >> 32) // 1000,
                _utc,
            )
    return _c_field.__get__(record)


def _read_text(record):
    """The str decoded from the record's bytes object, which the C descriptor makes on the first
    read."""
    text = _text_bytes.__get__(record)
    if text is not None:
        return text.decode()
    return _c_field.__get__(record)


def _read_getset(record):
    return _getset.__get__(record)


def _field(reader, described, owner, values):
    field_name = "qirex._class_attributes." + owner.__name__ + "." + described.__name__
    (read,) = _copies((reader,), field_name, dict(values, _c_field=described))
    return _new_field(described, owner, read)


def date_field(described, owner, year_name, month_day_name, clock_name):
    """The descriptor of a date field: `described` is its C field descriptor, the names those of
    the members of its parts in the class dict."""
    parts = {
        "_year": _take(owner, year_name, True),
        "_month_day": _take(owner, month_day_name, True),
        "_clock": _take(owner, clock_name, True),
    }
    return _field(_read_date, described, owner, parts)


def text_field(described, owner, bytes_name):
    """The descriptor of a text field."""
    return _field(_read_text, described, owner, {"_text_bytes": _take(owner, bytes_name, True)})


def getset_field(described, owner, name):
    """The descriptor of an enumeration field: it calls the field's getset descriptor, taken from
    the class dict here, in Python, before the field descriptor replaces it there. On PyPy 7.3.11
    a getset descriptor handed to C crashes the process, so C never touches it."""
    return _field(_read_getset, described, owner, {"_getset": _take(owner, name, False)})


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


# What a class's copies of the slots read, set in the namespace of each copy (here, never read).
_cls = _stored = _reprs = _count = _c_eq = _c_ne = _c_int = _c_repr = None


def __eq__(self, value, /):  # noqa: N807 - named as the slot it stands for
    if type(self) is _cls:
        kind = type(value)
        if kind is _cls:
            return _stored.__get__(self) == _stored.__get__(value)
        if kind is int or issubclass(kind, int):
            number = value if kind is int else _own_value(value)
            if _INT64_MIN <= number <= _INT64_MAX:
                return _stored.__get__(self) == number
            return NotImplemented
    return _c_eq(self, value)


def __ne__(self, value, /):  # noqa: N807
    if type(self) is _cls:
        kind = type(value)
        if kind is _cls:
            return _stored.__get__(self) != _stored.__get__(value)
        if kind is int or issubclass(kind, int):
            number = value if kind is int else _own_value(value)
            if _INT64_MIN <= number <= _INT64_MAX:
                return _stored.__get__(self) != number
            return NotImplemented
    return _c_ne(self, value)


def __int__(self, /):  # noqa: N807
    if type(self) is _cls:
        return _stored.__get__(self)
    return _c_int(self)


def __repr__(self, /):  # noqa: N807
    if type(self) is _cls:
        value = _stored.__get__(self)
        if value < _count:
            return _reprs[value]
    return _c_repr(self)


def enum_slots(cls, value_name, reprs):
    """The class's __eq__, __ne__, __int__ and __repr__, in that order.

    `value_name` names the READONLY member of the instance's value in the class dict, which it
    leaves; `reprs` holds the repr of each value, in value order.
    """
    c_slots = tuple(_take(cls, name, False) for name in ("__eq__", "__ne__", "__int__", "__repr__"))
    values = {
        "_cls": cls,
        "_stored": _take(cls, value_name, True),
        "_reprs": reprs,
        "_count": len(reprs),
        "_c_eq": c_slots[0],
        "_c_ne": c_slots[1],
        "_c_int": c_slots[2],
        "_c_repr": c_slots[3],
    }
    made = _copies(
        (__eq__, __ne__, __int__, __repr__), "qirex._class_attributes." + cls.__name__, values
    )
    for function, c_slot in zip(made, c_slots):
        function.__qualname__ = cls.__name__ + "." + function.__name__
        function.__doc__ = c_slot.__doc__
        # inspect reads a C slot's signature from its __text_signature__: where it has one, the
        # function's own parameters are the slot's; where it has none, as on PyPy 7.3, a value
        # that inspect refuses makes help() show "(...)" for both.
        if getattr(c_slot, "__text_signature__", None) is None:
            function.__signature__ = c_slot
    return made
