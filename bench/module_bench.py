"""Times each qirex function beside a pure-Python equivalent, under whichever interpreter runs it.

    .venv-pypy/bin/python bench/module_bench.py
    .venv-cpython/bin/python bench/module_bench.py

Each case is one loop, compiled separately (so PyPy's JIT traces every case on its own rather than
specialising one shared loop on the first function it sees). Each iteration builds a fresh input
from the loop counter (a kept-alive object would carry its C-side copy from one call to the next
under PyPy), folds a field of the result into a sum that the loop returns and keeps the result in
a ring of slots, so the JIT can neither drop nor skip building a pure-Python result. The "input
only" rows time the input construction alone. Figures are the median of interleaved repeats, in
nanoseconds per call; they are ratios on one machine, not absolutes.
"""
import platform
import statistics
import sys
import time
from datetime import datetime, timedelta, timezone

import qirex

UTC = timezone.utc
EPOCH = datetime(1970, 1, 1, tzinfo=UTC)


class UtcSubclass(datetime):
    pass


FRESH_MS = "1_700_000_000_000 + i * 7919"
FRESH_DATETIME = "datetime(2024, 5, 1 + i % 28, i % 24, i % 60, i % 60, i % 1_000_000, UTC)"
FRESH_SUBCLASS = "UtcSubclass(2024, 5, 1 + i % 28, i % 24, i % 60, i % 60, i % 1_000_000, UTC)"

CASES = [
    # (row, input expression, qirex call, pure-Python call, field folded into the sum)
    ("ms_to_date(ts)", FRESH_MS, "ms_to_date(value)", "EPOCH + timedelta(milliseconds=value)",
     "microsecond"),
    ("truncate_to_day(d)", FRESH_DATETIME, "truncate_to_day(value)",
     "value.replace(hour=0, minute=0, second=0, microsecond=0)", "day"),
    ("truncate_to_day(subclass)", FRESH_SUBCLASS, "truncate_to_day(value)",
     "value.replace(hour=0, minute=0, second=0, microsecond=0)", "day"),
    ("now_ms()", None, "now_ms()", "time_ns() // 1_000_000", None),
    ("now_date()", None, "now_date()", "datetime.now(UTC)", "microsecond"),
]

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

NAMESPACE = {
    "datetime": datetime, "timedelta": timedelta, "UTC": UTC, "EPOCH": EPOCH,
    "UtcSubclass": UtcSubclass, "time_ns": time.time_ns, "perf_counter_ns": time.perf_counter_ns,
    "ms_to_date": qirex.ms_to_date, "truncate_to_day": qirex.truncate_to_day,
    "now_ms": qirex.now_ms, "now_date": qirex.now_date,
}


def compile_loop(make, call, field):
    """A fresh loop function: `make` builds `value`, `call` gives `result`, `field` is folded."""
    source = LOOP.format(make=f"value = {make}" if make else "pass", call=call,
                         fold=f"result.{field}" if field else "result")
    namespace = dict(NAMESPACE)
    exec(compile(source, f"<loop: {call}>", "exec"), namespace)
    return namespace["loop"]


def check_equivalence():
    for i in range(0, 200_000, 997):
        ms = 1_700_000_000_000 + i * 7919 - 10**12
        assert qirex.ms_to_date(ms) == EPOCH + timedelta(milliseconds=ms)
        d = datetime(1969 + i % 3, 5, 1 + i % 28, i % 24, i % 60, i % 60, i % 1_000_000, UTC)
        assert qirex.truncate_to_day(d) == d.replace(hour=0, minute=0, second=0, microsecond=0)


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 200_000
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    check_equivalence()

    loops = {}  # row -> {column: loop}
    inputs = {}
    for row, make, ours, theirs, field in CASES:
        loops[row] = {"qirex": compile_loop(make, ours, field),
                      "python": compile_loop(make, theirs, field)}
        if make and make not in inputs:
            inputs[make] = compile_loop(make, "value", field if make != FRESH_MS else None)

    timings = {(row, col): [] for row in loops for col in loops[row]}
    input_timings = {make: [] for make in inputs}
    for loop in [l for cols in loops.values() for l in cols.values()] + list(inputs.values()):
        loop(n)  # warm-up: JIT compilation happens here, outside the timed repeats
    for _ in range(repeats):  # interleaved: drift of the machine spreads over every case
        for row, cols in loops.items():
            for col, loop in cols.items():
                timings[row, col].append(loop(n)[0] / n)
        for make, loop in inputs.items():
            input_timings[make].append(loop(n)[0] / n)

    impl = f"{platform.python_implementation()} {platform.python_version()}"
    if hasattr(sys, "pypy_version_info"):
        impl += " (PyPy %d.%d.%d)" % sys.pypy_version_info[:3]
    print(f"{impl}: {n} calls x {repeats} repeats, median ns per call, fresh input included")
    print(f"{'function':28} {'qirex':>9} {'python':>9} {'python/qirex':>13}")
    for row in loops:
        ours = statistics.median(timings[row, "qirex"])
        theirs = statistics.median(timings[row, "python"])
        print(f"{row:28} {ours:9.1f} {theirs:9.1f} {theirs / ours:13.2f}")
    names = {FRESH_MS: "input only: fresh int", FRESH_DATETIME: "input only: fresh datetime",
             FRESH_SUBCLASS: "input only: fresh subclass"}
    for make, values in input_timings.items():
        print(f"{names[make]:28} {statistics.median(values):9.1f}")


if __name__ == "__main__":
    main()
