"""Times each qirex function beside a pure-Python equivalent, under whichever interpreter runs it.

    .venv-pypy/bin/python bench/module_bench.py [CALLS [REPEATS]]
    .venv-cpython/bin/python bench/module_bench.py [CALLS [REPEATS]]

Each row runs in a process of its own (the script starts itself once per row, with --row), where
its qirex call, its pure-Python call and its input alone are three loops, compiled separately (so
PyPy's JIT traces every case on its own rather than specialising one shared loop on the first
function it sees) and timed in interleaved repeats, each after a full collection. A process per row
keeps the rows apart under PyPy: a trace that grows too long makes the JIT stop inlining the
functions it went through in every loop traced later (the pure-Python str_to_date rows do this to
datetime.__new__, and a later loop that builds a datetime then costs some 100 ns more), and one
row's garbage would be collected while the next row is timed.

Each iteration builds a fresh input from the loop counter (a kept-alive object would carry its
C-side copy from one call to the next under PyPy), folds a field of the result into a sum that the
loop returns and keeps the result in a ring of slots, so the JIT can neither drop nor skip building
a pure-Python result. The "input only" rows time the input construction alone (in the process of
the first row that builds that input), "loop alone" the loop with neither input nor call (the floor
of the rows below that take no input). Figures are the median of the repeats, in nanoseconds per
call; they are ratios on one machine, not absolutes.

Three kinds of row take no fresh input, on purpose:
- the clock rows, which have no argument;
- the enumeration comparison `OrderStatus.Filled == 3`, written as strategy code writes it, with a
  literal; under PyPy the JIT folds the IntEnum comparison to a constant, so its "python" figure
  is the bare loop. The "== fresh" row compares with a fresh int, `i % 6`, instead;
- the record field reads, which read one long-lived Order, as strategy code reads the record it
  holds; every qirex read still builds a new object (a float, an enumeration instance, a str, a
  datetime), while the `__slots__` class hands back the object it stores.
The safe_float rows time a refused call: it always raises PanicException (a BaseException), here
caught, beside a pure-Python function that converts its arguments the same way and raises.

Needs the _qirex_testing module of the test build (make setup installs it), to make the Order.
"""
import gc
import json
import operator
import os
import platform
import statistics
import subprocess
import sys
import time
from datetime import datetime, timedelta, timezone
from enum import IntEnum

import qirex

try:
    import _qirex_testing as testing
except ImportError:
    sys.exit("module_bench.py needs _qirex_testing: install the test build (make setup)")

UTC = timezone.utc
EPOCH = datetime(1970, 1, 1, tzinfo=UTC)


class UtcSubclass(datetime):
    pass


class RefusedCall(BaseException):
    """Stands in for PanicException in the pure-Python safe_float rows."""


def python_safe_float(value, decimals):
    """safe_float's conversions and refusal in pure Python."""
    value = float(value)
    decimals = operator.index(decimals)
    if not 0 <= decimals <= 0xFFFF_FFFF:
        raise OverflowError("out of range integral type conversion attempted")
    raise RefusedCall("not yet implemented")


PlainOrderStatus = IntEnum(
    "PlainOrderStatus", "Created Submitted PartialFilled Filled Canceled Rejected", start=0)


class PlainOrder:
    """The pure-Python counterpart of an Order: the same fields in a __slots__ class."""
    __slots__ = ("id", "kind", "type", "side", "code", "status", "volume", "price",
                 "filled_volume", "filled_price", "fee", "create_time")

    def __init__(self, *values):
        for name, value in zip(self.__slots__, values):
            setattr(self, name, value)


# The Order read by the field rows: kind, type, side and status as enumeration values.
ORDER_FIELDS = ("order-0001", 1, 0, 1, "BTC-USDT-SWAP", 3, 3.0, 64000.5, 1.0, 63999.75, 0.02,
                datetime(2024, 5, 1, 12, 30, 15, 250_000, UTC))
ORDER = testing.new_order(*ORDER_FIELDS)
PLAIN_ORDER = PlainOrder(*ORDER_FIELDS[:5], PlainOrderStatus(ORDER_FIELDS[5]), *ORDER_FIELDS[6:])

FRESH_MS = "1_700_000_000_000 + i * 7919"
FRESH_DATETIME = "datetime(2024, 5, 1 + i % 28, i % 24, i % 60, i % 60, i % 1_000_000, UTC)"
FRESH_SUBCLASS = "UtcSubclass(2024, 5, 1 + i % 28, i % 24, i % 60, i % 60, i % 1_000_000, UTC)"
# Day and second vary, as two-digit numbers without format specs (10 + i % k): formatting each
# field costs CPython about 80 ns, which would bury the call under the making of its input.
FRESH_TEXT_Z = 'f"2024-05-{10 + i % 19}T12:34:{10 + i % 50}Z"'
FRESH_TEXT_OFFSET = 'f"2024-05-{10 + i % 19}T12:34:{10 + i % 50}+08:00"'
FRESH_TEXT_FRACTION = 'f"2024-05-{10 + i % 19}T12:34:{10 + i % 50}.{100_000 + i % 900_000}Z"'
FRESH_FLOAT = "0.5 + i"
FRESH_SMALL_INT = "i % 6"

