"""The Rust example engines (examples/rust_engine/ on the C API, examples/pyo3_engine/ on PyO3,
both through the crate qirex-factory) against the C++ one (examples/engine/, through
qirex_factory.h), under the interpreter running the tests: the same candles, field for field, the
same errors, and the import's exception when the table can't be had: the header's, cause and all.

`make rust-example` builds the three engines for PyPy and for CPython 3.11 and runs this file
under each, with --rust-engine-dir, --pyo3-engine-dir and --c-engine-dir.
"""

import pathlib
import subprocess
import sys
import textwrap
from datetime import datetime, timedelta, timezone

import pytest

import qirex
from conftest import pypy_difference

ROOT = pathlib.Path(__file__).resolve().parents[2]
CANDLES = ROOT / "examples" / "data" / "candles.csv"


def fields(record_class):
    """The fields of a record class in declared order: its public attributes."""
    return tuple(name for name in vars(record_class) if not name.startswith("_"))


FIELDS = fields(qirex.Candle)
ENUMS = {"kind": qirex.TradeKind, "interval": qirex.CandleInterval}


def reading(candle):
    """Every field of a candle, each as a value that tells apart what == would not (the float's
    repr: -0.0, NaN), with its type."""
    assert type(candle) is qirex.Candle
    values = []
    for name in FIELDS:
        value = getattr(candle, name)
        if name in ENUMS:
            assert type(value) is ENUMS[name], name
            value = int(value)
        elif type(value) is float:
            value = repr(value)
        else:
            assert type(value) is {"code": str, "trades": int}.get(name, datetime), name
        values.append((name, value))
    return values


def made_by_each(engines, call):
    """What `call(engine, on_candle)` hands over, from each engine: its result and candles."""
    made = {}
    for name, engine in engines.items():
        got = []
        result = call(engine, got.append)
        made[name] = (result, [reading(candle) for candle in got])
    return made


def assert_all_the_c_engines(made):
    for name, got in made.items():
        assert got == made["C++"], name


def test_replay_hands_over_the_c_engines_candles(engines):
    made = made_by_each(
        engines, lambda engine, on_candle: engine.replay(str(CANDLES), "BTCUSDT", on_candle)
    )
    assert_all_the_c_engines(made)
    result, candles = made["C++"]
    assert result == 120 and len(candles) == 120
    first = dict(candles[0])
    assert first["open_time"] == datetime(2024, 2, 27, 18, tzinfo=timezone.utc)
    assert first["close_time"] == datetime(2024, 2, 27, 18, 59, 59, 999000, tzinfo=timezone.utc)
    assert [first[name] for name in ("code", "kind", "interval", "trades")] == ["BTCUSDT", 0, 3, 0]


@pytest.mark.parametrize("n", [0, 1, 1500, -3])
def test_make_candles_makes_the_c_engines_series(engines, n):
    made = made_by_each(
        engines, lambda engine, on_candle: engine.make_candles("ETH-USDT", n, on_candle)
    )
    assert_all_the_c_engines(made)
    result, candles = made["C++"]
    assert result == max(n, 0) and len(candles) == max(n, 0)
    start = datetime(2024, 1, 1, tzinfo=timezone.utc)
    for i, pairs in list(enumerate(candles))[::499]:
        candle = dict(pairs)
        assert candle["open_time"] == start + timedelta(hours=i)
        assert (candle["trades"], candle["open"]) == (i, repr(40000.0 + i % 1000 * 0.5))


ORDER_FIELDS = fields(qirex.Order)


