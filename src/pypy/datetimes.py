"""PyPy: datetimes read and built in Python, never through the datetime C API, and the classes
the interpreter's datetime implementation defines.

Every datetime, time or timedelta that crosses into or out of C gets a C copy, which PyPy fills by
running Python code (the `tzinfo` property, the fields of a timedelta). A signal handler that
raises while that code runs aborts the process ("Fatal error in cpyext ... calling
_PyDateTime_FromDateAndTimeAndFold"), which no code of the extension can prevent. So the module's
Python glue reads datetimes as attributes and builds them here, from fields that the core computed.

The classes are the ones the datetime module made its own objects with when it was imported, not
whatever its attributes name: freezegun rebinds datetime.datetime and datetime.date to classes of
its own (FakeDatetime, FakeDate) while time is frozen, and the module builds and accepts
datetime.datetime itself, whenever it was imported.

The module runs this source once, in a namespace of its own, and calls install(); glue that reads
or builds datetimes takes what it needs from this namespace (pypy_datetimes_module() in
src/pypy/functions.hpp).
"""

import __pypy__
import datetime as _module
from warnings import warn as _warn

# A datetime the datetime module made for itself as it was imported (the epoch its timestamp()
# counts from, in UTC): its class and its tzinfo are the module's own, whatever the module's names
# are bound to now.
_epoch = _module._EPOCH

datetime = type(_epoch)
utc = _epoch.tzinfo  # datetime.timezone.utc
date = datetime.__base__
time = type(_epoch.timetz())
timedelta = type(_epoch - _epoch)

# The classes whose instances (subclasses' included) must not cross into C: the datetime C API's
# value types. A tzinfo is a plain Python object there.
crossing_refused = (date, time, timedelta)

_write_unraisable = __pypy__.write_unraisable
_leap_second_warning = None


def install(leap_second_warning):
    """Takes the text of the leap-second warning, the module's own."""
    global _leap_second_warning, from_packed
    _leap_second_warning = leap_second_warning
    from_packed = _from_packed_unchecked if _takes_checked_fields() else _from_packed_checked


# A datetime in UTC from the core's packed fields (src/core/packed_datetime.hpp), which are valid:
# install() binds from_packed to one of these two.


@__pypy__.hidden_applevel
def _from_packed_checked(fields):
    """Through datetime's constructor, which checks the fields again."""
    return datetime(
        fields >> 47,
        fields >> 43 & 0xF,
        fields >> 38 & 0x1F,
        fields >> 33 & 0x1F,
        fields >> 27 & 0x3F,
        fields >> 21 & 0x3F,
        fields & 0x1FFFFF,
        utc,
    )


@__pypy__.hidden_applevel
def _from_packed_unchecked(fields):
    """Through the form PyPy's datetime constructor has for fields it need not check (the seven as
    one tuple): the same object, and about a third cheaper before the JIT has compiled the call
    (which, after, costs the same either way)."""
    return datetime(
        (
            fields >> 47,
            fields >> 43 & 0xF,
            fields >> 38 & 0x1F,
            fields >> 33 & 0x1F,
            fields >> 27 & 0x3F,
            fields >> 21 & 0x3F,
            fields & 0x1FFFFF,
        ),
        None,
        None,
        0,
        0,
        0,
        0,
        utc,
    )


from_packed = _from_packed_checked


def _takes_checked_fields():
    """Whether this PyPy's datetime makes from the tuple form exactly the datetime the checked
    constructor makes (an internal form of its own, which another version may lack)."""
    fields = (2000, 2, 29, 23, 59, 58, 999999)
    try:
        made = datetime(fields, None, None, 0, 0, 0, 0, utc)
    except (TypeError, ValueError):
        return False
    expected = datetime(*fields, utc)
    return (
        type(made) is datetime
        and made == expected
        and (made.year, made.month, made.day) == fields[:3]
        and made.tzinfo is utc
        and made.fold == 0
    )


@__pypy__.hidden_applevel
def from_fields(fields, leap):
    """A datetime in UTC from the seven fields of a result in any range (a sequence in the order
    of datetime's constructor), through the constructor, whose own error refuses a year outside
    1..9999; then, for a leap second, the leap-second warning."""
    made = datetime(
        fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6], utc
    )
    if leap:
        warn_leap_second(made)
    return made


@__pypy__.hidden_applevel
def warn_leap_second(made):
    """The leap-second warning for the datetime `made`, as the C functions issue it: a UserWarning
    reported at the caller's line (this frame is hidden, as a C function has none), and an
    exception from issuing it (warnings turned into errors) to the unraisable hook, naming the
    datetime as PyPy's PyErr_WriteUnraisable does. `warn` was taken once, at import: nothing is
    imported per call."""
    try:
        _warn(_leap_second_warning, UserWarning, 0)
    except BaseException as exc:  # noqa: B036 - whatever the C function would have dropped
        _write_unraisable("in: " + repr(made), exc, None)
