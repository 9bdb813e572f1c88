"""Each of qirex's functions on PyPy against the C function it wraps: the same random and edge
inputs, and everything a caller can observe of the outcome compared. Shared by the pytest suite (a
sample: test_pypy_functions.py) and tests/reliability/differential.py (a million cases).

On PyPy each module function is a built-in whose Python body takes the common case itself and
hands every other call to the module's C function; the C function stays reachable through the
wrapper's namespace (`wrapper.__globals__["_c_" + name]`).
"""

import platform
import random
import string
import sys
import warnings
from datetime import date, datetime, time, timedelta, timezone, tzinfo

import qirex
from argument_kinds import Index, UtcSubclass

UTC = timezone.utc
FUNCTIONS = (
    "safe_float",
    "truncate_to_day",
    "str_to_date",
    "date_to_str",
    "ms_to_date",
    "now_date",
    "now_ms",
)
INT64_MIN, INT64_MAX = -(2**63), 2**63 - 1


def c_function(name):
    """The module's C function behind the PyPy wrapper `qirex.<name>`."""
    return getattr(qirex, name).__globals__["_c_" + name]


# Taken once, so that what a test does to the wrappers' namespace never reaches this side. (CPython
# has no wrappers: its module functions are the C functions.)
C_FUNCTIONS = (
    {name: c_function(name) for name in FUNCTIONS}
    if platform.python_implementation() == "PyPy"
    else {}
)


# --- what a caller observes ----------------------------------------------------------------------


def _exception(exc, depth=0):
    """An exception as its class, arguments, text and chain (cause and context, compared alike)."""
    if exc is None or depth > 3:
        return None
    return (
        type(exc),
        exc.args,
        str(exc),
        exc.__suppress_context__,
        _exception(exc.__cause__, depth + 1),
        _exception(exc.__context__, depth + 1),
    )


def _traceback_depth(tb):
    depth = 0
    while tb is not None:
        depth += 1
        tb = tb.tb_next
    return depth


def _result(value, clock):
    if isinstance(value, datetime):
        shown = (value.year, value.month, value.day) if clock else value
        return (shown, value.tzinfo is UTC, value.fold)
    return None if clock else value


def _unraisable(hooked):
    """What the unraisable hook was given: the exception, the message and the object."""
    return (
        hooked.exc_type,
        hooked.exc_value.args,
        hooked.exc_traceback is None,
        hooked.err_msg,
        hooked.object,
    )


def outcome(function, args, kwargs, clock=False, warnings_as_errors=False):
    """Everything a caller can observe of one call: what it returned (with its type; a clock's
    reading only by its type and zone) or raised (with its chain and the depth of its traceback),
    each warning with its category, text and the file and line it is reported at, and (with
    warnings turned into errors) what reached the unraisable hook. Both functions are called from
    the same line here, so a warning reported at the caller's line is the same for both."""
    hooked = []
    hook, sys.unraisablehook = sys.unraisablehook, hooked.append
    try:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("error" if warnings_as_errors else "always")
            try:
                value = function(*args, **kwargs)
            except BaseException as exc:  # PanicException derives from BaseException
                seen = ("raised", _exception(exc), _traceback_depth(exc.__traceback__))
            else:
                seen = ("returned", type(value), _result(value, clock))
    finally:
        sys.unraisablehook = hook
    return seen + (
        tuple((w.category, str(w.message), w.filename, w.lineno) for w in caught),
        tuple(_unraisable(h) for h in hooked),
    )


def differences(cases):
    """The cases whose outcome through the wrapper differs from the C function's, each with both.
    One case in eight runs with warnings turned into errors."""
    found = []
    for i, (name, args, kwargs) in enumerate(cases):
        clock = name in ("now_date", "now_ms") and not args and not kwargs
        as_errors = i % 8 == 7
        wrapper = outcome(getattr(qirex, name), args, kwargs, clock, as_errors)
        c = outcome(C_FUNCTIONS[name], args, kwargs, clock, as_errors)
        if wrapper != c:
            found.append((name, args, kwargs, wrapper, c))
    return found


# --- objects that misbehave ----------------------------------------------------------------------


class StrOwnEncode(str):
    def encode(self, *args, **kwargs):
        raise AssertionError("encode of a str subclass called")


class StrLyingEq(str):
    def __eq__(self, other):
        return True

    __hash__ = str.__hash__


class IntOwnIndex(int):
    def __index__(self):
        return 7

    def __int__(self):
        return 7


class ZeroOffset(tzinfo):
    def utcoffset(self, d):
        return timedelta(0)


class LyingUtc(ZeroOffset):
    """Equal to everything, UTC included."""

    def __eq__(self, other):
        return True

    __hash__ = tzinfo.__hash__


class EqRaises(ZeroOffset):
    def __eq__(self, other):
        raise LookupError("tzinfo comparison refused")

    __hash__ = tzinfo.__hash__