@pytest.mark.parametrize("n, batch", [(0, 256), (1, 1), (1500, 7), (3000, 256)])
def test_sources_hand_over_the_c_engines_records(engines, n, batch):
    """The record sources of the Rust engine (src/sources.rs) against the C++ engine's: the
    candles of make_candles and the series of orders, field for field, past batches."""
    import qirex_factory

    sourced = {name: engine for name, engine in engines.items() if hasattr(engine, "candle_source")}
    assert set(sourced) >= {"Rust", "C++"}
    made = {}
    for name, engine in sourced.items():
        candles = [reading(c) for c in qirex_factory.read(engine.candle_source("ETH", n), batch)]
        orders = [
            [repr(getattr(o, field)) for field in ORDER_FIELDS] + [type(o).__name__]
            for o in qirex_factory.read(engine.order_source("ETH", n), batch)
        ]
        made[name] = (candles, orders)
    assert all(got == made["C++"] for got in made.values())
    candles, orders = made["C++"]
    assert len(candles) == len(orders) == n
    kept = []
    engines["C++"].make_candles("ETH", n, kept.append)
    assert candles == [reading(c) for c in kept]
    for engine in sourced.values():
        with pytest.raises(ValueError, match="n must not be negative"):
            engine.order_source("ETH", -1)


@pytest.mark.parametrize("n", [0, 20000])
def test_make_candles_without_a_callback_drops_them(engines, n):
    for name, engine in engines.items():
        assert engine.make_candles("X", n) == engine.make_candles("X", n, None) == n, name


def bad_file(tmp_path, *rows):
    path = tmp_path / "bad.csv"
    path.write_text("open_time,open,high,low,close,volume\n" + "".join(f"{r}\n" for r in rows))
    return str(path)


# Each call and the exception it ends in, the same from every engine. The argument errors of the
# PyO3 engine are PyO3's own (the parameter's name in front: "argument 'code': ..."): for those,
# the same class.
FAILURES = {
    "a row that is not one": lambda tmp, on: (
        "replay",
        bad_file(tmp, "1709056800000,1,2,0.5,1.5,3", "1709056800000,1,2,0.5,1.5"),
        "X",
        on,
    ),
    "a signed open time": lambda tmp, on: (
        "replay",
        bad_file(tmp, "+1709056800000,1,2,0.5,1,3"),
        "X",
        on,
    ),
    "an hour past the year 9999": lambda tmp, on: (
        "replay",
        bad_file(tmp, "1709056800000,1,2,0.5,1.5,3", "253402300800000,1,2,0.5,1.5,3"),
        "X",
        on,
    ),
    "an hour before the year 1": lambda tmp, on: (
        "replay",
        bad_file(tmp, "-62135596800001,1,2,0.5,1.5,3"),
        "X",
        on,
    ),
    "a file that is not there": lambda tmp, on: ("replay", str(tmp / "missing.csv"), "X", on),
    "a callback that raises, in replay": lambda tmp, on: (
        "replay",
        str(CANDLES),
        "BTCUSDT",
        failing_after(3),
    ),
    "a callback that raises, in make_candles": lambda tmp, on: (
        "make_candles",
        "X",
        50,
        failing_after(7),
    ),
    "a code that is not a str": lambda tmp, on: ("make_candles", 5, 1, on),
    "a count that is not an int": lambda tmp, on: ("make_candles", "X", 1.5, on),
}
ARGUMENT_ERRORS = {"a code that is not a str", "a count that is not an int"}


def failing_after(calls):
    seen = []

    def on_candle(candle):
        seen.append(candle)
        if len(seen) == calls:
            raise KeyError(f"stop at {len(seen)}: {candle.code}")

    return on_candle


@pytest.mark.parametrize("case", FAILURES)
def test_failures_are_the_c_engines(engines, tmp_path, case):
    raised = {}
    for name, engine in engines.items():
        handed = []
        function, *args = FAILURES[case](tmp_path, handed.append)
        with pytest.raises(Exception) as exc:
            getattr(engine, function)(*args)
        raised[name] = [
            type(exc.value),
            str(exc.value),
            getattr(exc.value, "filename", None),
            len(handed),
        ]
    if case in ARGUMENT_ERRORS:
        assert raised["PyO3"][1].startswith("argument '"), raised["PyO3"]
        raised["PyO3"][1] = raised["C++"][1]
    for name, outcome in raised.items():
        assert outcome == raised["C++"], name
    kind, message, _, _ = raised["C++"]
    if "year" in case:
        assert (kind, message.split(":")[0]) == (ValueError, "open_time")
    if "callback" in case:
        assert kind is KeyError and "stop at" in message
    if "not there" in case:
        assert kind is FileNotFoundError


