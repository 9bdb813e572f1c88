"""PyPy: datetime.datetime to and from the core's packed form, in Python that the JIT compiles.

A datetime's seven fields cross between the core and Python as one non-negative int: the core's
layout (src/core/packed_datetime.hpp), which the module hands to install() at import, with a few
datetimes the core packed, which install() checks this source's packing against. Every shift and
width below is a module global that install() writes once, so the JIT folds each into a
constant; nothing else in the module's Python writes a shift or a width of its own.

No datetime, time or timedelta crosses into or out of C on the paths that use this: every one that
does gets a C copy, which PyPy fills by running Python code (the `tzinfo` property, the fields of
a timedelta), and a signal handler that raises while that code runs aborts the process ("Fatal
error in cpyext ... calling _PyDateTime_FromDateAndTimeAndFold"), which no code of the extension
can prevent. So datetimes are read as attributes and built here, from fields the core computed.

The classes are the ones the datetime module made its own objects with when it was imported, not
whatever its attributes name: freezegun rebinds datetime.datetime and datetime.date to classes of
its own (FakeDatetime, FakeDate) while time is frozen, and the module builds and accepts
datetime.datetime itself, whenever it was imported.

Datetimes are made the cheapest way that gives exactly what datetime's constructor gives, which
install() checks on this PyPy's datetime: its own slots filled as its constructor fills them (a
tenth of the recorded operations of a constructor call, which keeps a strategy's loop within the
JIT's trace limit), else the constructor's form for fields it need not check again (the seven as
one tuple), else the checked constructor.

The module runs this source once, at import, in a namespace of its own, and calls install(). The
module functions, the record classes and qirex_factory's makers all take their datetimes from here.
"""

import datetime as _module
import types as _types
from warnings import warn as _warn

import __pypy__

try:
    from __pypy__._pypydatetime import dateinterop as _dateinterop
except ImportError:  # a PyPy whose datetime has no base of its own: the constructor's forms only
    _dateinterop = None

# install() writes the datetime class, timezone.utc and where each field lies, and nothing writes
# them again: a global written once is one the JIT folds into a constant (one written twice, even a
# placeholder here, stays a lookup on every read).

_NAMES = ("year", "month", "day", "hour", "minute", "second", "microsecond")

# A datetime the datetime module made for itself as it was imported (the epoch its timestamp()
# counts from, in UTC): its class and its tzinfo are the module's own, whatever the module's names
# are bound to now.
_epoch = _module._EPOCH
_date = type(_epoch).__base__
_time = type(_epoch.timetz())
_timedelta = type(_epoch - _epoch)
# The classes whose instances (subclasses' included) must not cross into C: the datetime C API's
# value types. A tzinfo is a plain Python object there.
_CROSSING_REFUSED = (_date, _time, _timedelta)


def install(layout, samples, leap_second_warning):
    """Binds the core's packed layout ((shift, width) for each field, in _NAMES' order) and the
    text of the module's leap-second warning. `samples` are a few datetimes' fields (a leap
    second's among them), each with the value the core packs them into: the module refuses to
    start when this source packs or unpacks any of them otherwise. Returns the names the module's
    other Python takes from here."""
    global _datetime, _utc, _LIMITS, _LEAP_WARNING, from_packed
    global _YEAR, _MONTH, _DAY, _HOUR, _MINUTE, _SECOND
    global _MONTH_MASK, _DAY_MASK, _HOUR_MASK, _MINUTE_MASK, _SECOND_MASK, _MICROSECOND_MASK

    # An int made by C is a long object on PyPy, whose arithmetic the JIT does not fold: each
    # number of the layout is taken as an int made here.
    layout = tuple((int(str(shift)), int(str(width))) for shift, width in layout)
    shifts = tuple(shift for shift, _ in layout)
    masks = tuple((1 << width) - 1 for _, width in layout)
    if (
        len(layout) != len(_NAMES)
        or shifts[-1] != 0
        or any(shifts[i] != shifts[i + 1] + layout[i + 1][1] for i in range(len(shifts) - 1))
    ):
        # Unpacking takes the year as what lies above the month, and the microsecond as the low
        # bits: the fields must be contiguous, from the year down to bit 0.
        raise ValueError(f"the packed datetime layout {layout!r} is not contiguous")
    _YEAR, _MONTH, _DAY, _HOUR, _MINUTE, _SECOND = shifts[:6]
    (_, _MONTH_MASK, _DAY_MASK, _HOUR_MASK, _MINUTE_MASK, _SECOND_MASK, _MICROSECOND_MASK) = masks
    _LIMITS = tuple(mask + 1 for mask in masks)
    for fields, packed in samples:
        if _pack_fields(fields) != packed or _fields(packed) != tuple(fields):
            raise ValueError(
                f"the packed datetime layout {layout!r} packs {fields!r} otherwise than the core,"
                f" which packs it as {packed!r}"
            )
    _datetime = type(_epoch)
    _utc = _epoch.tzinfo  # datetime.timezone.utc
    _LEAP_WARNING = str(leap_second_warning)
    from_packed = _choose_maker()
    return {
        "from_packed": from_packed,
        "from_fields": from_fields,
        "read_fields": read_fields,
        "date_reader": date_reader,
        "datetime": _datetime,
        "utc": _utc,
        "crossing_refused": _CROSSING_REFUSED,
        "shifts": dict(zip(_NAMES, shifts)),
        "masks": dict(zip(_NAMES, masks)),
        "fills_slots": from_packed is _filled,
    }


