"""Hostile inputs, each run in a subprocess of the interpreter running the tests: every one must
end in its expected result or a clear exception, never in a crash, an abort, a byte read from
outside a table or an exception without a message.

    .venv-pypy/bin/python -m pytest tests/reliability/test_hostile_inputs.py
    .venv-cpython/bin/python -m pytest tests/reliability/test_hostile_inputs.py
"""

import json
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "consumers"))
from consumer_build import BuildError, build_c_consumer

sys.path.pop(0)

PRELUDE = """
import json, sys, warnings
from datetime import date, datetime, time, timedelta, timezone, tzinfo
import qirex
UTC = timezone.utc
warnings.simplefilter("ignore")

def pickled(y, s=0, us=0, month=1):
    # What a datetime can hold when made from its pickled state: only the month is checked.
    return datetime(bytes([y >> 8, y & 255, month, 1, 0, 0, s, us >> 16, us >> 8 & 255,
                           us & 255]), UTC)

def overriding(field, value):
    return type("Overriding", (datetime,), {field: property(lambda self: value)})(
        2024, 5, 17, tzinfo=UTC)

class Interrupting(type):
    def __getattribute__(cls, name):
        if name == "__qualname__":
            raise KeyboardInterrupt("qualname")
        return super().__getattribute__(name)
"""

RUNNER = """
try:
    result = {"ok": repr(run())}
except BaseException as exc:
    result = {"raised": type(exc).__name__, "message": str(exc)}
print(json.dumps(result))
"""