class ClassRaises:
    @property
    def __class__(self):
        raise RuntimeError("__class__ read")


class TzinfoRaises(datetime):
    @property
    def tzinfo(self):
        raise TypeError("tzinfo read")


def overriding(field, value):
    """A UTC datetime of a subclass whose field `field` reads `value`."""
    return type("Overriding", (datetime,), {field: property(lambda self: value)})(
        2024, 5, 17, tzinfo=UTC
    )


class Datetimes(datetime):
    """An instance of a datetime class that converts to an int and a float."""

    def __index__(self):
        return 86_400_000

    def __float__(self):
        return 2.5


def pickled(year, month=1, day=1, hour=0, minute=0, second=0, microsecond=0):
    """A datetime rebuilt from its pickled state: only the month is checked there."""
    return datetime(
        bytes(
            [
                year >> 8,
                year & 255,
                month,
                day,
                hour,
                minute,
                second,
                microsecond >> 16,
                microsecond >> 8 & 255,
                microsecond & 255,
            ]
        ),
        UTC,
    )


# --- inputs --------------------------------------------------------------------------------------


def _digits(rng, value, width):
    text = str(value).zfill(width)
    return text if rng.random() > 0.02 else text[:-1]  # now and then one digit short


def text(rng):
    """An RFC 3339 text, valid or nearly: every field and separator form, fractions of 0 to 12
    digits, offsets (the minus sign U+2212 too) and leap seconds, then now and then mutated."""
    year = rng.choice([0, 1, 9999, 1969, 1970, rng.randrange(10000)])
    month = rng.choice([0, 1, 2, 12, 13, rng.randrange(1, 13)])
    day = rng.choice([0, 1, 28, 29, 30, 31, 32, rng.randrange(1, 29)])
    hour = rng.choice([0, 23, 24, rng.randrange(24)])
    minute = rng.choice([0, 59, 60, rng.randrange(60)])
    second = rng.choice([0, 59, 60, 61, rng.randrange(60)])
    parts = [
        _digits(rng, year, 4),
        "-",
        _digits(rng, month, 2),
        "-",
        _digits(rng, day, 2),
        rng.choice("TTTTTTt /"),
        _digits(rng, hour, 2),
        ":",
        _digits(rng, minute, 2),
        ":",
        _digits(rng, second, 2),
    ]
    if rng.random() < 0.6:
        parts += [".", "".join(rng.choice(string.digits) for _ in range(rng.randrange(13)))]
    kind = rng.random()
    if kind < 0.3:
        parts.append(rng.choice("Zz"))
    elif kind < 0.95:
        sign = rng.choice(["+", "-", "\u2212"])
        hours = rng.choice([0, 1, 8, 23, 24, 99, rng.randrange(24)])
        minutes = rng.choice([0, 30, 59, 60, 99, rng.randrange(60)])
        parts += [sign, _digits(rng, hours, 2), rng.choice("::::::, "), _digits(rng, minutes, 2)]
    result = "".join(parts)
    mutation = rng.random()
    if mutation < 0.1:
        result = result[: rng.randrange(len(result) + 1)]
    elif mutation < 0.18:
        at = rng.randrange(len(result) + 1)
        inserted = rng.choice(["\udc80", "\ud800", "\x00", "é", "\u2212", "0", " ", "\n", "Z"])
        result = result[:at] + inserted + result[at:]
    elif mutation < 0.22:
        result += rng.choice([" ", "\n", "Z", "0"])
    return result


EDGE_MILLIS = [
    0,
    -1,
    1,
    -1500,
    1_700_000_000_123,
    -62_135_596_800_000,
    253_402_300_799_999,
    -8_334_601_228_800_000,
    8_210_266_876_799_999,
    INT64_MIN,
    INT64_MAX,
]


def millis(rng):
    kind = rng.random()
    if kind < 0.4:
        return rng.randrange(-62_135_596_800_000, 253_402_300_800_000)
    if kind < 0.6:
        return rng.choice(EDGE_MILLIS) + rng.randrange(-2, 3)
    if kind < 0.8:
        return rng.randrange(INT64_MIN, INT64_MAX + 1)
    return rng.choice(
        [
            True,
            False,
            2**63,
            -(2**63) - 1,
            2**70,
            IntOwnIndex(5),
            Index(86_400_000),
            Index(2**64),
            1.5,
            "0",
            None,
            b"0",
        ]
        + _DATETIME_VALUES
    )


# The accepted range of truncate_to_day, and a microsecond beyond each end.
EDGE_DATETIMES = [
    datetime(1677, 9, 21, 0, 12, 43, 145_225, UTC),
    datetime(1677, 9, 21, 0, 12, 43, 145_224, UTC),
    datetime(2262, 4, 11, 23, 47, 16, 854_775, UTC),
    datetime(2262, 4, 11, 23, 47, 16, 854_776, UTC),
    datetime(1, 1, 1, tzinfo=UTC),
    datetime(9999, 12, 31, 23, 59, 59, 999_999, UTC),
    datetime(1969, 12, 31, 23, 59, 59, 999_999, UTC),
    datetime(2024, 2, 29, 12, tzinfo=UTC),
]