# ---- Making a datetime in UTC from packed fields, which are valid (a leap second excluded).


# What a datetime is made from: a packed value, which is its own (int gives it back), or, in a date
# field's reader (date_reader), a record, whose slot holds the field's packed value.
_slot = int


@__pypy__.hidden_applevel
def _filled(source):
    """Through the datetime's own slots, filled as its constructor fills them. A packed value of a
    leap second (a microsecond of 1000000 or more, at second 59) is read as _leap_second reads it
    (a record's alone can hold one)."""
    packed = _slot(source)
    if packed & _MICROSECOND_MASK >= 1000000:
        return _leap_second(packed)
    made = _new(_datetime)
    made._year = packed >> _YEAR
    made._month = packed >> _MONTH & _MONTH_MASK
    made._day = packed >> _DAY & _DAY_MASK
    made._hour = packed >> _HOUR & _HOUR_MASK
    made._minute = packed >> _MINUTE & _MINUTE_MASK
    made._second = packed >> _SECOND & _SECOND_MASK
    made._microsecond = packed & _MICROSECOND_MASK
    made._tzinfo = _utc
    made._hashcode = -1
    made._fold = 0
    return made


def _fields(packed):
    return (
        packed >> _YEAR,
        packed >> _MONTH & _MONTH_MASK,
        packed >> _DAY & _DAY_MASK,
        packed >> _HOUR & _HOUR_MASK,
        packed >> _MINUTE & _MINUTE_MASK,
        packed >> _SECOND & _SECOND_MASK,
        packed & _MICROSECOND_MASK,
    )


@__pypy__.hidden_applevel
def _unchecked(packed):
    """Through the form datetime's constructor has for fields it need not check (the seven as one
    tuple)."""
    return _datetime(_fields(packed), None, None, 0, 0, 0, 0, _utc)


@__pypy__.hidden_applevel
def _checked(packed):
    """Through datetime's constructor, which checks the fields again."""
    return _datetime(*_fields(packed), _utc)


# The attributes that make a datetime what it is, in PyPy's datetime: its slots.
_STATE = ("_year", "_month", "_day", "_hour", "_minute", "_second", "_microsecond", "_tzinfo")
_STATE += ("_hashcode", "_fold")


def _choose_maker():
    """The first maker whose datetimes are exactly the checked constructor's on this PyPy, for a
    few dates at the edges of the fields' ranges."""
    samples = (
        (1, 1, 1, 0, 0, 0, 0),
        (2000, 2, 29, 23, 59, 58, 999999),
        (9999, 12, 31, 12, 7, 5, 1),
    )
    global _new
    _new = _dateinterop.__new__ if _dateinterop is not None else None
    for maker in (_filled, _unchecked):
        try:
            if all(
                _same(maker(_pack_fields(fields)), _datetime(*fields, _utc)) for fields in samples
            ):
                return maker
        except (AttributeError, TypeError, ValueError):
            pass
    return _checked