# (id, body of run(), expected outcome: ("ok", repr) or (exception name, message))
CASES = [
    # datetimes beyond what the writer's tables cover
    (
        "year 0 written",
        "return qirex.date_to_str(pickled(0))",
        ("ValueError", "invalid or out-of-range date"),
    ),
    (
        "year 12000 written",
        "return qirex.date_to_str(pickled(12000))",
        ("ValueError", "invalid or out-of-range date"),
    ),
    (
        "year 65535 written",
        "return qirex.date_to_str(pickled(65535))",
        ("ValueError", "invalid or out-of-range date"),
    ),
    (
        "year 0 truncated",
        "return qirex.truncate_to_day(pickled(0))",
        ("ValueError", "invalid or out-of-range date"),
    ),
    (
        "year 65535 truncated",
        "return qirex.truncate_to_day(pickled(65535))",
        ("ValueError", "invalid or out-of-range date"),
    ),
    (
        "second 59 + 1,500,000 us written",
        "return qirex.date_to_str(pickled(2024, 59, 1_500_000))",
        ("ok", "'2024-01-01T00:00:60.500+00:00'"),
    ),
    (
        "second 59 + 1,999,999 us written",
        "return qirex.date_to_str(pickled(2024, 59, 1_999_999))",
        ("ok", "'2024-01-01T00:00:60.999999+00:00'"),
    ),
    (
        "second 58 + 1,500,000 us",
        "return qirex.date_to_str(pickled(2024, 58, 1_500_000))",
        ("ValueError", "invalid or out-of-range time"),
    ),
    # endless re-entry from inside the argument conversion
    (
        "re-entry through __index__",
        """
        class I:
            __index__ = lambda self: qirex.ms_to_date(self)
        return qirex.ms_to_date(I())""",
        ("RecursionError", None),
    ),
    (
        "re-entry through tzinfo __eq__",
        """
        class Z(tzinfo):
            utcoffset = lambda self, d: timedelta(0)
            __eq__ = lambda self, o: qirex.date_to_str(datetime(2024, 1, 1, tzinfo=self)) == ""
            __hash__ = tzinfo.__hash__
        return qirex.date_to_str(datetime(2024, 1, 1, tzinfo=Z()))""",
        ("RecursionError", None),
    ),
    (
        "re-entry through an enumeration comparison",
        """
        class I:
            __index__ = lambda self: int(qirex.RunMode.Live == self)
        return qirex.RunMode.Live == I()""",
        ("ok", "False"),
    ),
    # interrupts where failures are dropped on purpose
    (
        "KeyboardInterrupt from __qualname__",
        "return qirex.str_to_date(Interrupting('Odd', (), {})())",
        ("KeyboardInterrupt", "qualname"),
    ),
    (
        "SystemExit from __index__ in a comparison",
        """
        class I:
            def __index__(self):
                raise SystemExit(3)
        return qirex.OrderStatus.Filled == I()""",
        ("SystemExit", "3"),
    ),
    # numbers at and beyond every edge
    (
        "ms_to_date 2**63",
        "return qirex.ms_to_date(2 ** 63)",
        ("OverflowError", "Python int too large to convert to C long"),
    ),
    ("ms_to_date -2**63", "return qirex.ms_to_date(-2 ** 63)", ("RuntimeError", "时间戳转换失败")),
    (
        "ms_to_date 2**1000",
        "return qirex.ms_to_date(2 ** 1000)",
        ("OverflowError", "Python int too large to convert to C long"),
    ),
    (
        "ms_to_date bool",
        "return qirex.ms_to_date(True)",
        ("ok", "datetime.datetime(1970, 1, 1, 0, 0, 0, 1000, tzinfo=datetime.timezone.utc)"),
    ),
    (
        "ms_to_date __index__ returns a str",
        """
        class I:
            __index__ = lambda self: "1"
        return qirex.ms_to_date(I())""",
        ("TypeError", "argument 'ts': __index__ returned non-int (type str)"),
    ),
    (
        "safe_float nan",
        "return qirex.safe_float(float('nan'), 2)",
        ("PanicException", "not yet implemented"),
    ),
    (
        "safe_float decimals 2**70",
        "return qirex.safe_float(1.0, 2 ** 70)",
        ("OverflowError", "Python int too large to convert to C long"),
    ),
    # texts
    (
        "str_to_date NUL inside",
        r"return qirex.str_to_date('2024-01-01T00:00:00\x00Z')",
        ("RuntimeError", None),
    ),
    (
        "str_to_date 10 MB",
        "return qirex.str_to_date('2024-01-01T00:00:00Z' + '9' * 10_000_000)",
        ("RuntimeError", None),
    ),
    (
        "str_to_date 10 MB of fraction",
        "return qirex.str_to_date('2024-01-01T00:00:00.' + '9' * 10_000_000 + 'Z')",
        ("ok", "datetime.datetime(2024, 1, 1, 0, 0, 0, 999999, tzinfo=datetime.timezone.utc)"),
    ),
    (
        "str_to_date lone surrogate",
        r"return qirex.str_to_date('2024-01-01T00:00:00\ud800Z')",
        ("UnicodeEncodeError", None),
    ),
    ("str_to_date empty", "return qirex.str_to_date('')", ("RuntimeError", None)),
    (
        "str_to_date year 10000",
        "return qirex.str_to_date('10000-01-01T00:00:00Z')",
        ("RuntimeError", None),
    ),
    # keywords
    (
        "keyword with a lone surrogate",
        r"return qirex.ms_to_date(**{'\ud800': 1})",
        ("TypeError", "ms_to_date() got an unexpected keyword argument '\ufffd\ufffd\ufffd'"),
    ),
    (
        "a thousand keywords",
        "return qirex.ms_to_date(**{f'k{i}': i for i in range(1000)})",
        ("TypeError", "ms_to_date() got an unexpected keyword argument 'k0'"),
    ),
    # datetime subclasses overriding what the conversion reads
    (
        "tzinfo property raises",
        """
        class D(datetime):
            tzinfo = property(lambda self: 1 / 0)
        return qirex.date_to_str(D(2024, 1, 1, tzinfo=UTC))""",
        None,
    ),
    (
        "tzinfo __eq__ gives an untestable value",
        """
        class Z(tzinfo):
            utcoffset = lambda self, d: timedelta(0)
            __eq__ = lambda self, o: type('F', (), {'__bool__': lambda s: 1 / 0})()
            __hash__ = tzinfo.__hash__
        return qirex.date_to_str(datetime(2024, 1, 1, tzinfo=Z()))""",
        ("ZeroDivisionError", "division by zero"),
    ),
    # records made without their native code (PyPy allows object.__new__)
    (
        "object.__new__ of a record",
        """
        try:
            order = object.__new__(qirex.Order)
        except TypeError:
            return 'refused'
        return [repr(getattr(order, f, None)) for f in ('id', 'volume', 'status')] and 'read'""",
        None,
    ),
    (
        "record class called",
        "return qirex.Candle(1, 2, x=3)",
        ("TypeError", "No constructor defined for Candle"),
    ),
    # slots called on objects of another class (PyPy's slot wrappers do not check them)
    (
        "__int__ of another enumeration",
        "return qirex.RunMode.__int__(qirex.TradeKind.Spot)",
        ("TypeError", None),
    ),
    ("__int__ of a float", "return qirex.RunMode.__int__(1.5)", ("TypeError", None)),
    ("__repr__ of a bare object", "return qirex.EventType.__repr__(object())", ("TypeError", None)),
    ("__eq__ of a bare object", "return qirex.RunMode.__eq__(object(), 1)", ("TypeError", None)),
    (
        "getter of another record",
        "return qirex.Order.__dict__['id'].__get__(qirex.Pair)",
        ("TypeError", None),
    ),
    # qirex_factory: a qirex rebound or tampered with before the factory's import
    (
        "qirex rebound to an empty module",
        """
        import types
        sys.modules["qirex"] = types.ModuleType("qirex")
        import qirex_factory""",
        (
            "ImportError",
            "qirex.Pair is not the class qirex_factory was built for (missing): qirex "
            "was replaced or tampered with, or comes from another build",
        ),
    ),
    (
        "qirex rebound to an int",
        """
        sys.modules["qirex"] = 5
        import qirex_factory""",
        ("ImportError", "qirex is not a module: qirex_factory needs the qirex extension"),
    ),
    (
        "record class swapped",
        """
        qirex.Order = qirex.Pair
        import qirex_factory""",
        (
            "ImportError",
            "qirex.Order is not the class qirex_factory was built for (another name): "
            "qirex was replaced or tampered with, or comes from another build",
        ),
    ),
    (
        "enumeration class replaced by a Python class",
        """
        qirex.OrderStatus = type("OrderStatus", (), {"__module__": "builtins"})
        import qirex_factory""",
        ("ImportError", None),
    ),  # PyPy sees another layout first, CPython other flags
    (
        "enumeration member replaced",
        """
        qirex.OrderStatus.Filled = qirex.OrderStatus.Created
        import qirex_factory""",
        ("ImportError", None),
    ),
    # qirex_factory: values no record can hold, and re-entry while converting a field
    (
        "factory enum 2**200",
        """
        import qirex_factory
        return qirex_factory.new_position(2 ** 200, "x", 0, 1.0, 1.0, 1)""",
        ("ValueError", f"kind: {2**200} is outside the values of TradeKind (0 to 1)"),
    ),
    (
        "factory enum from an int subclass with its own __int__",
        """
        import qirex_factory
        class Sly(int):
            __int__ = lambda self: 1 // 0
        return qirex_factory.new_position(Sly(1), "x", 0, 1.0, 1.0, 1).kind""",
        ("ok", "TradeKind.Future"),
    ),
    (
        "factory float through a raising __float__",
        """
        import qirex_factory
        class F:
            __float__ = lambda self: 1 // 0
        return qirex_factory.new_position(1, "x", 0, F(), 1.0, 1)""",
        ("ZeroDivisionError", "integer division or modulo by zero"),
    ),
    (
        "factory re-entry through __float__",
        """
        import qirex_factory
        class F:
            __float__ = lambda self: qirex_factory.new_position(1, "x", 0, self, 1.0, 1).volume
        return qirex_factory.new_position(1, "x", 0, F(), 1.0, 1)""",
        ("RecursionError", None),
    ),
    (
        "factory pickled year 0",
        """
        import qirex_factory
        return qirex_factory.new_candle(0, "x", 0, pickled(0), pickled(0), 1, 1, 1, 1, 1, 1, 1)""",
        ("ValueError", None),
    ),
    (
        "factory non-str keyword",
        """
        import qirex_factory
        return qirex_factory.new_position(1, "x", 0, 1.0, 1.0, **{"lever\\udcffage": 1})""",
        ("TypeError", None),
    ),
    # PyPy's classes are Python classes whose values lie in slots that only code digging through
    # the readers' globals reaches. Whatever such code writes there, every read and every maker
    # it is handed to gives a value or a Python exception, never a crash.
    (
        "slots of a record written through its readers",
        """
        import qirex_factory
        order = qirex_factory.new_order('id', 1, 0, 1, 'code', 3, 1.0, 2.0, 0.5, 1.0, 0.1,
                                        datetime(2024, 1, 1, tzinfo=UTC))
        def slot(field):
            read = getattr(qirex.Order.__dict__[field], 'fget', None)
            read = (getattr(read, '__globals__', None) or {}).get('_slot', read)
            return getattr(read, '__self__', None)
        if slot('status') is None:
            return 'read in C'
        for field, value in (('create_time', 'x'), ('status', 200), ('kind', 'x'), ('id', b'x'),
                             ('price', 'x'), ('fee', None)):
            slot(field).__set__(order, value)
        def seen(read):
            try:
                return repr(read())
            except Exception as error:
                return type(error).__name__
        fields = ('id', 'kind', 'type', 'side', 'code', 'status', 'volume', 'price',
                  'filled_volume', 'filled_price', 'fee', 'create_time')
        remake = lambda: qirex_factory.new_order(**{f: getattr(order, f) for f in fields})
        status = order.status
        return [seen(lambda: order.create_time), seen(lambda: repr(order.status)),
                seen(lambda: int(order.kind)), seen(lambda: order.id), seen(lambda: order.price),
                seen(lambda: status == 3), seen(remake),
                seen(lambda: qirex_factory.new_order('id', 1, 0, 1, 'code', status, 1.0, 2.0,
                                                     0.5, 1.0, 0.1, datetime.now(UTC)))]""",
        None,
    ),
    (
        "a member's slot written through its slots' globals",
        """
        import qirex_factory
        slot = getattr(qirex.OrderStatus.__dict__['__eq__'], '__globals__', {}).get('_get')
        if slot is None:
            return 'C slot'
        member = qirex.OrderStatus.Filled
        def seen(read):
            try:
                return repr(read())
            except Exception as error:
                return type(error).__name__
        outcomes = []
        for value in (200, -1, 'x'):
            slot.__self__.__set__(member, value)
            outcomes += [seen(lambda: repr(member)), seen(lambda: int(member)),
                         seen(lambda: member == 3),
                         seen(lambda: qirex_factory.new_position(1, 'c', 0, 1.0, 1.0, 1).side),
                         seen(lambda: qirex_factory.new_order('id', 1, 0, 1, 'code', member, 1.0,
                                                              2.0, 0.5, 1.0, 0.1,
                                                              datetime.now(UTC)).status)]
        return outcomes""",
        None,
    ),
    (
        "a record given another record's class",
        """
        import qirex_factory
        pair = qirex_factory.new_pair(0, 'a', 'b', 'c', 1.0, 2.0, 3.0)
        object.__setattr__(pair, '__class__', qirex.Order)
        return pair.create_time, pair.id""",
        ("TypeError", None),
    ),
    (
        "a member given another enumeration's class",
        """
        member = qirex.OrderStatus.Rejected
        object.__setattr__(member, '__class__', qirex.RunMode)
        return repr(member)""",
        None,
    ),
    (
        "object.__new__ of an enumeration",
        """
        try:
            value = object.__new__(qirex.OrderStatus)
        except TypeError:
            return 'refused'
        return repr(value), int(value), value == 0, value == qirex.OrderStatus.Created""",
        None,
    ),
]

