"""Records and enumerations on PyPy against the same on CPython: one generator, run under each
interpreter with the same seed, makes the same cases; each run writes what it observes as JSON
lines, and the comparer holds PyPy's lines to CPython's case by case. Shared by the pytest suite (a
sample: test_record_differential.py) and tests/reliability/pypy_records.py (a million cases).

On CPython the eleven classes are C types and every record is filled by C; on PyPy they are
Python classes whose records qirex_factory's Python makers and the C API's builders make. A case
is a record made one way from random and edge values, every field read back, and every error:

- maker: qirex_factory.new_<record>, by position, by keyword in any order, or mixed; now and then
  bound wrongly (an argument missing, one too many, an unknown or repeated keyword);
- c_abi: the C API's table, called by the C consumer extension (tests/consumers/c) with C values;
- c_enum: the table's enumeration maker, from the same consumer;
- pickle: a record made by the maker, through pickle (a random protocol), copy and deepcopy, with
  the enumeration values read from it;
- unpickle_record, unpickle_member: the reconstructors that a pickle names
  (qirex_factory._unpickle), called with any arguments, as a tampered pickle would;
- enum_ops: every comparison, hash, int, repr, str, bool and operator.index of every member and of
  values read from record fields, against ints, bools, int subclasses, objects with __index__,
  other members, floats, strs and None (all of them, in every run).

A case is a JSON-able recipe; `realise` makes its objects, so both interpreters build the same
objects from the same recipe. What a case observes (`outcome`) holds only plain data: a float as its
bits, an exception as its class, args, text, cause and context, each warning with its category,
text and line.

    python record_differential.py build                  # the C consumer for this interpreter
    python record_differential.py generate SEED FIRST COUNT CONSUMER_DIR [--enum-ops]

`generate` writes a header line, then one line per case [index, recipe, outcome], then a closing
line. The differences that PyPy is known to show are each a rule in EXPECTED below, with its
reason; any other difference is reported with the case.
"""

import calendar
import copy
import copyreg
import itertools
import json
import operator
import os
import pathlib
import pickle
import platform
import random
import re
import struct
import subprocess
import sys
import tempfile
import warnings
from datetime import date, datetime, timedelta, timezone
from decimal import Decimal
from fractions import Fraction

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(ROOT / "tests" / "consumers"))
import consumer_build  # noqa: E402 - found through the path above

sys.path.remove(str(ROOT / "tests" / "consumers"))

import qirex  # noqa: E402
from argument_kinds import IntSubclass, UtcSubclass  # noqa: E402
from pickle_samples import ENUMERATIONS, FIELDS, MAKERS, RECORD_ARGUMENTS  # noqa: E402
from qirex_factory import _unpickle  # noqa: E402
from wrapper_differential import (  # noqa: E402
    ClassRaises,
    EqRaises,
    LyingUtc,
    StrLyingEq,
    StrOwnEncode,
    ZeroOffset,
    pickled,
)

UTC = timezone.utc
INT64_MIN, INT64_MAX = -(2**63), 2**63 - 1
INT32_MIN, INT32_MAX = -(2**31), 2**31 - 1
YEAR_1 = -62_135_596_800  # 0001-01-01T00:00:00Z in seconds since 1970
YEAR_10000 = 253_402_300_800  # 10000-01-01T00:00:00Z

RECORD_NAMES = tuple(FIELDS)
ENUM_CLASSES = {name: getattr(qirex, name) for name in ENUMERATIONS}
# Each enumeration's members in declared order (their values are their places).
MEMBERS = {
    name: sorted(((int(v), k) for k, v in vars(cls).items() if type(v) is cls))
    for name, cls in ENUM_CLASSES.items()
}
MEMBERS = {name: tuple(k for _, k in members) for name, members in MEMBERS.items()}
QIREX_CLASS_NAMES = tuple(ENUMERATIONS) + RECORD_NAMES

# What each field holds: "float64", "int64", "int32", "text", "date" or its enumeration's name.
KINDS = {
    "kind": "TradeKind",
    "type": "TradeType",
    "side": "TradeSide",
    "status": "OrderStatus",
    "interval": "CandleInterval",
    "code": "text",
    "base": "text",
    "quote": "text",
    "id": "text",
    "open_time": "date",
    "close_time": "date",
    "create_time": "date",
    "trades": "int64",
    "leverage": "int32",
}
FIELD_KINDS = {
    record: tuple((f, KINDS.get(f, "float64")) for f in fields) for record, fields in FIELDS.items()
}
# A field of each enumeration that a record holds, to read values from.
READ_FROM = {
    "TradeKind": ("Pair", "kind"),
    "TradeType": ("Order", "type"),
    "TradeSide": ("Position", "side"),
    "OrderStatus": ("Order", "status"),
    "CandleInterval": ("Candle", "interval"),
}
SAMPLE_ARGUMENTS = {}
for _name, _arguments in RECORD_ARGUMENTS:
    SAMPLE_ARGUMENTS.setdefault(_name, _arguments)


# --- objects that a recipe names -----------------------------------------------------------------


class IntOwn(int):
    """An int whose __int__, __index__ and __float__ give other values than its own."""

    def __int__(self):
        return 7

    def __index__(self):
        return 8

    def __float__(self):
        return 9.5


class IntEq(int):
    """An int subclass whose == and != answer whatever the other operand is."""

    def __eq__(self, other):
        return True

    def __ne__(self, other):
        return False

    __hash__ = int.__hash__


class FloatSubclass(float):
    pass


class FloatOwn(float):
    def __float__(self):
        return 7.5


class StrSubclass(str):
    pass


class HasFloat:
    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value


class HasIndex:
    """__index__ gives `value` as it is; `calls` counts the calls."""

    def __init__(self, value):
        self.value, self.calls = value, 0

    def __index__(self):
        self.calls += 1
        return self.value


class FloatAndIndex:
    def __float__(self):
        return 0.25

    def __index__(self):
        return 4


def _raise(kind, what):
    if kind == "interrupt":
        raise KeyboardInterrupt(what)
    raise ValueError(what)


class IndexRaises:
    def __init__(self, kind):
        self.kind, self.calls = kind, 0

    def __index__(self):  # noqa: PLE0305 - it always raises
        self.calls += 1
        _raise(self.kind, "no index")


class FloatRaises:
    def __init__(self, kind):
        self.kind = kind

    def __float__(self):
        _raise(self.kind, "no float")


class FieldsShown(datetime):
    """A datetime in UTC whose field attributes give other values than it stores."""

    def __new__(cls, stored, shown):
        made = datetime.__new__(cls, *stored, tzinfo=UTC)
        made.shown = shown
        return made

    year = property(lambda self: self.shown[0])
    month = property(lambda self: self.shown[1])
    day = property(lambda self: self.shown[2])
    hour = property(lambda self: self.shown[3])
    minute = property(lambda self: self.shown[4])
    second = property(lambda self: self.shown[5])
    microsecond = property(lambda self: self.shown[6])


class Plain:
    pass


ZONES = {
    "utc": UTC,
    "naive": None,
    "zero": timezone(timedelta(0)),
    "zero_named": timezone(timedelta(0), "UTC"),
    "zero_gmt": timezone(timedelta(0), "GMT"),
    "plus8": timezone(timedelta(hours=8)),
    "minus0530": timezone(-timedelta(hours=5, minutes=30)),
    "tiny": timezone(timedelta(microseconds=1)),
    "zero_offset": ZeroOffset(),
    "lying_utc": LyingUtc(),
    "eq_raises": EqRaises(),
}