def a_datetime(rng):
    """A UTC datetime of random fields; now and then one of another kind, zone or make."""
    year = rng.choice([1, 9999, 1677, 2262, rng.randrange(1, 10000), rng.randrange(1900, 2100)])
    d = datetime(
        year,
        rng.randrange(1, 13),
        rng.randrange(1, 29),
        rng.randrange(24),
        rng.randrange(60),
        rng.randrange(60),
        rng.choice([0, 0, 1, 999_999, rng.randrange(1000) * 1000, rng.randrange(1_000_000)]),
        UTC,
        fold=rng.randrange(2),
    )
    kind = rng.random()
    if kind < 0.7:
        return d
    if kind < 0.75:
        return rng.choice(EDGE_DATETIMES)
    return rng.choice(
        [
            d.replace(tzinfo=None),
            d.replace(tzinfo=timezone(timedelta(0))),
            d.replace(tzinfo=timezone(timedelta(hours=8))),
            d.replace(tzinfo=ZeroOffset()),
            d.replace(tzinfo=LyingUtc()),
            d.replace(tzinfo=EqRaises()),
            UtcSubclass(d.year, d.month, d.day, d.hour, tzinfo=UTC),
            pickled(
                rng.choice([0, 10000, 65535, d.year]),
                rng.randrange(1, 13),
                rng.randrange(40),
                rng.randrange(30),
                rng.randrange(70),
                rng.choice([58, 59, 60]),
                rng.choice([0, 999_999, 1_000_000, 1_500_000, 1_999_999, 2**24 - 1]),
            ),
            date(2024, 1, 1),
            "2024-01-01T00:00:00Z",
            None,
            ClassRaises(),
            time(1, tzinfo=UTC),
            timedelta(1),
            TzinfoRaises(2024, 1, 1, tzinfo=UTC),
            overriding(
                rng.choice(["year", "month", "day", "hour", "minute", "second", "microsecond"]),
                rng.choice(["1", 5.0, None, 2**64, -1, 0, 59, 1_500_000, True, date]),
            ),
        ]
    )


# Instances of the datetime classes where no datetime is due: PyPy must not hand them to C either.
_DATETIME_VALUES = [
    datetime(2024, 1, 1, tzinfo=UTC),
    date(2024, 1, 1),
    time(1),
    timedelta(1),
    Datetimes(2024, 1, 1),
]


def a_string(rng):
    s = text(rng)
    kind = rng.random()
    if kind < 0.92:
        return s
    return rng.choice(
        [StrOwnEncode(s), StrLyingEq(s), s.encode("utf-8", "surrogatepass"), None, 5, ClassRaises()]
        + _DATETIME_VALUES
    )


ARGUMENTS = {
    "str_to_date": lambda rng: (a_string(rng),),
    "date_to_str": lambda rng: (a_datetime(rng),),
    "truncate_to_day": lambda rng: (a_datetime(rng),),
    "ms_to_date": lambda rng: (millis(rng),),
    "now_date": lambda rng: (),
    "now_ms": lambda rng: (),
    "safe_float": lambda rng: (
        rng.choice(
            [1.5, 0.0, -2.0, float("nan"), 3, True, 2**1100, "x", None, Index(1)] + _DATETIME_VALUES
        ),
        rng.choice(
            [2, 0, -1, 2**32 - 1, 2**32, 2**64, True, 2.0, "2", Index(3), IntOwnIndex(4)]
            + _DATETIME_VALUES
        ),
    ),
}
PARAMETERS = {
    "str_to_date": ("s",),
    "date_to_str": ("d",),
    "truncate_to_day": ("date",),
    "ms_to_date": ("ts",),
    "now_date": (),
    "now_ms": (),
    "safe_float": ("value", "decimals"),
}


def call_shape(rng, name, args):
    """The arguments as most calls give them (by position), or bound another way: by keyword, too
    many or too few, an unknown or repeated keyword."""
    kind = rng.random()
    if kind < 0.85:
        return args, {}
    names = PARAMETERS[name]
    shapes = [
        ((), dict(zip(names, args))),
        (args + (1,), {}),
        (args[:-1], {}),
        (args, {"x": 1}),
        (args, {names[0]: 1} if names else {"\udcff": 1}),
    ]
    return rng.choice(shapes)


def cases(rng, count):
    """`count` calls (function name, args, kwargs), each of the seven functions alike."""
    for _ in range(count):
        name = rng.choice(FUNCTIONS)
        args, kwargs = call_shape(rng, name, ARGUMENTS[name](rng))
        yield name, args, kwargs


def seeded(seed):
    return random.Random(seed)