# Rows whose outcome differs by interpreter: expected outcome chosen at run time.
PLATFORM = {
    # CPython reads the stored fields of a subclass; PyPy reads the overriding attributes.
    "tzinfo property raises": {
        "CPython": ("ok", "'2024-01-01T00:00:00+00:00'"),
        "PyPy": ("ZeroDivisionError", "division by zero"),
    },
    "object.__new__ of a record": {"CPython": ("ok", "'refused'"), "PyPy": ("ok", "'read'")},
    "slots of a record written through its readers": {
        "CPython": ("ok", "'read in C'"),
        "PyPy": (
            "ok",
            "['TypeError', 'IndexError', 'TypeError', \"b'x'\", \"'x'\", 'False',"
            " 'TypeError', 'ValueError']",
        ),
    },
    "a member's slot written through its slots' globals": {
        "CPython": ("ok", "'C slot'"),
        # A maker reads a member's value and refuses one its class does not hold.
        "PyPy": (
            "ok",
            "['IndexError', '200', 'False', 'TradeSide.Long', 'ValueError',"
            " \"'OrderStatus.Rejected'\", '-1', 'False', 'TradeSide.Long',"
            " 'ValueError', 'TypeError', 'TypeError', 'False', 'TradeSide.Long',"
            " 'TypeError']",
        ),
    },
    # CPython refuses another class itself ("object layout differs"); on PyPy the classes'
    # __class__ is a property without a setter. object.__new__ on PyPy makes an instance of a
    # Python class that holds no value, which every read refuses.
    "a record given another record's class": {
        "CPython": ("TypeError", None),
        "PyPy": ("AttributeError", None),
    },
    "a member given another enumeration's class": {
        "CPython": ("TypeError", None),
        "PyPy": ("AttributeError", None),
    },
    "object.__new__ of an enumeration": {
        "CPython": ("ok", "'refused'"),
        "PyPy": ("AttributeError", None),
    },
    # CPython reads a subclass's stored tzinfo, PyPy the overriding attribute.
    "a tzinfo property that panics": {
        "CPython": ("ok", "'ok'"),
        "PyPy": ("ok", "'PanicException'"),
    },
    "every read of a datetime's tzinfo raises once": {
        "CPython": ("ok", "'not PyPy'"),
        "PyPy": ("ok", "['Stop', 'ok', 'refused']"),
    },
}