def _float(bits):
    return struct.unpack("<d", struct.pack("<Q", int(bits, 16)))[0]


def bits(value):
    return struct.pack("<d", value).hex()


def _read(class_name, member):
    record, field = READ_FROM[class_name]
    arguments = list(SAMPLE_ARGUMENTS[record])
    arguments[FIELDS[record].index(field)] = MEMBERS[class_name].index(member)
    return getattr(MAKERS[record](*arguments), field)


def _datetime_of(fields, tz, fold=0):
    return datetime(*fields, tzinfo=ZONES[tz], fold=fold)


REALISE = {
    "f": _float,
    "i": int,
    "b": bool,
    "s": str,
    "none": lambda: None,
    "obj": Plain,
    "bytes": bytes.fromhex,
    "Decimal": Decimal,
    "Fraction": Fraction,
    "IntSub": IntSubclass,
    "IntOwn": IntOwn,
    "IntEq": IntEq,
    "FloatSub": lambda b: FloatSubclass(_float(b)),
    "FloatOwn": lambda b: FloatOwn(_float(b)),
    "StrSub": StrSubclass,
    "StrOwnEncode": StrOwnEncode,
    "StrLyingEq": StrLyingEq,
    "HasFloat": lambda recipe: HasFloat(realise(recipe)),
    "HasIndex": lambda recipe: HasIndex(realise(recipe)),
    "FloatAndIndex": FloatAndIndex,
    "IndexRaises": IndexRaises,
    "FloatRaises": FloatRaises,
    "ClassRaises": ClassRaises,
    "member": lambda c, m: getattr(ENUM_CLASSES[c], m),
    "read": _read,
    "dt": _datetime_of,
    "dtsub": lambda fields, tz: UtcSubclass(*fields, tzinfo=ZONES[tz]),
    "dtpickled": lambda fields: pickled(*fields),
    "dtshown": FieldsShown,
    "date": date,
    # What the C consumer takes: a text as bytes, None (NULL, size 0), an int n (NULL, size n) or
    # (bytes, size); a time as (seconds, nanoseconds).
    "cnull": int,
    "cslice": lambda data, size: (bytes.fromhex(data), size),
    "ctime": lambda seconds, nanoseconds: (seconds, nanoseconds),
}


def realise(recipe):
    """The object that `recipe` names: a new one on each call."""
    return REALISE[recipe[0]](*recipe[1:])


# --- what a case observes ------------------------------------------------------------------------

_ADDRESS = re.compile(r" at 0x[0-9a-fA-F]+")


def _text(value):
    """repr() or str() of an object without its address, which no two processes share."""
    return _ADDRESS.sub(" at 0x…", value)


# Classes that CPython's C accelerators define under another module than the one they are public
# in (and PyPy's pure-Python modules under that one): named as the public module names them.
PUBLIC_NAMES = {pickle.UnpicklingError: "pickle.UnpicklingError"}


def _type_name(value):
    kind = type(value)
    return PUBLIC_NAMES.get(kind) or f"{kind.__module__}.{kind.__qualname__}"


def error(exc, depth=0):
    """An exception as its class, args, text, cause and context ("cause" when it is the cause)."""
    if exc is None or depth > 3:
        return None
    context = exc.__context__
    if context is not None and context is exc.__cause__:
        context = "cause"
    else:
        context = error(context, depth + 1)
    cause = error(exc.__cause__, depth + 1)
    return [
        _type_name(exc),
        _text(repr(exc.args)),
        _text(str(exc)),
        cause,
        context,
        exc.__suppress_context__,
    ]


def _warned(caught, since):
    """The warnings caught since `since`: category, text, and the file and line reported."""
    return [
        [w.category.__qualname__, _text(str(w.message)), os.path.basename(w.filename), w.lineno]
        for w in caught[since:]
    ]


def _safely(probe, *args):
    """What probe(*args) gives, or the error it raises, marked as raised."""
    try:
        return probe(*args)
    except BaseException as exc:
        return ["raised", error(exc)]


def value_reading(first, second):
    """What a read gives: its type and value, and for what is made anew on each read (a str, an
    enumeration value, a datetime) whether the second read gave the same object. (For a float or
    an int, `is` compares values on PyPy, so it tells nothing there.)"""
    kind = type(first)
    name = _type_name(first)
    if kind is float:
        return [name, bits(first)]
    if kind is int:
        return [name, first]
    if kind is str:
        return [name, first, first is second]
    if kind.__name__ in ENUM_CLASSES and ENUM_CLASSES[kind.__name__] is kind:
        members = [getattr(kind, m) for m in MEMBERS[kind.__name__]]
        return [
            name,
            _safely(repr, first),
            _safely(str, first),
            _safely(int, first),
            [_safely(operator.eq, first, m) for m in members],
            any(first is m for m in members),
            first is second,
            _safely(operator.eq, first, second),
        ]
    if isinstance(first, datetime):
        return [
            name,
            _safely(repr, first),
            first.tzinfo is UTC,
            first.fold,
            first is second,
            _safely(operator.eq, first, second),
        ]
    return [name, _safely(lambda: _text(repr(first)))]


def record_reading(record, caught):
    """Every field of a record read twice, in declared order, each with the warnings its reads
    raised."""
    fields = FIELDS.get(type(record).__name__)
    if fields is None or getattr(qirex, type(record).__name__) is not type(record):
        return {"other": [_type_name(record), _text(repr(record))]}
    read = []
    for field in fields:
        since = len(caught)
        try:
            first = getattr(record, field)
            second = getattr(record, field)
        except BaseException as exc:
            read.append(["raised", error(exc), _warned(caught, since)])
        else:
            read.append(value_reading(first, second) + [_warned(caught, since)])
    return {"record": type(record).__name__, "repr": _text(repr(record)), "fields": read}


def attempt(make, caught, enumeration=False):
    """What make() gives, as ["made", reading, warnings] or ["raised", error, warnings]: a record
    read field for field, or (enumeration) a value."""
    since = len(caught)
    try:
        made = make()
    except BaseException as exc:
        return ["raised", error(exc), _warned(caught, since)]
    warned = _warned(caught, since)
    return [
        "made",
        value_reading(made, made) if enumeration else record_reading(made, caught),
        warned,
    ]


# --- each route ----------------------------------------------------------------------------------


def run_maker(recipe, caught, consumer):
    _, record, positional, keywords = recipe
    args = [realise(s) for s in positional]
    kwargs = {name: realise(s) for name, s in keywords}
    return attempt(lambda: MAKERS[record](*args, **kwargs), caught)


def run_c_abi(recipe, caught, consumer):
    _, record, values = recipe
    args = [realise(s) for s in values]
    return attempt(lambda: getattr(consumer, record.lower())(*args), caught)


def run_c_enum(recipe, caught, consumer):
    _, enum_class, value = recipe
    return attempt(lambda: consumer.enum(enum_class, value), caught, enumeration=True)


def _loaded_members(made, protocol):
    """The enumeration values read from `made`, unpickled: the class of each, and whether it is
    the member itself."""
    enum_fields = [f for f, kind in FIELD_KINDS[type(made).__name__] if kind in ENUM_CLASSES]
    loaded = pickle.loads(pickle.dumps([getattr(made, f) for f in enum_fields], protocol))
    return [[_type_name(v), any(v is m for m in vars(type(v)).values())] for v in loaded]