def _same(made, expected):
    if type(made) is not type(expected):
        return False
    try:
        return all(getattr(made, name) == getattr(expected, name) for name in _STATE) and (
            made.tzinfo is _utc and (made.year, made.fold) == (expected.year, 0)
        )
    except AttributeError:
        return False


def _pack_fields(fields):
    year, month, day, hour, minute, second, microsecond = fields
    return (
        year << _YEAR
        | month << _MONTH
        | day << _DAY
        | hour << _HOUR
        | minute << _MINUTE
        | second << _SECOND
        | microsecond
    )


# ---- Reading a datetime.


def read_fields(d):
    """The seven fields of any datetime packed into one int when each is an int that fits its
    bits (always, for a datetime that does not override them), else the tuple of the seven.

    The fields are read as attributes: for an instance of a subclass that overrides them, what the
    overriding attributes give. Only exact ints are compared, so no comparison of an overriding
    value runs; whatever reading an attribute raises is the error.
    """
    fields = (d.year, d.month, d.day, d.hour, d.minute, d.second, d.microsecond)
    year, month, day, hour, minute, second, microsecond = fields
    (year_limit, month_limit, day_limit, hour_limit, minute_limit, second_limit, us_limit) = _LIMITS
    if (
        type(year) is int
        and type(month) is int
        and type(day) is int
        and type(hour) is int
        and type(minute) is int
        and type(second) is int
        and type(microsecond) is int
        and 0 <= year < year_limit
        and 0 <= month < month_limit
        and 0 <= day < day_limit
        and 0 <= hour < hour_limit
        and 0 <= minute < minute_limit
        and 0 <= second < second_limit
        and 0 <= microsecond < us_limit
    ):
        return _pack_fields(fields)
    return fields


# ---- Reading a record's date: a packed value that may hold a leap second.


@__pypy__.hidden_applevel
def _read_date(record):
    """The datetime of a record's packed value, made by from_packed; a leap second as
    _leap_second reads it. (Where from_packed is _filled, a date field's reader is _filled itself,
    one call less in the trace the JIT records of the caller's loop.)"""
    packed = _slot(record)
    if packed & _MICROSECOND_MASK >= 1000000:
        return _leap_second(packed)
    return from_packed(packed)


def date_reader(slot, name):
    """The reader of a record's date field whose packed value `slot` reads: a copy of _filled or of
    _read_date whose _slot is `slot`, in a namespace of its own named `name` (its globals, written
    once, are what the JIT folds)."""
    reader = _filled if from_packed is _filled else _read_date
    namespace = _types.ModuleType(name).__dict__
    namespace.update({k: v for k, v in globals().items() if k not in ("__name__", "_slot")})
    namespace["_slot"] = slot
    return _types.FunctionType(reader.__code__, namespace, reader.__name__)


# ---- Leap seconds: second 59 with its fraction, and the module's warning.


@__pypy__.hidden_applevel
def _leap_second(packed):
    """A packed value whose microsecond holds a leap second's (1000000 or more, at second 59)."""
    made = from_packed(packed - 1000000)
    _warn_leap_second(made)
    return made


@__pypy__.hidden_applevel
def from_fields(fields, leap):
    """A datetime in UTC from the seven fields of a result in any range (a sequence in the order
    of datetime's constructor), through the constructor, whose own error refuses a year outside
    1..9999; then, for a leap second, the leap-second warning."""
    made = _datetime(
        fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6], _utc
    )
    if leap:
        _warn_leap_second(made)
    return made


@__pypy__.hidden_applevel
def _warn_leap_second(made):
    """The leap-second warning for the datetime `made`, as the C functions issue it: a UserWarning
    reported at the caller's line (this frame is hidden, as a C function has none), and an
    exception from issuing it (warnings turned into errors) to the unraisable hook, naming the
    datetime as PyPy's PyErr_WriteUnraisable does; the datetime is still the result. `warn` was
    taken once, at import: nothing is imported per call."""
    try:
        _warn(_LEAP_WARNING, UserWarning, 1)
    except BaseException as error:  # whatever the C function would have dropped
        __pypy__.write_unraisable("in: " + repr(made), error, None)