# PyPy: each module function is a built-in whose Python body takes the common case and hands
# every other call to the C function (src/pypy/functions.py). Fed objects that misbehave,
# each must behave as its C function does: `same` calls both (on CPython the function is the C
# function) and gives the outcome they share, "ok" or the exception's class, or raises
# AssertionError with both.
SAME = """
def same(name, *args, **kwargs):
    function = getattr(qirex, name)
    c = getattr(function, '__globals__', {}).get('_c_' + name, function)
    def seen(f):
        try:
            return ('ok', repr(f(*args, **kwargs)))
        except BaseException as exc:
            return (type(exc).__name__, str(exc), repr(exc.__cause__), repr(exc.__context__))
    wrapped, direct = seen(function), seen(c)
    assert wrapped == direct, (wrapped, direct)
    return wrapped[0]

class StrOwnEncode(str):
    def encode(self, *args, **kwargs):
        raise AssertionError('encode of a str subclass called')

class StrLyingEq(str):
    __eq__ = lambda self, other: True
    __hash__ = str.__hash__

class IntOwnIndex(int):
    __index__ = __int__ = lambda self: 7

class Index:
    __index__ = lambda self: 86_400_000

class LyingUtc(tzinfo):
    utcoffset = lambda self, d: timedelta(hours=8)
    __eq__ = lambda self, other: True
    __hash__ = tzinfo.__hash__

class EqRaises(tzinfo):
    utcoffset = lambda self, d: timedelta(0)
    def __eq__(self, other):
        raise LookupError('refused')
    __hash__ = tzinfo.__hash__

class ClassRaises:
    @property
    def __class__(self):
        raise RuntimeError('__class__ read')
"""

