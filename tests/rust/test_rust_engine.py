"""The Rust example engine (examples/rust_engine/, the crate qirex-factory) against the C++ one
(examples/engine/), under the interpreter running the tests: the same candles, field for field,
the same errors, and the import's ImportError when the table can't be had.

`make rust-example` builds both engines for PyPy and for CPython 3.11 and runs this file under
each, with --rust-engine-dir and --c-engine-dir.
"""
import pathlib
import subprocess
import sys
import textwrap
from datetime import datetime, timedelta, timezone

import pytest
from conftest import pypy_difference

import qirex

ROOT = pathlib.Path(__file__).resolve().parents[2]
CANDLES = ROOT / "examples" / "data" / "candles.csv"
FIELDS = ("kind", "code", "interval", "open_time", "close_time", "open", "high", "low", "close",
          "volume", "amount", "trades")
ENUMS = {"kind": qirex.TradeKind, "interval": qirex.CandleInterval}
UNAVAILABLE = "qirex_factory C API could not be imported from qirex_factory._C_API"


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


def made_by_both(engines, call):
    """What `call(engine, on_candle)` hands over, from each engine: their results and candles."""
    results, candles = [], []
    for engine in engines:
        got = []
        results.append(call(engine, got.append))
        candles.append([reading(candle) for candle in got])
    return results, candles


def test_replay_hands_over_the_c_engines_candles(engines):
    results, (rust, c) = made_by_both(
        engines, lambda engine, on_candle: engine.replay(str(CANDLES), "BTCUSDT", on_candle))
    assert results == [120, 120] and len(rust) == 120
    assert rust == c
    first = dict(rust[0])
    assert first["open_time"] == datetime(2024, 2, 27, 18, tzinfo=timezone.utc)
    assert first["close_time"] == datetime(2024, 2, 27, 18, 59, 59, 999000, tzinfo=timezone.utc)
    assert [first[name] for name in ("code", "kind", "interval", "trades")] == ["BTCUSDT", 0, 3, 0]


@pytest.mark.parametrize("n", [0, 1, 1500, -3])
def test_make_candles_makes_the_c_engines_series(engines, n):
    results, (rust, c) = made_by_both(
        engines, lambda engine, on_candle: engine.make_candles("ETH-USDT", n, on_candle))
    assert results == [max(n, 0)] * 2 and len(rust) == max(n, 0)
    assert rust == c
    start = datetime(2024, 1, 1, tzinfo=timezone.utc)
    for i, candle in list(enumerate(rust))[::499]:
        candle = dict(candle)
        assert candle["open_time"] == start + timedelta(hours=i)
        assert (candle["trades"], candle["open"]) == (i, repr(40000.0 + i % 1000 * 0.5))


@pytest.mark.parametrize("n", [0, 20000])
def test_make_candles_without_a_callback_drops_them(engines, n):
    rust, c = engines
    assert rust.make_candles("X", n) == c.make_candles("X", n, None) == n


def bad_file(tmp_path, *rows):
    path = tmp_path / "bad.csv"
    path.write_text("open_time,open,high,low,close,volume\n" + "".join(f"{r}\n" for r in rows))
    return str(path)


# Each call and the exception it ends in, the same from both engines.
FAILURES = {
    "a row that is not one": lambda tmp, on: (
        "replay", bad_file(tmp, "1709056800000,1,2,0.5,1.5,3", "1709056800000,1,2,0.5,1.5"), "X",
        on),
    "a signed open time": lambda tmp, on: ("replay", bad_file(tmp, "+1709056800000,1,2,0.5,1,3"),
                                           "X", on),
    "an hour past the year 9999": lambda tmp, on: (
        "replay", bad_file(tmp, "1709056800000,1,2,0.5,1.5,3", "253402300800000,1,2,0.5,1.5,3"),
        "X", on),
    "an hour before the year 1": lambda tmp, on: (
        "replay", bad_file(tmp, "-62135596800001,1,2,0.5,1.5,3"), "X", on),
    "a file that is not there": lambda tmp, on: ("replay", str(tmp / "missing.csv"), "X", on),
    "a callback that raises, in replay": lambda tmp, on: ("replay", str(CANDLES), "BTCUSDT",
                                                          failing_after(3)),
    "a callback that raises, in make_candles": lambda tmp, on: ("make_candles", "X", 50,
                                                                failing_after(7)),
    "a code that is not a str": lambda tmp, on: ("make_candles", 5, 1, on),
    "a count that is not an int": lambda tmp, on: ("make_candles", "X", 1.5, on),
}


def failing_after(calls):
    seen = []

    def on_candle(candle):
        seen.append(candle)
        if len(seen) == calls:
            raise KeyError(f"stop at {len(seen)}: {candle.code}")

    return on_candle


@pytest.mark.parametrize("case", FAILURES)
def test_failures_are_the_c_engines(engines, tmp_path, case):
    raised = []
    for engine in engines:
        handed = []
        function, *args = FAILURES[case](tmp_path, handed.append)
        with pytest.raises(Exception) as exc:
            getattr(engine, function)(*args)
        raised.append((type(exc.value), str(exc.value), getattr(exc.value, "filename", None),
                       len(handed)))
    assert raised[0] == raised[1]
    kind, message, _, _ = raised[0]
    if "year" in case:
        assert (kind, message.split(":")[0]) == (ValueError, "open_time")
    if "callback" in case:
        assert kind is KeyError and "stop at" in message


# --- the import of the table ---

# Each way the table can be out of reach, done before `import qirex_rust_engine` in a fresh
# process, and the exception that PyCapsule_Import raised (the ImportError's cause): its type and
# the beginning of its message.
NOT_VALID = 'AttributeError: PyCapsule_Import "qirex_factory._C_API" is not valid'
SABOTAGE = {
    "no qirex_factory": ("import sys; sys.modules['qirex_factory'] = None",
                         "ImportError: PyCapsule_Import could not import module"),
    "no _C_API": ("import qirex_factory; del qirex_factory._C_API",
                  "AttributeError: module 'qirex_factory' has no attribute '_C_API'"),
    "_C_API not a capsule": ("import qirex_factory; qirex_factory._C_API = object()", NOT_VALID),
    "a capsule of another name": pytest.param(
        "import datetime, qirex_factory; qirex_factory._C_API = datetime.datetime_CAPI", NOT_VALID,
        marks=pypy_difference("PyPy offers no capsule besides qirex_factory's to put there")),
}


@pytest.mark.parametrize("sabotage, cause", SABOTAGE.values(), ids=SABOTAGE)
def test_a_table_out_of_reach_is_an_import_error_with_its_cause(rust_engine_dir, sabotage, cause):
    source = textwrap.dedent(f"""
        import sys
        sys.path.insert(0, {rust_engine_dir!r})
        {sabotage}
        try:
            import qirex_rust_engine
        except ImportError as exc:
            print(type(exc).__name__, exc, sep=": ")
            print(type(exc.__cause__).__name__, exc.__cause__, sep=": ")
            print(exc.__context__ is exc.__cause__, exc.__suppress_context__)
    """)
    done = subprocess.run([sys.executable, "-c", source], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    raised, caused_by, chained = done.stdout.splitlines()
    assert raised == f"ImportError: {UNAVAILABLE}"
    assert caused_by.startswith(cause), caused_by
    assert chained == "True True"  # raised from the cause, as `raise ... from cause` does
