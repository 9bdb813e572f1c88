"""PyPy: each module function is a built-in of PyPy's own kind whose Python body the JIT compiles.
It takes the common case itself, through the C++ core, and every other call step by step as the
module's C function does, without handing a datetime to C; these tests hold it to that C
function's behaviour and face."""

import copy
import inspect
import pickle
import pydoc
import subprocess
import sys
import threading
import types
import warnings
from datetime import datetime, timedelta, timezone

import pytest

import qirex
import wrapper_differential as differential
from conftest import IS_PYPY

pytestmark = pytest.mark.skipif(
    not IS_PYPY, reason="the module's functions are wrapped on PyPy only"
)

UTC = timezone.utc
NAMES = differential.FUNCTIONS
C = differential.C_FUNCTIONS


@pytest.mark.parametrize("name", NAMES)
def test_a_builtin_of_pypys_kind_with_the_c_functions_face(name):
    wrapper, c = getattr(qirex, name), C[name]
    assert isinstance(wrapper, types.BuiltinFunctionType)
    assert type(wrapper).__name__ == "builtin_function"  # the kind PyPy's own len() is
    assert repr(wrapper) == f"<built-in function {name}>"
    for attribute in ("__name__", "__qualname__", "__module__", "__doc__", "__text_signature__"):
        assert getattr(wrapper, attribute) == getattr(c, attribute), attribute
    assert inspect.signature(wrapper) == inspect.signature(c)
    assert pydoc.render_doc(wrapper) == pydoc.render_doc(c)
    # Where a built-in made from Python differs (docs/pypy.md lists each): PyPy
    # 3.9 gives it no __self__, PyPy 3.11 its module, as CPython gives a C function.
    assert wrapper.__self__ is (qirex if sys.version_info >= (3, 11) else None)
    # PyPy 7.3 keeps the __text_signature__ set on it in its __dict__; 8.0 holds it elsewhere.
    own = {} if sys.pypy_version_info >= (8, 0) else {"__text_signature__": c.__text_signature__}
    assert wrapper.__dict__ == own
    assert copy.copy(wrapper) is wrapper
    assert pickle.loads(pickle.dumps(wrapper)) is wrapper


def test_the_c_functions_are_not_on_the_module():
    held = [value for value in vars(qirex).values() if any(value is c for c in C.values())]
    assert held == []


def test_a_sample_of_calls_behaves_as_the_c_functions():
    found = differential.differences(differential.cases(differential.seeded(20261216), 30_000))
    assert found == [], found[:3]


# The common case of each function, with its answer.
COMMON = [
    ("str_to_date", ("2024-03-05T14:30:00+08:00",), datetime(2024, 3, 5, 6, 30, tzinfo=UTC)),
    (
        "str_to_date",
        ("2024-01-01 00:00:00.123456789\u221205:00",),
        datetime(2024, 1, 1, 5, 0, 0, 123456, UTC),
    ),
    ("date_to_str", (datetime(2024, 1, 2, 3, 4, 5, 120000, UTC),), "2024-01-02T03:04:05.120+00:00"),
    ("date_to_str", (datetime(1, 1, 1, tzinfo=UTC),), "0001-01-01T00:00:00+00:00"),
    ("ms_to_date", (-1,), datetime(1969, 12, 31, 23, 59, 59, 999000, UTC)),
    ("ms_to_date", (253_402_300_799_999,), datetime(9999, 12, 31, 23, 59, 59, 999000, UTC)),
    (
        "truncate_to_day",
        (datetime(1677, 9, 21, 0, 12, 43, 145225, UTC),),
        datetime(1677, 9, 21, tzinfo=UTC),
    ),
]


def refuse(*args, **kwargs):
    raise AssertionError("the C function was called")


@pytest.mark.parametrize("name, args, expected", COMMON)
def test_the_common_case_never_reaches_the_c_function(name, args, expected, monkeypatch):
    monkeypatch.setitem(getattr(qirex, name).__globals__, "_c_" + name, refuse)
    result = getattr(qirex, name)(*args)
    assert result == expected and type(result) is type(expected)
    if isinstance(result, datetime):
        assert result.tzinfo is UTC


@pytest.mark.parametrize("name", ["now_date", "now_ms"])
def test_the_clock_never_reaches_the_c_function(name, monkeypatch):
    monkeypatch.setitem(getattr(qirex, name).__globals__, "_c_" + name, refuse)
    before = datetime.now(UTC)
    now = getattr(qirex, name)()
    if name == "now_ms":
        now = datetime(1970, 1, 1, tzinfo=UTC) + timedelta(milliseconds=now)
    assert before - timedelta(seconds=1) <= now <= datetime.now(UTC)