WRAPPED = [
    (
        "str subclass with its own encode",
        "return same('str_to_date', StrOwnEncode('2024-03-05T14:30:00+08:00'))",
        ("ok", "'ok'"),
    ),
    (
        "str subclass with a lying __eq__",
        "return same('str_to_date', StrLyingEq('2024-03-05T14:30:00Z'))",
        ("ok", "'ok'"),
    ),
    (
        "str subclass that does not parse",
        "return same('str_to_date', StrLyingEq('2024-03-05'))",
        ("ok", "'RuntimeError'"),
    ),
    (
        "int subclass with its own __index__",
        "return same('ms_to_date', IntOwnIndex(5))",
        ("ok", "'ok'"),
    ),
    ("object with __index__", "return same('ms_to_date', Index())", ("ok", "'ok'")),
    ("int beyond 64 bits", "return same('ms_to_date', 2 ** 64)", ("ok", "'OverflowError'")),
    (
        "tzinfo whose __eq__ lies, written",
        "return same('date_to_str', datetime(2024, 1, 1, tzinfo=LyingUtc()))",
        ("ok", "'ok'"),
    ),
    (
        "tzinfo whose __eq__ lies, truncated",
        "return same('truncate_to_day', datetime(2024, 1, 1, 5, tzinfo=LyingUtc()))",
        ("ok", "'ok'"),
    ),
    (
        "tzinfo whose __eq__ raises",
        "return same('date_to_str', datetime(2024, 1, 1, tzinfo=EqRaises()))",
        ("ok", "'LookupError'"),
    ),
    (
        "__class__ raises, as a text",
        "return same('str_to_date', ClassRaises())",
        ("ok", "'TypeError'"),
    ),
    (
        "__class__ raises, as a datetime",
        "return same('truncate_to_day', ClassRaises())",
        ("ok", "'TypeError'"),
    ),
    (
        "__class__ raises, as milliseconds",
        "return same('ms_to_date', ClassRaises())",
        ("ok", "'TypeError'"),
    ),
    (
        "__class__ raises, as a float",
        "return same('safe_float', ClassRaises(), 2)",
        ("ok", "'TypeError'"),
    ),
    (
        "__class__ raises, as a keyword",
        "return same('date_to_str', d=ClassRaises())",
        ("ok", "'TypeError'"),
    ),
    # A fault travelling through Python code that the conversion runs: resumed as a new panic.
    (
        "a tzinfo property that panics",
        """
        class D(datetime):
            tzinfo = property(lambda self: qirex.safe_float(1.0, 2))
        return same('date_to_str', D(2024, 1, 1, tzinfo=UTC))""",
        ("ok", "'PanicException'"),
    ),
    (
        "an __index__ that panics, as milliseconds",
        """
        class D(datetime):
            __index__ = lambda self: qirex.safe_float(1.0, 2)
        return same('ms_to_date', D(2024, 1, 1))""",
        ("ok", "'PanicException'"),
    ),
]

WRONG_FIELDS = [
    (
        "field year str",
        "return qirex.date_to_str(overriding('year', '2024'))",
        ("TypeError", "argument 'd': datetime field 'year' must be an int, not 'str'"),
    ),
    (
        "field month float",
        "return qirex.date_to_str(overriding('month', 5.0))",
        ("TypeError", "argument 'd': datetime field 'month' must be an int, not 'float'"),
    ),
    (
        "field microsecond 2**64",
        "return qirex.date_to_str(overriding('microsecond', 2 ** 64))",
        ("ValueError", "invalid or out-of-range time"),
    ),
    (
        "field year 2**64",
        "return qirex.truncate_to_day(overriding('year', 2 ** 64))",
        ("ValueError", "invalid or out-of-range date"),
    ),
]


# Signal handlers that raise while the module's functions run, as a timeout that bounds a
# strategy's step does: SIGALRM every millisecond, its handler raising Stop wherever the signal
# lands outside the harness's own frame. Each Stop must end the call it lands in (or surface right
# after it), never end the process, hang it or go missing. On PyPy each row once ended the process
# within 25 signals, or in every run ("Fatal error in cpyext ... calling
# _PyDateTime_FromDateAndTimeAndFold", a lost importlib module lock); a row runs STORM_SIGNALS of
# them (`make reliability` runs many more: QIREX_STORM_SIGNALS).
STORM_SIGNALS = int(os.environ.get("QIREX_STORM_SIGNALS", "200"))