def _reduction(obj):
    """What the reduction that copyreg holds for obj's class gives: the reconstructor's name, and
    each argument as a read value."""
    function, arguments = copyreg.dispatch_table[type(obj)](obj)
    return [
        f"{function.__module__}.{function.__qualname__}",
        [value_reading(a, a)[:2] for a in arguments],
    ]


def run_pickle(recipe, caught, consumer):
    _, record, positional, protocol = recipe
    args = [realise(s) for s in positional]
    since = len(caught)
    try:
        made = MAKERS[record](*args)
        members = _loaded_members(made, protocol)
        reductions = [_reduction(made)] + [
            _reduction(getattr(made, f)) for f, kind in FIELD_KINDS[record] if kind in ENUM_CLASSES
        ]
    except BaseException as exc:
        return ["raised", error(exc), _warned(caught, since)]
    return [
        "made",
        record_reading(made, caught),
        members,
        reductions,
        _warned(caught, since),
        attempt(lambda: pickle.loads(pickle.dumps(made, protocol)), caught),
        attempt(lambda: copy.copy(made), caught),
        attempt(lambda: copy.deepcopy(made), caught),
    ]


def run_unpickle_record(recipe, caught, consumer):
    _, class_name, fields = recipe
    args = [realise(s) for s in fields]
    return attempt(lambda: _unpickle.record(realise(class_name), *args), caught)


def run_unpickle_member(recipe, caught, consumer):
    _, class_name, member = recipe
    return attempt(
        lambda: _unpickle.member(realise(class_name), realise(member)), caught, enumeration=True
    )


BINARY = (
    ("==", operator.eq),
    ("!=", operator.ne),
    ("<", operator.lt),
    ("<=", operator.le),
    (">", operator.gt),
    (">=", operator.ge),
)


def _calling(name):
    def call(a, b):
        return getattr(a, name)(b)

    return call


# The methods themselves, called as code that calls them directly does (NotImplemented shows).
BINARY += tuple(
    (name, _calling(name)) for name in ("__eq__", "__ne__", "__lt__", "__le__", "__gt__", "__ge__")
)
UNARY = (
    ("hash", hash),
    ("int", int),
    ("repr", repr),
    ("str", str),
    ("bool", bool),
    ("index", operator.index),
)


def _operation(function, args, caught):
    since = len(caught)
    try:
        result = function(*args)
    except BaseException as exc:
        seen = ["raised", error(exc)]
    else:
        seen = [_type_name(result), _text(repr(result))]
    calls = [a.calls for a in args if hasattr(a, "calls")]
    return seen + [calls, _warned(caught, since)]


def run_enum_ops(recipe, caught, consumer):
    """Every operation of one value (a member or a value read from a field) against every
    operand, from either side."""
    _, value, operands = recipe
    unary = [_operation(function, (realise(value),), caught) for _, function in UNARY]
    binary = []
    for operand in operands:
        row = []
        for _, function in BINARY:
            row.append(_operation(function, (realise(value), realise(operand)), caught))
            row.append(_operation(function, (realise(operand), realise(value)), caught))
        binary.append(row)
    return [unary, binary]


ROUTES = {
    "maker": run_maker,
    "c_abi": run_c_abi,
    "c_enum": run_c_enum,
    "pickle": run_pickle,
    "unpickle_record": run_unpickle_record,
    "unpickle_member": run_unpickle_member,
    "enum_ops": run_enum_ops,
}


def _with_shown_as(recipe, which):
    """`recipe` with each datetime whose attributes differ from its fields (dtshown) replaced by a
    plain datetime of its stored fields (which=1) or of those its attributes show (which=2)."""
    if isinstance(recipe, (list, tuple)):
        if recipe and recipe[0] == "dtshown":
            return ["dtpickled", list(recipe[which])]
        return [_with_shown_as(item, which) for item in recipe]
    return recipe


def _holds_shown(recipe):
    if isinstance(recipe, (list, tuple)):
        return (bool(recipe) and recipe[0] == "dtshown") or any(_holds_shown(s) for s in recipe)
    return False