# --- the import of the table ---

# Each way the table can be out of reach, done before the engine's import in a fresh process, and
# what then raises the import: the class of the exception, and the class of the one it was raised
# from, its __cause__ (NoneType when there is none), as QirexFactory_Import makes them.
BROKEN_MODULE = "raise {}('qirex_factory is broken')"
SABOTAGE = {
    "no qirex_factory": (
        "import sys; sys.modules['qirex_factory'] = None",
        "ImportError",
        "ModuleNotFoundError",
    ),
    "qirex_factory fails to import": (
        f"shadow({BROKEN_MODULE.format('RuntimeError')!r})",
        "ImportError",
        "RuntimeError",
    ),
    "no _C_API": (
        "import qirex_factory; del qirex_factory._C_API",
        "ImportError",
        "AttributeError",
    ),
    "_C_API not a capsule": (
        "import qirex_factory; qirex_factory._C_API = object()",
        "ImportError",
        "ValueError",
    ),
    "a capsule of another name": pytest.param(
        "import datetime, qirex_factory; qirex_factory._C_API = datetime.datetime_CAPI",
        "ImportError",
        "ValueError",
        marks=pypy_difference("PyPy offers no capsule besides qirex_factory's to put there"),
    ),
    # an exception that is no Exception is not turned into an ImportError
    "an interrupt while qirex_factory imports": (
        f"shadow({BROKEN_MODULE.format('KeyboardInterrupt')!r})",
        "KeyboardInterrupt",
        "NoneType",
    ),
}


def import_failure(folder, module, sabotage, tmp_path):
    """What `import module` (from `folder`) raises after `sabotage`, in a fresh process: the
    exception's class and text, its cause's class and text, whether the cause is the context too,
    __suppress_context__, and whether the cause kept a traceback."""
    source = textwrap.dedent(f"""
        import sys

        def shadow(source):  # a qirex_factory of this source, found before the installed one
            with open({str(tmp_path / "qirex_factory.py")!r}, "w") as module:
                module.write(source)
            sys.path.insert(0, {str(tmp_path)!r})

        sys.path.insert(0, {folder!r})
        {sabotage}
        try:
            import {module}
        except BaseException as exc:
            cause = exc.__cause__
            print(type(exc).__name__, exc, sep=": ")
            print(type(cause).__name__, cause, sep=": ")
            print(exc.__context__ is cause, exc.__suppress_context__,
                  getattr(cause, "__traceback__", None) is not None)
    """)
    done = subprocess.run([sys.executable, "-c", source], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done.stdout.splitlines()


@pytest.mark.parametrize("sabotage, raised, cause", SABOTAGE.values(), ids=SABOTAGE)
def test_a_table_out_of_reach_raises_what_the_header_raises(
    engine_dirs, tmp_path, sabotage, raised, cause
):
    failures = {}
    for name, (module, folder) in engine_dirs.items():
        (tmp_path / name).mkdir()
        failures[name] = import_failure(folder, module, sabotage, tmp_path / name)
    for name, failure in failures.items():
        assert failure == failures["C++"], name
    exc, exc_cause, chained = failures["C++"]
    assert exc.split(":")[0] == raised and exc_cause.split(":")[0] == cause, failures["C++"]
    if raised == "ImportError":
        assert exc == (
            "ImportError: qirex_factory C API could not be imported from qirex_factory._C_API"
        )
        # raised from the cause, as `raise ... from cause` does
        assert chained.split()[:2] == ["True", "True"]
    else:
        assert exc == "KeyboardInterrupt: qirex_factory is broken"