STORM = """
import signal, threading

class Stop(Exception):
    pass

def expecting(error, function, *args, **kwargs):
    # A call that ends in `error` every time, that error dropped.
    def call():
        try:
            function(*args, **kwargs)
        except error:
            pass
    return call

def storm(call, signals={signals}, interval=0.001, worker=None, raising=True):
    # Calls `call` over and over until `signals` signals came. The handler raises wherever the
    # signal lands but in the harness's own frames: inside a call, or between two calls (as a
    # signal that arrives during a C function, whose handler runs right after it). Every call must
    # end normally or in Stop: any other exception ends the run. A Stop that lands where the
    # interpreter cannot raise it (a finalizer, the unraisable hook) goes to the unraisable hook.
    here = sys._getframe().f_code
    seen = {{"signals": 0, "raised": 0}}

    def handler(signum, frame):
        seen["signals"] += 1
        if (raising and seen["signals"] <= signals and frame is not None
                and frame.f_code not in harness):
            seen["raised"] += 1
            raise Stop

    def calls():
        while seen["signals"] < signals:
            call()

    def dropped(unraisable):
        pass

    harness = (here, handler.__code__, dropped.__code__)
    sys.unraisablehook = dropped
    done = threading.Event()
    if worker is not None:  # a thread making calls all along, which no signal interrupts
        thread = threading.Thread(target=lambda: [worker() for _ in iter(done.is_set, True)])
        thread.start()
    signal.signal(signal.SIGALRM, handler)
    signal.setitimer(signal.ITIMER_REAL, interval, interval)
    caught = 0
    while seen["signals"] < signals:
        try:
            calls()
        except Stop:
            caught += 1
    signal.setitimer(signal.ITIMER_REAL, 0)
    done.set()
    if worker is not None:
        thread.join()
    if raising:
        assert caught > 0 and seen["raised"] > 0, (caught, seen)  # the signals reached the calls
"""

STORMS = [
    ("str_to_date by keyword", "storm(lambda: qirex.str_to_date(s='2024-03-05T14:30:00+08:00'))"),
    ("str_to_date", "storm(lambda: qirex.str_to_date('2024-03-05T14:30:00.123456+08:00'))"),
    (
        "str_to_date of a str subclass",
        "storm(lambda: qirex.str_to_date(type('S', (str,), {})('2024-03-05T14:30:00Z')))",
    ),
    ("a refused text", "storm(expecting(RuntimeError, qirex.str_to_date, '2024-03-05'))"),
    ("a lone surrogate", r"storm(expecting(UnicodeEncodeError, qirex.str_to_date, '\udc80'))"),
    ("a UTC year 0", "storm(expecting(ValueError, qirex.str_to_date, '0000-01-01T00:00:00Z'))"),
    ("a leap second, warnings ignored", "storm(lambda: qirex.str_to_date('2016-12-31T23:59:60Z'))"),
    (
        "a leap second, warnings shown",
        """
        warnings.simplefilter("always")
        warnings.showwarning = lambda *args, **kwargs: None
        storm(lambda: qirex.str_to_date('2016-12-31T23:59:60Z'))""",
    ),
    (
        "a leap second, warnings as errors",
        """
        warnings.simplefilter("error")
        storm(lambda: qirex.str_to_date('2016-12-31T23:59:60Z'))""",
    ),
    (
        "a leap second, in two threads",
        "storm(lambda: qirex.str_to_date('2016-12-31T23:59:60Z'), "
        "worker=lambda: qirex.str_to_date('2016-12-31T23:59:60Z'))",
    ),
    (
        "a leap second, in two threads, a handler that only runs",
        "storm(lambda: qirex.str_to_date('2016-12-31T23:59:60Z'), interval=0.005, raising=False, "
        "worker=lambda: qirex.str_to_date('2016-12-31T23:59:60Z'))",
    ),
    ("ms_to_date by keyword", "storm(lambda: qirex.ms_to_date(ts=0))"),
    ("ms_to_date", "storm(lambda: qirex.ms_to_date(1_700_000_000_123))"),
    (
        "ms_to_date of an __index__ object",
        "storm(lambda: qirex.ms_to_date(type('I', (), {'__index__': lambda self: 5})()))",
    ),
    (
        "ms_to_date beyond the years of datetime",
        "storm(expecting(ValueError, qirex.ms_to_date, 2 ** 50))",
    ),
    ("date_to_str", "storm(lambda: qirex.date_to_str(datetime(2024, 5, 17, 1, 2, 3, 4, UTC)))"),
    (
        "date_to_str by keyword",
        "storm(lambda: qirex.date_to_str(d=datetime(2024, 5, 17, tzinfo=UTC)))",
    ),
    (
        "date_to_str of a subclass",
        "storm(lambda: qirex.date_to_str(type('D', (datetime,), {})(2024, 5, 17, tzinfo=UTC)))",
    ),
    (
        "date_to_str of a zero offset",
        "storm(lambda: qirex.date_to_str(datetime(2024, 5, 17, tzinfo=timezone(timedelta(0)))))",
    ),
    (
        "date_to_str of a leap second",
        "storm(lambda: qirex.date_to_str(pickled(2024, 59, 1_500_000)))",
    ),
    (
        "date_to_str of a naive datetime",
        "storm(expecting(TypeError, qirex.date_to_str, datetime(2024, 5, 17)))",
    ),
    (
        "date_to_str of a field of the wrong type",
        "storm(expecting(TypeError, qirex.date_to_str, overriding('year', '2024')))",
    ),
    (
        "truncate_to_day",
        "storm(lambda: qirex.truncate_to_day(datetime(2024, 5, 17, 8, tzinfo=UTC)))",
    ),
    (
        "truncate_to_day of a subclass by keyword",
        "storm(lambda: qirex.truncate_to_day(date=type('D', (datetime,), {})(2024, 5, 17, 8, "
        "tzinfo=UTC)))",
    ),
    (
        "truncate_to_day beyond the nanoseconds",
        "storm(expecting(RuntimeError, qirex.truncate_to_day, datetime(1500, 1, 1, tzinfo=UTC)))",
    ),
    ("now_date", "storm(qirex.now_date)"),
    (
        "a datetime where none is due",
        """
        d = datetime(2024, 5, 17, tzinfo=UTC)
        storm(expecting(TypeError, lambda: [qirex.ms_to_date(d), qirex.str_to_date(d)]))
        storm(expecting(TypeError, qirex.safe_float, d, 2))""",
    ),
]