def outcome(recipe, consumer):
    """Everything the case `recipe` observes. A case that holds a datetime whose attributes show
    other fields than it stores is also run with plain datetimes of either (see EXPECTED)."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        seen = ROUTES[recipe[0]](recipe, caught, consumer)
        if _holds_shown(recipe):
            return {
                "as_given": seen,
                "stored": ROUTES[recipe[0]](_with_shown_as(recipe, 1), caught, consumer),
                "shown": ROUTES[recipe[0]](_with_shown_as(recipe, 2), caught, consumer),
            }
    return seen


# --- generating the values -----------------------------------------------------------------------

FLOAT_EDGES = [
    0.0,
    -0.0,
    1.0,
    -1.5,
    0.1,
    5e-324,
    -5e-324,
    2.2250738585072014e-308,
    1.7976931348623157e308,
    -1.7976931348623157e308,
    float("inf"),
    float("-inf"),
    float("nan"),
    -float("nan"),
    2.0**53,
    2.0**63,
    -(2.0**63),
    1e-300,
]
INT64_EDGES = [
    0,
    1,
    -1,
    INT64_MIN,
    INT64_MAX,
    INT64_MIN + 1,
    INT64_MAX - 1,
    2**31,
    -(2**31),
    2**32,
    2**53 + 1,
]
BEYOND_INT64 = [2**63, -(2**63) - 1, 2**64, -(2**64), 2**100, -(2**1100)]
INT32_EDGES = [0, 1, -1, INT32_MIN, INT32_MAX, INT32_MIN + 1, INT32_MAX - 1, 20, 125]
BEYOND_INT32 = [2**31, -(2**31) - 1, 2**32, 2**63, -(2**63) - 1, 2**70]
# Pieces of texts: ASCII, a NUL, line breaks and quotes, Latin-1, CJK, characters beyond the BMP.
TEXT_PIECES = [
    "BTC",
    "USDT",
    "-",
    "a",
    "Z",
    "0",
    "\x00",
    "\n",
    "\r\\'\"",
    "é",
    "ÿ",
    "\x7f",
    "\x80",
    "日本円",
    "泰达币",
    "ключ",
    "€",
    "\u2028",
    "\ufeff",
    "\uffff",
    "𝄞",
    "🚀",
    "😀",
    "\U0010ffff",
    " ",
]
SURROGATES = ["\ud800", "\udbff", "\udc00", "\udfff", "\udc80"]
BAD_UTF8 = [
    "ff",
    "c080",
    "e080af",
    "eda080",
    "edbfbf",
    "f4908080",
    "f880808080",
    "80",
    "c3",
    "e697",
    "f09f9a",
    "c328",
    "e28228",
    "fe",
    "4142ff43",
]


def a_text(rng, surrogate=False):
    kind = rng.random()
    if kind < 0.08:
        text = ""
    elif kind < 0.1:
        text = rng.choice(TEXT_PIECES) * rng.choice([300, 1000, 4096])
    else:
        text = "".join(rng.choice(TEXT_PIECES) for _ in range(rng.randrange(1, 5)))
        if kind < 0.2:
            text = text[:1]  # one character: some of which the interpreter caches
    if surrogate:
        at = rng.randrange(len(text) + 1)
        text = text[:at] + rng.choice(SURROGATES) + text[at:]
    return text


def a_float_bits(rng):
    kind = rng.random()
    if kind < 0.35:
        return f"{rng.getrandbits(64):016x}"  # any double: subnormals, NaN payloads
    if kind < 0.6:
        return bits(rng.choice(FLOAT_EDGES))
    return bits(rng.uniform(-1e6, 1e6) if kind < 0.85 else float(rng.randrange(-1000, 1000)))


def f_recipe(rng):
    return ("f", a_float_bits(rng))


def an_int64(rng):
    kind = rng.random()
    if kind < 0.4:
        return rng.randrange(INT64_MIN, INT64_MAX + 1)
    if kind < 0.7:
        return rng.choice(INT64_EDGES)
    return rng.randrange(-(10**6), 10**6)


def _index_value(rng, value):
    """What an __index__ of the generator's objects returns for `value`: the int, or an int
    subclass (which interpreters warn of)."""
    return ("i", value) if rng.random() < 0.8 else ("IntSub", value)


# Values that no field takes are among those whose refusal reads alike on both interpreters, where
# the text is the interpreter's own (float(x) gives it too): not an object of a class that CPython
# defines in C in another module (datetime.date, decimal.Decimal), which it names with that module
# ("must be real number, not datetime.date") and PyPy, whose class is Python, without; not a
# __float__ that returns a non-float (PyPy 3.9: "__float__ returned non-float (type 'int')",
# CPython 3.11: "HasFloat.__float__ returned non-float (type int)"), nor Decimal("sNaN") (PyPy's
# decimal: "Cannot convert signaling NaN to float", CPython's: "cannot ...").
def float_recipe(rng, good):
    if good:
        return rng.choice(
            [
                f_recipe,
                f_recipe,
                f_recipe,
                f_recipe,
                lambda r: ("i", an_int64(r)),
                lambda r: ("i", r.choice(BEYOND_INT64[:-1] + [2**1023, 2**1024 - 2**971])),
                lambda r: ("b", r.random() < 0.5),
                lambda r: ("IntSub", an_int64(r)),
                lambda r: ("IntOwn", an_int64(r)),
                lambda r: ("FloatSub", a_float_bits(r)),
                lambda r: ("FloatOwn", a_float_bits(r)),
                lambda r: (
                    "Decimal",
                    r.choice(
                        [
                            "1.1",
                            "-0",
                            "NaN",
                            "-NaN",
                            "Infinity",
                            "-Infinity",
                            "1e400",
                            "1e-400",
                            "123456789.123456789",
                            str(r.uniform(-1e9, 1e9)),
                        ]
                    ),
                ),
                lambda r: ("Fraction", r.randrange(-(10**20), 10**20), r.randrange(1, 10**6)),
                lambda r: ("HasFloat", f_recipe(r)),
                lambda r: ("HasFloat", ("FloatSub", a_float_bits(r))),
                lambda r: ("HasIndex", _index_value(r, an_int64(r))),
                lambda r: ("FloatAndIndex",),
            ]
        )(rng)
    return rng.choice(
        [
            ("i", rng.choice([2**1024, 2**1024 - 2**970, -(2**1100), 10**400])),
            ("s", "1.5"),
            ("s", ""),
            ("none",),
            ("bytes", "31"),
            ("obj",),
            ("FloatRaises", "exception"),
            ("FloatRaises", "interrupt"),
            ("HasIndex", ("s", "1")),
            ("HasIndex", ("i", 2**1100)),
            ("IndexRaises", "exception"),
            ("IndexRaises", "interrupt"),
            ("Fraction", 10**400, 3),
            ("member", "RunMode", "Live"),
        ]
    )


def int_recipe(rng, good, low, high, edges, beyond):
    def value(r):
        return (
            an_int64(r)
            if low == INT64_MIN
            else r.choice([r.randrange(low, high + 1), r.choice(edges), r.randrange(-1000, 1000)])
        )

    if good:
        return rng.choice(
            [
                lambda r: ("i", value(r)),
                lambda r: ("i", value(r)),
                lambda r: ("i", value(r)),
                lambda r: ("b", r.random() < 0.5),
                lambda r: ("IntSub", value(r)),
                lambda r: ("IntOwn", value(r)),
                lambda r: ("HasIndex", _index_value(r, value(r))),
            ]
        )(rng)
    return rng.choice(
        [
            ("i", rng.choice(beyond)),
            ("IntSub", rng.choice(beyond)),
            ("IntOwn", rng.choice(beyond)),
            ("HasIndex", ("i", rng.choice(beyond))),
            ("HasIndex", ("s", "1")),
            ("HasIndex", ("f", bits(1.0))),
            ("IndexRaises", "exception"),
            ("IndexRaises", "interrupt"),
            ("f", bits(1.0)),
            ("Fraction", 1, 1),
            ("s", "1"),
            ("none",),
            ("obj",),
            ("member", "TradeKind", "Future"),
            ("HasFloat", ("f", bits(1.0))),
        ]
    )


def text_recipe(rng, good):
    if good:
        kind = rng.random()
        if kind < 0.85:
            return ("s", a_text(rng))
        return (rng.choice(["StrSub", "StrOwnEncode", "StrLyingEq"]), a_text(rng))
    return rng.choice(
        [
            ("s", a_text(rng, surrogate=True)),
            ("StrSub", a_text(rng, surrogate=True)),
            ("bytes", "616263"),
            ("none",),
            ("i", 5),
            ("obj",),
            ("ClassRaises",),
        ]
    )


def enum_recipe(rng, good, class_name):
    count = len(MEMBERS[class_name])
    others = [c for c in ENUMERATIONS if c != class_name]
    if good:
        value = rng.randrange(count)
        return rng.choice(
            [
                ("i", value),
                ("i", value),
                ("member", class_name, MEMBERS[class_name][value]),
                ("member", class_name, MEMBERS[class_name][value]),
                ("read", class_name, MEMBERS[class_name][value]),
                ("b", value == 1) if value < 2 else ("i", value),
                ("IntSub", value),
                ("IntOwn", value),
            ]
        )
    other = rng.choice(others)
    return rng.choice(
        [
            (
                "i",
                rng.choice([-1, count, 255, 256, INT64_MAX, INT64_MIN, 2**63, -(2**63) - 1, 2**70]),
            ),
            ("IntSub", rng.choice([-1, count, 2**63])),
            ("IntOwn", count),
            ("member", other, rng.choice(MEMBERS[other])),
            ("read", other, MEMBERS[other][0]) if other in READ_FROM else ("i", -1),
            ("HasIndex", ("i", 0)),
            ("f", bits(0.0)),
            ("s", "0"),
            ("none",),
            ("obj",),
        ]
    )


def a_fields(rng):
    """(year, month, day, hour, minute, second, microsecond) of a valid datetime."""
    kind = rng.random()
    if kind < 0.08:
        return (1, 1, 1, 0, 0, 0, 0)  # the first instant a record holds
    if kind < 0.16:
        return (9999, 12, 31, 23, 59, 59, 999_999)  # and the last
    year = rng.choice(
        [1, 9999, 1970, 1969, 2000, 2024, rng.randrange(1, 10000), rng.randrange(1900, 2100)]
    )
    month = rng.randrange(1, 13)
    last = calendar.monthrange(year, month)[1]
    return (
        year,
        month,
        rng.choice([1, 28, last, rng.randrange(1, last + 1)]),
        rng.randrange(24),
        rng.randrange(60),
        rng.randrange(60),
        rng.choice([0, 1, 999_999, rng.randrange(1000) * 1000, rng.randrange(1_000_000)]),
    )


# Per field, values beyond its range that a datetime rebuilt from its pickled state may hold (only
# its month is checked there): a year, day, hour, minute or second no constructor makes, and a
# microsecond of 10^6 and more (at second 59, a leap second's form).
PICKLED_BEYOND = (
    [0, 10000, 65535],
    None,
    [0, 32, 255],
    [24, 25, 255],
    [60, 99, 255],
    [60, 61, 255],
    [1_000_000, 1_500_000, 1_999_999, 2_000_000, 2**24 - 1],
)


def _bad_pickled_fields(rng):
    fields = list(a_fields(rng))
    place = rng.choice([0, 2, 2, 2, 3, 4, 5, 6])
    beyond = PICKLED_BEYOND[place]
    if place == 2 and rng.random() < 0.8:  # a day its month does not have: the 29th to 31st
        fields[1] = rng.choice([2, 4, 6, 9, 11])
        beyond = list(range(calendar.monthrange(fields[0], fields[1])[1] + 1, 32))
    fields[place] = rng.choice(beyond)
    if place == 6 and rng.random() < 0.5:
        fields[5] = 59
    return fields


def date_recipe(rng, good):
    if good:
        kind = rng.random()
        if kind < 0.6:
            return ("dt", a_fields(rng), "utc", 1 if rng.random() < 0.1 else 0)
        if kind < 0.7:
            return ("dt", a_fields(rng), rng.choice(["zero", "zero_named", "zero_gmt"]), 0)
        if kind < 0.8:
            return ("dtsub", a_fields(rng), "utc")
        if kind < 0.87:
            return ("dtpickled", a_fields(rng))
        if kind < 0.93:
            fields = list(a_fields(rng))
            fields[5:7] = [
                59,
                rng.choice([1_000_000, 1_999_999, rng.randrange(1_000_000, 2_000_000)]),
            ]
            return ("dtpickled", fields)
        stored = a_fields(rng)
        shown = list(stored)
        place = rng.randrange(7)
        shown[place] = a_fields(rng)[place]
        if place != 1 and rng.random() < 0.2:
            shown[place] = rng.choice(PICKLED_BEYOND[place][:2])
        return ("dtshown", stored, shown)
    kind = rng.random()
    if kind < 0.4:
        zone = rng.choice(
            ["naive", "plus8", "minus0530", "tiny", "zero_offset", "lying_utc", "eq_raises"]
        )
        return ("dt", a_fields(rng), zone, 0)
    if kind < 0.7:
        return ("dtpickled", _bad_pickled_fields(rng))
    if kind < 0.75:
        return ("dtsub", a_fields(rng), rng.choice(["naive", "plus8"]))
    return rng.choice(
        [
            ("date", 2024, 1, 1),
            ("s", "2024-01-01T00:00:00Z"),
            ("none",),
            ("i", 0),
            ("ClassRaises",),
            ("f", bits(1.5)),
        ]
    )


def exact_recipe(rng, kind, good):
    """A value of the very type a field stores (a float or an int, an int, a str, an int or a
    member, a datetime), which is what the makers on PyPy take in their common case; not good,
    one of that type that the field refuses."""
    if kind == "float64":
        if good:
            return f_recipe(rng) if rng.random() < 0.7 else ("i", an_int64(rng))
        return ("i", rng.choice([2**1024, 2**1024 - 2**970, -(2**1100)]))
    if kind in ("int64", "int32"):
        low, high, edges, beyond = (
            (INT64_MIN, INT64_MAX, INT64_EDGES, BEYOND_INT64)
            if kind == "int64"
            else (INT32_MIN, INT32_MAX, INT32_EDGES, BEYOND_INT32)
        )
        if good:
            return ("i", rng.choice([rng.randrange(low, high + 1), rng.choice(edges)]))
        return ("i", rng.choice(beyond))
    if kind == "text":
        return ("s", a_text(rng, surrogate=not good))
    if kind == "date":
        if good:
            kind = rng.random()
            if kind < 0.8:
                return ("dt", a_fields(rng), "utc", 1 if rng.random() < 0.1 else 0)
            fields = list(a_fields(rng))
            if kind < 0.9:
                fields[5:7] = [59, rng.choice([1_000_000, rng.randrange(1_000_000, 2_000_000)])]
            return ("dtpickled", fields)
        if rng.random() < 0.6:
            return ("dtpickled", _bad_pickled_fields(rng))
        return ("dt", a_fields(rng), rng.choice(["naive", "zero", "plus8", "zero_offset"]), 0)
    count = len(MEMBERS[kind])
    if good:
        value = rng.randrange(count)
        return ("i", value) if rng.random() < 0.5 else ("member", kind, MEMBERS[kind][value])
    other = rng.choice([c for c in ENUMERATIONS if c != kind])
    return rng.choice(
        [
            ("i", rng.choice([-1, count, 255, INT64_MAX, INT64_MIN, 2**63, 2**70])),
            ("member", other, MEMBERS[other][0]),
        ]
    )


def value_recipe(rng, kind, good, exact=False):
    if exact:
        return exact_recipe(rng, kind, good)
    if kind == "float64":
        return float_recipe(rng, good)
    if kind == "int64":
        return int_recipe(rng, good, INT64_MIN, INT64_MAX, INT64_EDGES, BEYOND_INT64)
    if kind == "int32":
        return int_recipe(rng, good, INT32_MIN, INT32_MAX, INT32_EDGES, BEYOND_INT32)
    if kind == "text":
        return text_recipe(rng, good)
    if kind == "date":
        return date_recipe(rng, good)
    return enum_recipe(rng, good, kind)


def field_recipes(rng, record, wild=None):
    """A recipe for each field of `record`: every one good, or one bad (a date more often than
    others: it has the most ways to be), or (wild) each good or bad; in most cases each of the
    exact type the field stores (see exact_recipe), else of any."""
    kinds = [kind for _, kind in FIELD_KINDS[record]]
    mode = rng.random() if wild is None else wild
    exact = rng.random() < 0.65
    places = [i for i, kind in enumerate(kinds) for _ in range(4 if kind == "date" else 1)]
    bad = rng.choice(places) if 0.55 <= mode < 0.9 else None
    return [
        value_recipe(rng, kind, i != bad if mode < 0.9 else rng.random() < 0.7, exact)
        for i, kind in enumerate(kinds)
    ]


def maker_case(rng):
    record = rng.choice(RECORD_NAMES)
    recipes = field_recipes(rng, record)
    names = list(FIELDS[record])
    shape = rng.random()
    if shape < 0.45:
        return ["maker", record, recipes, []]
    if shape < 0.92:  # some by position, the rest by keyword in any order
        split = 0 if shape < 0.75 else rng.randrange(len(names))
        keywords = list(zip(names[split:], recipes[split:]))
        rng.shuffle(keywords)
        return ["maker", record, recipes[:split], keywords]
    wrong = rng.randrange(6)
    if wrong == 0:  # one missing
        return ["maker", record, recipes[:-1], []]
    if wrong == 1:  # one too many
        return ["maker", record, recipes + [("i", 1)], []]
    if wrong == 2:  # an unknown keyword
        unknown = rng.choice(["x", "open_time", "kind", "price"])
        return ["maker", record, recipes, [[unknown, ("i", 1)]]]
    if wrong == 3:  # one missing among keywords
        keywords = list(zip(names, recipes))
        del keywords[rng.randrange(len(keywords))]
        return ["maker", record, [], keywords]
    if wrong == 4:  # a field given twice
        at = rng.randrange(len(names))
        return [
            "maker",
            record,
            recipes[: at + 1],
            [[names[at], recipes[at]]] + list(zip(names[at + 1 :], recipes[at + 1 :])),
        ]
    return ["maker", record, [], []]


def c_text(rng, good):
    if good:
        kind = rng.random()
        if kind < 0.85:
            return ("bytes", a_text(rng).encode().hex())
        if kind < 0.93:
            return ("none",)
        data = a_text(rng).encode()
        return ("cslice", data.hex(), rng.randrange(len(data) + 1))  # may cut a character
    return rng.choice(
        [
            ("bytes", rng.choice(BAD_UTF8)),
            ("bytes", a_text(rng).encode().hex() + rng.choice(BAD_UTF8)),
            ("bytes", a_text(rng, surrogate=True).encode("utf-8", "surrogatepass").hex()),
            ("cnull", rng.choice([1, 3, 2**40])),
            ("cslice", "616263", rng.choice([2**63, 2**64 - 1])),
        ]
    )


LEAP_NANOSECONDS = [1_000_000_000, 1_000_000_999, 1_999_999_999]


def c_time(rng, good):
    if good:
        kind = rng.random()
        if kind < 0.5:
            seconds = rng.randrange(YEAR_1, YEAR_10000)
        elif kind < 0.8:
            seconds = rng.choice([YEAR_1, YEAR_10000 - 1, 0, -1, 59, 1483228799, YEAR_1 + 59])
        else:
            seconds = rng.randrange(YEAR_1 // 60, YEAR_10000 // 60) * 60 + 59
        nanoseconds = rng.choice(
            [0, 1, 999, 999_999, 999_999_999, rng.randrange(10**9), rng.randrange(1000) * 10**6]
        )
        if seconds % 60 == 59 and rng.random() < 0.4:
            nanoseconds = rng.choice(LEAP_NANOSECONDS + [rng.randrange(10**9, 2 * 10**9)])
        return ("ctime", seconds, nanoseconds)
    return rng.choice(
        [
            (
                "ctime",
                rng.choice([YEAR_1 - 1, YEAR_10000, INT64_MIN, INT64_MAX, YEAR_1 - 86400]),
                0,
            ),
            (
                "ctime",
                rng.randrange(YEAR_1, YEAR_10000) // 60 * 60 + rng.randrange(59),
                rng.choice(LEAP_NANOSECONDS),
            ),
            ("ctime", rng.randrange(YEAR_1, YEAR_10000), rng.choice([2 * 10**9, 2**32 - 1])),
            ("ctime", YEAR_10000 - 1, 2_000_000_000),
        ]
    )


def c_value(rng, kind, good):
    if kind == "float64":
        return f_recipe(rng)
    if kind == "int64":
        return ("i", an_int64(rng))
    if kind == "int32":
        return ("i", rng.choice([rng.randrange(INT32_MIN, INT32_MAX + 1), rng.choice(INT32_EDGES)]))
    if kind == "text":
        return c_text(rng, good)
    if kind == "date":
        return c_time(rng, good)
    count = len(MEMBERS[kind])
    if good:
        return ("i", rng.randrange(count))
    return ("i", rng.choice([-1, count, 255, 256, 2**32, INT64_MAX, INT64_MIN]))


def c_abi_case(rng):
    record = rng.choice(RECORD_NAMES)
    kinds = [kind for _, kind in FIELD_KINDS[record]]
    mode = rng.random()
    bad = rng.randrange(len(kinds)) if mode >= 0.6 else None
    return ["c_abi", record, [c_value(rng, kind, i != bad) for i, kind in enumerate(kinds)]]


def c_enum_case(rng):
    enum_class = rng.choice(
        [rng.randrange(len(ENUMERATIONS))] * 8 + [-1, len(ENUMERATIONS), 2**31 - 1]
    )
    count = len(MEMBERS[ENUMERATIONS[enum_class]]) if 0 <= enum_class < len(ENUMERATIONS) else 2
    value = rng.choice([rng.randrange(count)] * 8 + [-1, count, 256, INT64_MIN, INT64_MAX])
    return ["c_enum", enum_class, value]


def pickle_case(rng):
    record = rng.choice(RECORD_NAMES)
    recipes = field_recipes(rng, record, wild=0.0)
    return ["pickle", record, recipes, rng.randrange(pickle.HIGHEST_PROTOCOL + 1)]


def unpickle_record_case(rng):
    record = rng.choice(RECORD_NAMES)
    recipes = field_recipes(rng, record)
    kind = rng.random()
    if kind < 0.8:
        name = ("s", record)
    else:
        name = rng.choice(
            [
                ("s", "Nope"),
                ("s", record.lower()),
                ("s", "RunMode"),
                ("i", 5),
                ("none",),
                ("StrSub", record),
                ("s", ""),
            ]
        )
    if rng.random() < 0.05:
        recipes = recipes[:-1] if rng.random() < 0.5 else recipes + [("i", 0)]
    return ["unpickle_record", name, recipes]


def unpickle_member_case(rng):
    class_name = rng.choice(ENUMERATIONS)
    kind = rng.random()
    if kind < 0.7:
        member = ("s", rng.choice(MEMBERS[class_name]))
    else:
        other = rng.choice(ENUMERATIONS)
        member = rng.choice(
            [
                ("s", rng.choice(MEMBERS[other])),
                ("s", "__doc__"),
                ("s", "__eq__"),
                ("s", ""),
                ("i", 0),
                ("none",),
                ("StrSub", MEMBERS[class_name][0]),
            ]
        )
    name = (
        ("s", class_name)
        if rng.random() < 0.9
        else rng.choice([("s", "Pair"), ("s", "Nope"), ("i", 1), ("StrSub", class_name)])
    )
    return ["unpickle_member", name, member]


CASES = (
    (maker_case, 0.42),
    (c_abi_case, 0.25),
    (c_enum_case, 0.03),
    (pickle_case, 0.15),
    (unpickle_record_case, 0.1),
    (unpickle_member_case, 0.05),
)


def a_case(rng):
    pick = rng.random()
    for make, share in CASES:
        if pick < share:
            return make(rng)
        pick -= share
    return CASES[0][0](rng)


# Every operand an enumeration value is held against.
OPERANDS = (
    [
        ("i", v)
        for v in (
            0,
            1,
            2,
            3,
            5,
            11,
            12,
            -1,
            255,
            256,
            INT64_MAX,
            INT64_MIN,
            2**63,
            -(2**63) - 1,
            2**70,
        )
    ]
    + [
        ("b", True),
        ("b", False),
        ("IntSub", 1),
        ("IntSub", 2**63),
        ("IntOwn", 1),
        ("IntOwn", 7),
        ("IntOwn", 0),
        ("IntEq", 1),
        ("HasIndex", ("i", 1)),
        ("HasIndex", ("i", 0)),
        ("HasIndex", ("IntSub", 1)),
        ("HasIndex", ("i", 2**70)),
        ("HasIndex", ("s", "1")),
        ("IndexRaises", "exception"),
        ("IndexRaises", "interrupt"),
        ("f", bits(1.0)),
        ("f", bits(0.0)),
        ("f", bits(float("nan"))),
        ("s", "1"),
        ("s", "RunMode.Simulation"),
        ("none",),
        ("obj",),
    ]
    + [("member", c, m) for c in ENUMERATIONS for m in MEMBERS[c]]
    + [("read", c, m) for c in READ_FROM for m in MEMBERS[c][:2]]
)


def enum_ops_cases():
    values = [("member", c, m) for c in ENUMERATIONS for m in MEMBERS[c]]
    values += [("read", c, m) for c in READ_FROM for m in MEMBERS[c]]
    return [["enum_ops", value, OPERANDS] for value in values]


def _plain(recipe):
    """A recipe as JSON gives it back (lists for tuples)."""
    return json.loads(json.dumps(recipe))


def generate(seed, first, count, consumer, enum_ops, out):
    """Writes the cases [first, first + count) of `seed`, then (enum_ops) every enumeration
    operation (their index None), as JSON lines. Case i of a seed is the same however the cases
    are cut into runs: its values come from a generator seeded with the seed and i."""
    out.write(
        json.dumps(
            {
                "implementation": platform.python_implementation(),
                "version": platform.python_version(),
                "seed": seed,
                "first": first,
                "count": count,
            }
        )
        + "\n"
    )
    cases = itertools.chain(
        (
            (index, a_case(random.Random(seed << 32 | index)))
            for index in range(first, first + count)
        ),
        ((None, recipe) for recipe in (enum_ops_cases() if enum_ops else ())),
    )
    written = 0
    for index, case in cases:
        recipe = _plain(case)
        out.write(
            json.dumps([index, recipe, outcome(recipe, consumer)], separators=(",", ":")) + "\n"
        )
        written += 1
    out.write(json.dumps({"done": written}) + "\n")
    out.flush()


# --- comparing -----------------------------------------------------------------------------------


def _cached_by_cpython(text):
    """Whether CPython hands out its one cached str for `text` whenever one is made: the empty
    str and the single characters up to U+00FF."""
    return text == "" or (len(text) == 1 and ord(text) < 256)


def _paired_readings(x, y):
    """The record readings that lie at the same place of two outcomes, in pairs."""
    if isinstance(x, dict) and isinstance(y, dict):
        if "fields" in x and "fields" in y:
            yield x, y
        for key in x.keys() & y.keys():
            yield from _paired_readings(x[key], y[key])
    elif isinstance(x, list) and isinstance(y, list):
        for a, b in zip(x, y):
            yield from _paired_readings(a, b)


def _same_str_each_read(recipe, pypy, cpython):
    problems = []
    for a, b in _paired_readings(pypy, cpython):
        for field, x, y in zip(FIELDS.get(a["record"], ()), a["fields"], b["fields"]):
            if x[0] == y[0] == "builtins.str" and len(x) == len(y) == 4:
                if x[2] is not True:
                    problems.append(f"{field}: PyPy gave a new str on the second read")
                if y[2] is not _cached_by_cpython(y[1]):
                    problems.append(
                        f"{field}: CPython's second read of {y[1]!r} gave "
                        f"{'the same' if y[2] else 'a new'} str"
                    )
                x[2] = y[2] = "checked"
    return problems


_BUILTINS_NAME = re.compile(rf"\bbuiltins\.({'|'.join(QIREX_CLASS_NAMES)})\b")


def _class_named_bare(recipe, pypy, cpython):
    """TypeErrors whose args and text differ only where CPython names a qirex class 'builtins.X'
    and PyPy 'X'."""

    def walk(x, y):
        if isinstance(x, list) and isinstance(y, list) and len(x) == len(y):
            if (
                len(x) == 6
                and x[0] == y[0] == "builtins.TypeError"
                and isinstance(y[2], str)
                and x[1:3] == [_BUILTINS_NAME.sub(r"\1", text) for text in y[1:3]]
            ):
                y[1:3] = x[1:3]
            for a, b in zip(x, y):
                walk(a, b)
        elif isinstance(x, dict) and isinstance(y, dict):
            for key in x.keys() & y.keys():
                walk(x[key], y[key])

    walk(pypy, cpython)
    return []


def _attributes_of_subclasses(recipe, pypy, cpython):
    """A datetime subclass whose attributes override its fields: CPython takes the fields it
    stores, PyPy the attributes."""
    if not isinstance(pypy, dict) or "as_given" not in pypy:
        return []
    problems = []
    if pypy["as_given"] != pypy["shown"]:
        problems.append("PyPy did not take the datetime's attributes")
    if cpython["as_given"] != cpython["stored"]:
        problems.append("CPython did not take the datetime's stored fields")
    pypy["as_given"] = cpython["as_given"] = "checked"
    return problems


# The differences PyPy is known to show, each a rule: it checks that the difference is exactly
# the known one (its problems are reported as differences) and then marks the parts it checked
# alike, so that whatever else differs is still found.
EXPECTED = (
    (
        "a datetime subclass that overrides year and the other fields: CPython reads the stored "
        "fields, PyPy the overriding attributes (docs/pypy.md)",
        _attributes_of_subclasses,
    ),
    (
        "a text field gives back the same str on each read, on PyPy the str made once with the "
        "record (a known PyPy difference, marked so in test_records.py)",
        _same_str_each_read,
    ),
    (
        "the interpreter names a class by its type's name, which is 'builtins.Pair' on CPython and "
        "'Pair' on PyPy (docs/pypy.md: repr(qirex.Pair)), in the texts of its own errors "
        "(ordering, hashing, operator.index, a record or member where a number is expected)",
        _class_named_bare,
    ),
)


def _first_difference(a, b, path=""):
    """(path, a's part, b's part) of the first place where a and b differ, or None; two lists of
    different lengths are shown whole."""
    if (
        type(a) is not type(b)
        or not isinstance(a, (list, dict))
        or (isinstance(a, list) and len(a) != len(b))
    ):
        return None if a == b else (path or "outcome", a, b)
    if isinstance(a, dict):
        for key in sorted(a.keys() | b.keys()):
            found = _first_difference(a.get(key), b.get(key), f"{path}.{key}")
            if found:
                return found
        return None
    for i, (x, y) in enumerate(zip(a, b)):
        found = _first_difference(x, y, f"{path}[{i}]")
        if found:
            return found
    return None


def compare_lines(pypy_line, cpython_line):
    """None when the two lines of one case agree but for the EXPECTED differences; else (kind,
    account): what kind of difference it is (the route and the place, or the rule's problem), and
    a readable account of the case and what differs."""
    if pypy_line == cpython_line:
        return None
    index, recipe, pypy = json.loads(pypy_line)
    cpython_index, cpython_recipe, cpython = json.loads(cpython_line)
    if (index, recipe) != (cpython_index, cpython_recipe):
        return (
            "the generators went apart",
            f"the generators went apart at case {index}: PyPy made {recipe!r}, CPython "
            f"{cpython_recipe!r} (case {cpython_index})",
        )
    problems = []
    for reason, rule in EXPECTED:
        problems += [f"{problem} ({reason})" for problem in rule(recipe, pypy, cpython)]
    found = _first_difference(pypy, cpython)
    if not problems and found is None:
        return None
    if recipe[0] == "enum_ops":
        text = [f"the enumeration operations of {_recipe_text(recipe[1])}"]
    else:
        text = [f"case {index} ({recipe[0]}): {_recipe_text(recipe[1:])}"]
    text += [f"  expected difference not as known: {p}" for p in problems]
    kind = f"{recipe[0]}: {problems[0]}" if problems else ""
    if found:
        path, x, y = found
        place = _place(recipe, path)
        text.append(
            f"  at {place}:\n    PyPy    {_recipe_text(x, 1000)}\n"
            f"    CPython {_recipe_text(y, 1000)}"
        )
        kind = kind or f"{recipe[0]} at {re.sub(r'[0-9]+', '#', _place(recipe, path, True))}"
    return kind, "\n".join(text)


def _recipe_text(value, limit=1500):
    """JSON as it reads, a lone surrogate escaped (a report must be printable)."""
    text = json.dumps(value, ensure_ascii=False).encode("utf-8", "backslashreplace").decode()
    return text if len(text) <= limit else text[:limit] + "…"


# What each place of an operation's outcome holds (_operation).
_OPERATION_PARTS = ("result", "result", "calls of __index__", "warnings")


def _place(recipe, path, operand_kind=False):
    """A path into an outcome, and for an enumeration operation the operation it stands for, its
    operand in full (or by its kind) and the part of the outcome."""
    found = re.match(r"\[(\d)\]\[(\d+)\](?:\[(\d+)\])?(?:\[(\d+)\])?", path)
    if recipe[0] != "enum_ops" or not found:
        return path
    unary = found.group(1) == "0"
    part = found.group(3 if unary else 4)
    part = f", its {_OPERATION_PARTS[int(part)]}" if part else ""
    if unary:
        return f"{path} ({UNARY[int(found.group(2))][0]}(value){part})"
    operand = recipe[2][int(found.group(2))]
    operand = operand[0] if operand_kind else _recipe_text(operand)
    op, swapped = divmod(int(found.group(3) or 0), 2)
    left, right = (operand, "value") if swapped else ("value", operand)
    name = BINARY[op][0]
    shown = f"{left}.{name}({right})" if name.startswith("__") else f"{left} {name} {right}"
    return f"{path} ({shown}{part})"


# --- running both interpreters -------------------------------------------------------------------

VENVS = {"PyPy": ROOT / ".venv-pypy", "CPython": ROOT / ".venv-cpython"}


def interpreters(other=None):
    """The python of each implementation: this interpreter for its own; for the other, `other`
    or else the venv at the repository's root that the Makefile makes. Raises LookupError naming
    what is missing."""
    own = platform.python_implementation()
    found = {own: sys.executable}
    for name, venv in VENVS.items():
        if name != own:
            python = pathlib.Path(other) if other else venv / "bin" / "python"
            if not python.exists():
                raise LookupError(
                    f"{name} is needed to compare with, and {python} is missing "
                    "(make setup makes it)"
                )
            # A venv of another system (the host's, seen from a chroot of a newer Debian) may be
            # there and not run here.
            ran = subprocess.run(
                [str(python), "-c", "import qirex, qirex_factory"], capture_output=True, check=False
            )
            if ran.returncode != 0:
                raise LookupError(
                    f"{name} is needed to compare with, and {python} cannot import qirex here"
                )
            found[name] = str(python)
    return found


def build_consumers(pythons):
    """The C consumer built for each interpreter; its folder per implementation. LookupError when
    a tool is missing, RuntimeError when a build fails."""
    folders = {}
    for name, python in pythons.items():
        done = subprocess.run([python, __file__, "build"], capture_output=True, text=True)
        if done.returncode == 3:
            raise LookupError(done.stdout.strip())
        if done.returncode != 0:
            raise RuntimeError(f"building the C consumer for {name} failed:\n{done.stderr[-3000:]}")
        folders[name] = done.stdout.strip()
    return folders


class Run:
    """The comparison of cases [first, first + count) of `seed` under both interpreters."""

    def __init__(self, seed, first, count, enum_ops, pythons, consumers):
        self.seed, self.first, self.count = seed, first, count
        # The cases compared and those that differ; by kind of difference, how many and the
        # first reports (three).
        self.compared, self.differing, self.kinds, self.reports = 0, 0, {}, {}
        self.processes, self.errors = {}, {}
        for name in ("PyPy", "CPython"):
            command = [
                pythons[name],
                __file__,
                "generate",
                str(seed),
                str(first),
                str(count),
                consumers[name],
            ] + (["--enum-ops"] if enum_ops else [])
            self.errors[name] = tempfile.TemporaryFile("w+", encoding="utf-8", errors="replace")
            self.processes[name] = subprocess.Popen(
                command,
                stdout=subprocess.PIPE,
                stderr=self.errors[name],
                text=True,
                encoding="utf-8",
                bufsize=1 << 20,
            )

    def _stderr(self, name):
        self.errors[name].seek(0)
        return self.errors[name].read()[-3000:]

    def _failed(self, name, what):
        return RuntimeError(f"the {name} generator {what}:\n{self._stderr(name)}")

    def compare(self):
        """Reads both streams in step, comparing each case; raises RuntimeError if a generator
        fails (both are ended then). Returns self."""
        completed = False
        try:
            self._compare_streams()
            completed = True
        finally:
            failed = []
            for name, process in self.processes.items():
                if not completed:
                    process.kill()
                process.stdout.close()
                if process.wait() != 0 and completed:
                    failed.append(
                        f"the {name} generator exited with {process.returncode}:\n"
                        f"{self._stderr(name)}"
                    )
                self.errors[name].close()
            if failed:
                raise RuntimeError("\n".join(failed))
        return self

    def _compare_streams(self):
        pypy, cpython = self.processes["PyPy"].stdout, self.processes["CPython"].stdout
        headers = [json.loads(stream.readline() or "null") for stream in (pypy, cpython)]
        for name, header in zip(("PyPy", "CPython"), headers):
            if not header or header.get("implementation") != name:
                raise self._failed(name, f"did not start as {name} (header {header!r})")
        self.versions = {name: h["version"] for name, h in zip(("PyPy", "CPython"), headers)}
        while True:
            a, b = pypy.readline(), cpython.readline()
            if a.startswith("{") or b.startswith("{"):
                break
            if not a or not b:
                raise self._failed("PyPy" if not a else "CPython", "stopped before its end")
            self.compared += 1
            report = compare_lines(a, b)
            if report is not None:
                kind, text = report
                self.differing += 1
                self.kinds[kind] = self.kinds.get(kind, 0) + 1
                if self.kinds[kind] <= 3:
                    self.reports.setdefault(kind, []).append(text)
        ends = [json.loads(line) if line.startswith("{") else None for line in (a, b)]
        for name, end in zip(("PyPy", "CPython"), ends):
            if not end or end.get("done") != self.compared:
                raise self._failed(name, f"ended out of step ({end!r} after {self.compared})")


def summary(runs, limit=10):
    """The differences of `runs` for a reader: how many of each kind, then the first report of
    each kind, then more of them, `limit` reports in all."""
    kinds, reports = {}, {}
    for run in runs:
        for kind, count in run.kinds.items():
            kinds[kind] = kinds.get(kind, 0) + count
            reports.setdefault(kind, []).extend(run.reports[kind])
    order = sorted(kinds, key=lambda kind: -kinds[kind])
    shown = [reports[kind][i] for i in range(3) for kind in order if i < len(reports[kind])]
    return "\n".join([f"{kinds[kind]:>8,}  {kind}" for kind in order] + [""] + shown[:limit])


def main(argv):
    if argv[0] == "build":
        if consumer_build.find_tool("cmake") is None or consumer_build.find_tool("ninja") is None:
            print("cmake and ninja are needed to build the C consumer")
            return 3
        print(consumer_build.build_c_consumer())
        return 0
    if argv[0] == "generate":
        seed, first, count, folder = int(argv[1]), int(argv[2]), int(argv[3]), argv[4]
        sys.path.insert(0, folder)
        import qirex_consumer_c

        sys.stdout.reconfigure(encoding="utf-8", errors="surrogateescape")
        generate(seed, first, count, qirex_consumer_c, "--enum-ops" in argv, sys.stdout)
        return 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