# RFC 3339 in pure Python: fromisoformat reads no "Z" before 3.11.
PYTHON_STR_TO_DATE = (
    'datetime.fromisoformat(value[:-1] + "+00:00" if value[-1] == "Z" else value).astimezone(UTC)')

CASES = [
    # (row, input expression, qirex call, pure-Python call, fold: an expression of `result`)
    ("ms_to_date(ts)", FRESH_MS, "ms_to_date(value)", "EPOCH + timedelta(milliseconds=value)",
     "result.microsecond"),
    ("truncate_to_day(d)", FRESH_DATETIME, "truncate_to_day(value)",
     "value.replace(hour=0, minute=0, second=0, microsecond=0)", "result.day"),
    ("truncate_to_day(subclass)", FRESH_SUBCLASS, "truncate_to_day(value)",
     "value.replace(hour=0, minute=0, second=0, microsecond=0)", "result.day"),
    ("now_ms()", None, "now_ms()", "time_ns() // 1_000_000", "result"),
    ("now_date()", None, "now_date()", "datetime.now(UTC)", "result.microsecond"),
    ("str_to_date(Z)", FRESH_TEXT_Z, "str_to_date(value)", PYTHON_STR_TO_DATE, "result.second"),
    ("str_to_date(+08:00)", FRESH_TEXT_OFFSET, "str_to_date(value)", PYTHON_STR_TO_DATE,
     "result.day + result.second"),
    ("str_to_date(.ffffff Z)", FRESH_TEXT_FRACTION, "str_to_date(value)", PYTHON_STR_TO_DATE,
     "result.microsecond"),
    ("date_to_str(d)", FRESH_DATETIME, "date_to_str(value)", "value.isoformat()", "len(result)"),
    ("OrderStatus.Filled == 3", None, "OrderStatus.Filled == 3", "PlainOrderStatus.Filled == 3",
     "result"),
    ("OrderStatus.Filled == fresh", FRESH_SMALL_INT, "OrderStatus.Filled == value",
     "PlainOrderStatus.Filled == value", "result"),
    ("Order.price", None, "order.price", "plain_order.price", "result > 0.0"),
    ("Order.status", None, "order.status", "plain_order.status", "result is not None"),
    ("Order.id", None, "order.id", "plain_order.id", "len(result)"),
    ("Order.create_time", None, "order.create_time", "plain_order.create_time",
     "result.microsecond"),
]

# Calls that always raise: the loop catches the exception and keeps it as the result.
REFUSED_CASES = [
    ("safe_float by position", FRESH_FLOAT, "safe_float(value, 2)",
     "python_safe_float(value, 2)", "len(result.args)"),
    ("safe_float by keyword", FRESH_FLOAT, "safe_float(value=value, decimals=2)",
     "python_safe_float(value=value, decimals=2)", "len(result.args)"),
]

# The "input only" rows: their label and what their loop folds of the input.
INPUTS = {
    FRESH_MS: ("input only: fresh int", "result"),
    FRESH_DATETIME: ("input only: fresh datetime", "result.day"),
    FRESH_SUBCLASS: ("input only: fresh subclass", "result.day"),
    FRESH_TEXT_Z: ("input only: text Z", "len(result)"),
    FRESH_TEXT_OFFSET: ("input only: text +08:00", "len(result)"),
    FRESH_TEXT_FRACTION: ("input only: text .ffffff Z", "len(result)"),
    FRESH_SMALL_INT: ("input only: fresh small int", "result"),
    FRESH_FLOAT: ("input only: fresh float", "result"),
}
# The loop itself, with no input and no call: the floor under the rows that take no input.
LOOP_ALONE = ("loop alone", None, "i", "result")

# `kept` makes every result escape the loop, as it does in real code: without it PyPy's JIT may
# never build a pure-Python result whose only use is one field.
LOOP = """
def loop(n):
    acc = 0
    kept = [None] * 256
    start = perf_counter_ns()
    for i in range(n):
        {make}
        result = {call}
        acc += {fold}
        kept[i & 255] = result
    return perf_counter_ns() - start, acc
"""

# The `else` branch never runs: it stops the loop should the call ever return.
REFUSED_LOOP = """
def loop(n):
    acc = 0
    kept = [None] * 256
    start = perf_counter_ns()
    for i in range(n):
        {make}
        try:
            {call}
        except BaseException as exc:
            result = exc
        else:
            raise AssertionError("the call returned")
        acc += {fold}
        kept[i & 255] = result
    return perf_counter_ns() - start, acc
"""

NAMESPACE = {
    "datetime": datetime, "timedelta": timedelta, "UTC": UTC, "EPOCH": EPOCH,
    "UtcSubclass": UtcSubclass, "time_ns": time.time_ns, "perf_counter_ns": time.perf_counter_ns,
    "ms_to_date": qirex.ms_to_date, "truncate_to_day": qirex.truncate_to_day,
    "now_ms": qirex.now_ms, "now_date": qirex.now_date, "str_to_date": qirex.str_to_date,
    "date_to_str": qirex.date_to_str, "safe_float": qirex.safe_float,
    "python_safe_float": python_safe_float, "OrderStatus": qirex.OrderStatus,
    "PlainOrderStatus": PlainOrderStatus, "order": ORDER, "plain_order": PLAIN_ORDER,
}