# Calls off the common path: each is answered as its C function answers it. Those of the four
# functions that take or give a datetime never reach the C function, where the datetime would cross
# into C; the others are handed on, exactly as they were given.
UNCOMMON = [
    ("str_to_date", ("2016-12-31T23:59:60Z",), {}),  # a leap second
    ("str_to_date", ("0000-01-01T00:00:00Z",), {}),  # year 0 in UTC
    ("str_to_date", ("2024\ud800",), {}),
    ("str_to_date", (differential.StrOwnEncode("2024-01-01T00:00:00Z"),), {}),
    ("str_to_date", (), {"s": "2024-01-01T00:00:00Z"}),
    ("str_to_date", ("2024-03-05",), {}),
    ("str_to_date", (datetime(2024, 1, 1, tzinfo=UTC),), {}),
    ("date_to_str", (differential.UtcSubclass(2024, 1, 1, tzinfo=UTC),), {}),
    ("date_to_str", (datetime(2024, 1, 1, tzinfo=timezone(timedelta(0, 1))),), {}),
    ("date_to_str", (differential.pickled(2024, second=59, microsecond=1_500_000),), {}),
    ("date_to_str", (differential.overriding("year", "2024"),), {}),
    ("date_to_str", (), {"d": datetime(2024, 1, 1, tzinfo=UTC)}),
    ("truncate_to_day", (datetime(9999, 1, 1, tzinfo=UTC),), {}),
    ("truncate_to_day", (datetime(2024, 1, 1),), {}),
    ("ms_to_date", (2**63,), {}),
    ("ms_to_date", (True,), {}),
    ("ms_to_date", (253_402_300_800_000,), {}),
    ("ms_to_date", (datetime(2024, 1, 1),), {}),
    ("ms_to_date", (1, 2), {}),
]
HANDED_ON = [
    ("now_ms", (1,), {}),
    ("now_date", (), {"x": 1}),
    ("now_date", (datetime(2024, 1, 1, tzinfo=UTC),), {}),
    ("safe_float", (1.5, 2), {}),
    ("safe_float", (), {"value": 1.5, "decimals": 2}),
]


@pytest.mark.parametrize("name, args, kwargs", UNCOMMON)
def test_a_datetime_function_never_reaches_its_c_function(name, args, kwargs, monkeypatch):
    expected = differential.outcome(C[name], args, kwargs)
    monkeypatch.setitem(getattr(qirex, name).__globals__, "_c_" + name, refuse)
    assert differential.outcome(getattr(qirex, name), args, kwargs) == expected


@pytest.mark.parametrize("name, args, kwargs", HANDED_ON)
def test_the_others_go_to_the_c_function_as_given(name, args, kwargs, monkeypatch):
    calls = []
    monkeypatch.setitem(
        getattr(qirex, name).__globals__,
        "_c_" + name,
        lambda *a, **k: calls.append((a, k)) or "answered",
    )
    assert getattr(qirex, name)(*args, **kwargs) == "answered"
    assert len(calls) == 1 and calls[0][1] == kwargs
    assert len(calls[0][0]) == len(args) and all(a is b for a, b in zip(calls[0][0], args))


def test_a_refusal_keeps_no_context_and_no_frame_of_the_wrapper():
    for call in (
        lambda: qirex.str_to_date("x"),
        lambda: qirex.ms_to_date(2**64),
        lambda: qirex.date_to_str(datetime(2024, 1, 1)),
    ):
        with pytest.raises(Exception) as raised:
            call()
        assert raised.value.__context__ is None and raised.value.__cause__ is None
        frames = [entry.name for entry in raised.traceback]
        assert frames[-1] == "<lambda>", frames


def test_a_leap_second_warns_at_the_callers_line_once_per_line():
    def read_twice():
        for _ in range(2):
            qirex.str_to_date("2016-12-31T23:59:60Z")  # the one line the warning names

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("default")
        read_twice()
        read_twice()
    assert [(w.category, w.filename) for w in caught] == [(UserWarning, __file__)]
    assert caught[0].lineno == read_twice.__code__.co_firstlineno + 2