# PyPy: a datetime handed to C gets its C copy by a read of its tzinfo property (a time too), a
# timedelta by reads of its fields. Here every such read raises, the k-th after each call starts
# for k = 1, 2, ...: as a handler raising at each of them would. A datetime that crossed into or
# out of C would end the process; a call may only end in Stop or its normal outcome.
EVERY_READ = """
if not hasattr(sys, "pypy_version_info"):
    return "not PyPy"  # CPython's datetime classes are immutable

class Stop(Exception):
    pass

reads = [0, 0]  # reads so far, the read that raises
def raising(read):
    def get(self):
        reads[0] += 1
        if reads[0] == reads[1]:
            raise Stop
        return read(self)
    return property(get)

for cls, name in ((datetime, "tzinfo"), (time, "tzinfo"), (timedelta, "days")):
    setattr(cls, name, raising(getattr(cls, name).__get__))

calls = [
    lambda: qirex.str_to_date(s="2024-03-05T14:30:00Z"),
    lambda: qirex.str_to_date("2016-12-31T23:59:60Z"),
    lambda: qirex.ms_to_date(ts=0),
    lambda: qirex.ms_to_date(253_402_300_800_000),
    lambda: qirex.now_date(),
    lambda: qirex.date_to_str(datetime(2024, 1, 1, tzinfo=UTC)),
    lambda: qirex.date_to_str(d=datetime(2024, 1, 1, tzinfo=timezone(timedelta(0)))),
    lambda: qirex.date_to_str(type("D", (datetime,), {})(2024, 1, 1, tzinfo=UTC)),
    lambda: qirex.truncate_to_day(date=datetime(2024, 1, 1, 5, tzinfo=UTC)),
    lambda: qirex.truncate_to_day(pickled(2024, 59, 1_500_000)),
    lambda: qirex.ms_to_date(datetime(2024, 1, 1)),
    lambda: qirex.str_to_date(time(1, tzinfo=UTC)),
    lambda: qirex.safe_float(timedelta(1), 2),
    lambda: qirex.safe_float(1.0, time(1)),
]
outcomes = set()
for call in calls:
    for k in range(1, 9):
        reads[:] = [0, k]
        try:
            call()
            outcomes.add("ok")
        except Stop:
            outcomes.add("Stop")
        except (TypeError, ValueError):
            outcomes.add("refused")
return sorted(outcomes)
"""


def _implementation():
    import platform

    return platform.python_implementation()


def _expected(case_id, expected):
    if case_id in PLATFORM:
        return PLATFORM[case_id][_implementation()]
    return expected


def run_case(body, timeout=120):
    source = PRELUDE + "def run():\n" + textwrap.indent(textwrap.dedent(body).strip(), "    ")
    done = subprocess.run(
        [sys.executable, "-c", source + "\n" + RUNNER],
        capture_output=True,
        text=True,
        timeout=timeout,
    )
    return done