def compile_loop(template, make, call, fold):
    """A fresh loop function: `make` builds `value`, `call` gives `result`, `fold` is summed."""
    source = template.format(make=f"value = {make}" if make else "pass", call=call, fold=fold)
    namespace = dict(NAMESPACE)
    exec(compile(source, f"<loop: {call}>", "exec"), namespace)
    return namespace["loop"]


def same_instant_text(ours, theirs):
    """date_to_str writes a fraction of 3 digits where isoformat writes 6; the instant is one."""
    return qirex.str_to_date(ours) == qirex.str_to_date(theirs) and ours.endswith("+00:00")


SAME = {"date_to_str(d)": same_instant_text}


def check_equivalence():
    """Both columns of every row compute the same thing on the inputs the loops build."""
    for i in range(0, 200_000, 997):
        ms = 1_700_000_000_000 + i * 7919 - 10**12
        assert qirex.ms_to_date(ms) == EPOCH + timedelta(milliseconds=ms)
        d = datetime(1969 + i % 3, 5, 1 + i % 28, i % 24, i % 60, i % 60, i % 1_000_000, UTC)
        assert qirex.truncate_to_day(d) == d.replace(hour=0, minute=0, second=0, microsecond=0)

    namespace = dict(NAMESPACE)
    for row, make, ours, theirs, _ in CASES:
        if ours.startswith("now_"):
            continue  # two clock readings
        same = SAME.get(row, operator.eq)
        for i in range(0, 200_000, 997):
            namespace["i"] = i
            namespace["value"] = eval(make, namespace) if make else None
            results = eval(ours, namespace), eval(theirs, namespace)
            assert same(*results), (row, i, results)
    for row, make, ours, theirs, _ in REFUSED_CASES:
        namespace["i"] = 7
        namespace["value"] = eval(make, namespace)
        for call in (ours, theirs):
            try:
                eval(call, namespace)
            except Exception as exc:
                raise AssertionError(f"{row}: {call} raised an Exception") from exc
            except BaseException as exc:
                assert str(exc) == "not yet implemented", (row, call, exc)
            else:
                raise AssertionError(f"{row}: {call} returned")


# Every row in order, with the loop template it runs in.
ROWS = [(LOOP, case) for case in CASES] + [(REFUSED_LOOP, case) for case in REFUSED_CASES]


def measure_row(index, n, repeats):
    """Times row `index` in this process: its two columns and its input alone, interleaved.

    Returns the median ns per call of each, keyed "qirex", "python" and "input" (the bare loop
    for a row without input)."""
    template, (_, make, ours, theirs, fold) = ROWS[index]
    loops = {"qirex": compile_loop(template, make, ours, fold),
             "python": compile_loop(template, make, theirs, fold),
             "input": compile_loop(LOOP, make, "value", INPUTS[make][1]) if make
             else compile_loop(LOOP, *LOOP_ALONE[1:])}
    for loop in loops.values():
        loop(n)  # warm-up: JIT compilation happens here, outside the timed repeats
    timings = {column: [] for column in loops}
    for _ in range(repeats):  # interleaved: drift of the machine spreads over the three loops
        for column, loop in loops.items():
            gc.collect()  # no loop pays for the garbage of the one before
            timings[column].append(loop(n)[0] / n)
    return {column: statistics.median(values) for column, values in timings.items()}


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 200_000
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    if len(sys.argv) > 4 and sys.argv[3] == "--row":
        print(json.dumps(measure_row(int(sys.argv[4]), n, repeats)))
        return
    check_equivalence()

    impl = f"{platform.python_implementation()} {platform.python_version()}"
    if hasattr(sys, "pypy_version_info"):
        impl += " (PyPy %d.%d.%d)" % sys.pypy_version_info[:3]
    print(f"{impl}: {n} calls x {repeats} repeats, median ns per call, fresh input included")
    print(f"{'function':28} {'qirex':>9} {'python':>9} {'python/qirex':>13}")
    inputs = {}  # input label -> ns, from the first row that builds that input
    for index, (_, (row, make, *_)) in enumerate(ROWS):
        run = subprocess.run(
            [sys.executable, os.path.abspath(__file__), str(n), str(repeats), "--row", str(index)],
            check=True, stdout=subprocess.PIPE, text=True)
        figures = json.loads(run.stdout)
        ours, theirs = figures["qirex"], figures["python"]
        print(f"{row:28} {ours:9.1f} {theirs:9.1f} {theirs / ours:13.2f}", flush=True)
        inputs.setdefault(INPUTS[make][0] if make else LOOP_ALONE[0], figures["input"])
    for label, ns in sorted(inputs.items(), key=lambda item: item[0] == LOOP_ALONE[0]):
        print(f"{label:28} {ns:9.1f}")


if __name__ == "__main__":
    main()