def test_tracing_sees_no_frame_of_the_wrapper():
    seen = []

    def tracer(frame, event, arg):
        if event == "call":
            seen.append(frame.f_code.co_filename)
        return tracer

    sys.settrace(tracer)
    try:
        qirex.ms_to_date(0)
        qirex.now_ms()
        qirex.date_to_str(datetime(2024, 1, 1, tzinfo=UTC))
        # Paths off the common one: keywords, a zone to check, a subclass's fields, a leap second.
        qirex.ms_to_date(ts=0)
        qirex.date_to_str(d=datetime(2024, 1, 1, tzinfo=timezone(timedelta(0))))
        qirex.date_to_str(differential.overriding("year", 2024))
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            qirex.str_to_date("2016-12-31T23:59:60Z")
    finally:
        sys.settrace(None)
    glue = qirex.ms_to_date.__code__.co_filename
    assert glue not in seen


def test_threads_share_no_buffer_or_result():
    # PyPy releases the interpreter lock around each call into the core: each thread's answers
    # must still be its own.
    inputs = [
        datetime(2024, 5, 1 + i % 28, i % 24, i % 60, i % 59, i * 997 % 1_000_000, UTC)
        for i in range(512)
    ]
    texts = [C["date_to_str"](d) for d in inputs]
    wrong = []

    def work(offset):
        for _ in range(40):
            for i in range(len(inputs)):
                j = (i + offset) % len(inputs)
                if qirex.date_to_str(inputs[j]) != texts[j]:
                    wrong.append(j)
                if qirex.str_to_date(texts[j]) != inputs[j]:
                    wrong.append(-j)

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    threads = [threading.Thread(target=work, args=(k * 61,)) for k in range(8)]
    try:
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        sys.setswitchinterval(interval)
    assert wrong == []


LAYOUT_CHECK = """
import qirex
datetimes = qirex.ms_to_date.__globals__["_from_packed"].__globals__
names = ("YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND")
shifts = tuple(datetimes["_" + n] for n in names) + (0,)
widths = tuple((limit - 1).bit_length() for limit in datetimes["_LIMITS"])
core = tuple(zip(shifts, widths))  # the core's layout, as install() took it
fields = (2024, 5, 17, 8, 30, 15, 123456)
packed = datetimes["_pack_fields"](fields)
wider = ((48, 13), (44, 4), (39, 5), (34, 5), (28, 6), (22, 6), (0, 22))
for layout, sample in ((core, (fields, packed ^ 1)), (wider, (fields, packed))):
    try:
        datetimes["install"](layout, (sample,), "w")
    except ValueError as error:
        print(error)
    else:
        print("accepted", layout)
"""


def test_a_packing_other_than_the_cores_is_refused_at_install():
    # The datetimes' Python packs and unpacks with the layout the core hands over at import, and
    # refuses to start when it packs one of the core's samples otherwise: here a sample the core
    # would have packed one bit apart, and another contiguous layout. In a process of its own,
    # since install() rewrites the globals the JIT folds.
    done = subprocess.run([sys.executable, "-c", LAYOUT_CHECK], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert len(lines) == 2 and all("otherwise than the core" in line for line in lines), lines


def test_datetimes_made_without_a_second_check_are_those_made_with_one():
    # The wrappers and the record classes build their datetimes the cheapest way that gives what
    # datetime's constructor gives on this PyPy: its own slots filled as the constructor fills
    # them (PyPy 7.3 with Python 3.9), else the constructor's form that takes the fields as one
    # tuple and checks them no more, else the checked constructor.
    datetimes = qirex.ms_to_date.__globals__["_from_packed"].__globals__
    checked, filled, unchecked = (datetimes[n] for n in ("_checked", "_filled", "_unchecked"))
    # The core's layout, as install() took it.
    shifts = tuple(datetimes[f"_{n}"] for n in ("YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND"))
    shifts += (0,)
    samples = (
        (1, 1, 1, 0, 0, 0, 0),
        (2000, 2, 29, 23, 59, 59, 999999),
        (9999, 12, 31, 12, 30, 1, 1),
    )

    def same_as_checked(maker):
        try:
            made = [maker(sum(v << s for v, s in zip(fields, shifts))) for fields in samples]
        except (AttributeError, TypeError, ValueError):
            return False
        for fields, b in zip(samples, made):
            a = checked(sum(v << s for v, s in zip(fields, shifts)))
            assert a == datetime(*fields, tzinfo=UTC)
            assert type(b) is datetime and b.tzinfo is UTC and b.fold == 0
            assert (b, hash(b), repr(b), b.isoformat()) == (a, hash(a), repr(a), a.isoformat())
            assert pickle.loads(pickle.dumps(b)) == a
        return True

    chosen = next((m for m in (filled, unchecked) if same_as_checked(m)), checked)
    assert datetimes["from_packed"] is chosen
    if sys.version_info < (3, 11):
        assert chosen is filled