def _check(case_id, body, expected, timeout=120):
    done = run_case(body, timeout)
    assert done.returncode == 0, f"exit status {done.returncode}: {done.stderr[-3000:]}"
    outcome = json.loads(done.stdout.strip().splitlines()[-1])
    expected = _expected(case_id, expected)
    if expected[0] == "ok":
        assert outcome == {"ok": expected[1]}
    else:
        assert outcome.get("raised") == expected[0], outcome
        if expected[1] is not None:
            assert outcome["message"] == expected[1]
        assert outcome["message"], "an exception without a message"


@pytest.mark.parametrize("case_id, body, expected", CASES, ids=[c[0] for c in CASES])
def test_hostile_input(case_id, body, expected):
    _check(case_id, body, expected)


@pytest.mark.parametrize("case_id, body, expected", WRAPPED, ids=[c[0] for c in WRAPPED])
def test_wrapper_behaves_as_its_c_function(case_id, body, expected):
    _check(case_id, SAME + "\n" + textwrap.dedent(body).strip(), expected)


@pytest.mark.parametrize("case_id, body", STORMS, ids=[c[0] for c in STORMS])
def test_a_raising_signal_handler_ends_only_the_call(case_id, body):
    body = textwrap.dedent(body).strip() + "\nreturn 'survived'"
    # A second of signals per thousand, and time to start; more means a hang.
    _check(
        case_id,
        STORM.format(signals=STORM_SIGNALS) + body,
        ("ok", "'survived'"),
        timeout=60 + STORM_SIGNALS // 100,
    )


def test_every_read_of_a_datetimes_tzinfo_raising_once():
    case_id = "every read of a datetime's tzinfo raises once"
    _check(case_id, EVERY_READ, PLATFORM[case_id][_implementation()])


@pytest.mark.skipif(
    _implementation() != "PyPy", reason="CPython reads the stored fields, not overriding attributes"
)
@pytest.mark.parametrize("case_id, body, expected", WRONG_FIELDS, ids=[c[0] for c in WRONG_FIELDS])
def test_subclass_field_of_the_wrong_type(case_id, body, expected):
    _check(case_id, body, expected)


# qirex_factory's C API, called through the C consumer of tests/consumers/c with a text whose 3
# bytes end a readable page, the next page made unreadable (a guard page): whatever the size
# says, no byte past the buffer may be read, or the process dies there. A size beyond
# PY_SSIZE_T_MAX, which no str can have, is refused before any byte is read.
GUARDED_TEXT = """
    import ctypes, mmap
    sys.path.insert(0, {consumer!r})
    import qirex_consumer_c
    libc = ctypes.CDLL(None, use_errno=True)
    libc.mmap.restype = ctypes.c_void_p
    libc.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int,
                          ctypes.c_int, ctypes.c_long]
    libc.mprotect.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int]
    page = mmap.PAGESIZE
    base = libc.mmap(None, 2 * page, mmap.PROT_READ | mmap.PROT_WRITE,
                     mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS, -1, 0)
    assert base not in (None, 2 ** 64 - 1), ctypes.get_errno()
    assert libc.mprotect(base + page, page, 0) == 0, ctypes.get_errno()  # PROT_NONE
    guard = [line.split()[1] for line in open("/proc/self/maps")
             if int(line.split("-")[0], 16) == base + page]
    assert guard == ["---p"], guard
    text = base + page - 3
    ctypes.memmove(text, b"abc", 3)
    return qirex_consumer_c.order(b"o-1", 0, 0, 0, (text, {size}), 0, 1.0, 1.0, 0.0, 0.0, 0.0,
                                  (0, 0)).code
"""

GUARDED_CASES = [
    ("C API text before a guard page, its own size", 3, ("ok", "'abc'")),
    (
        "C API text before a guard page, size SIZE_MAX",
        2**64 - 1,
        (
            "ValueError",
            f"code: size {2**64 - 1} is beyond PY_SSIZE_T_MAX ({2**63 - 1}): no str "
            "holds that many bytes",
        ),
    ),
    (
        "C API text before a guard page, size 2**63",
        2**63,
        (
            "ValueError",
            f"code: size {2**63} is beyond PY_SSIZE_T_MAX ({2**63 - 1}): no str "
            "holds that many bytes",
        ),
    ),
]


@pytest.fixture(scope="module")
def c_consumer():
    try:
        return str(build_c_consumer())
    except BuildError as failure:
        pytest.fail(f"the C consumer could not be built: {failure}")


@pytest.mark.parametrize(
    "case_id, size, expected", GUARDED_CASES, ids=[c[0] for c in GUARDED_CASES]
)
def test_c_api_text_before_a_guard_page(c_consumer, case_id, size, expected):
    _check(case_id, GUARDED_TEXT.format(consumer=c_consumer, size=size), expected)
