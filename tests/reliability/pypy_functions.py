"""PyPy: the module's functions, each a built-in whose Python body the JIT compiles, held to the C
functions they wrap at scale (a script of `make reliability`; tests/python/test_pypy_functions.py
runs samples of the same in the pytest suite).

    .venv-pypy/bin/python tests/reliability/pypy_functions.py differential [CASES [SEED]]
    .venv-pypy/bin/python tests/reliability/pypy_functions.py threads [CALLS]
    .venv-pypy/bin/python tests/reliability/pypy_functions.py memory [CALLS]

- differential: CASES (10^6) random and edge calls of the seven functions, each made through the
  wrapper and through its C function, every observable part of the outcome compared
  (tests/python/wrapper_differential.py); 0 differences pass.
- threads: 8 threads, each making CALLS (10^6) calls of every function on its common path, every
  answer compared with the one the C function gave before the threads started (the clock: its
  type and that it lies between readings taken around it); 0 wrong answers pass. PyPy releases
  the interpreter lock around every call into the core.
- memory: CALLS (10^7) calls of each function on its common path, and of every other path
  (keywords, subclasses, leap seconds, refused texts, a fresh str holding a lone surrogate, values
  out of range, arguments of the wrong type), in five passes; resident memory from the second pass
  on must stay within GROWTH_KIB. Under CPython too, where the functions are the C functions.

Exits with status 1 when a check fails.
"""

import gc
import os
import platform
import random
import sys
import threading
import time
import warnings
from datetime import datetime, timedelta, timezone

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "python"))
import qirex
import wrapper_differential as differential  # found through the path above

UTC = timezone.utc
THREADS = 8
GROWTH_KIB = 4096  # PyPy's collector moves by a few MiB between passes; a leak grows without end


def inputs(count):
    """The common-path input of each function, `count` of each, with the C function's answer."""
    rng = random.Random(7)
    texts = [
        f"{rng.randrange(1, 9999):04}-{rng.randrange(1, 13):02}-{rng.randrange(1, 29):02}T"
        f"{rng.randrange(24):02}:{rng.randrange(60):02}:{rng.randrange(60):02}"
        f".{rng.randrange(10**9):09}{rng.choice(['Z', '+08:00', '-05:30'])}"
        for _ in range(count)
    ]
    dates = [
        datetime(
            rng.randrange(1678, 2262),
            rng.randrange(1, 13),
            rng.randrange(1, 29),
            rng.randrange(24),
            rng.randrange(60),
            rng.randrange(60),
            rng.choice([0, rng.randrange(1000) * 1000, rng.randrange(10**6)]),
            UTC,
        )
        for _ in range(count)
    ]
    millis = [rng.randrange(-62_135_596_800_000, 253_402_300_800_000) for _ in range(count)]
    table = {
        "str_to_date": texts,
        "date_to_str": dates,
        "truncate_to_day": dates,
        "ms_to_date": millis,
    }
    c = {name: differential.C_FUNCTIONS.get(name, getattr(qirex, name)) for name in table}
    return {name: [(value, c[name](value)) for value in values] for name, values in table.items()}


def run_differential(cases=1_000_000, seed=None):
    seed = random.randrange(2**32) if seed is None else seed
    started = time.monotonic()
    found = differential.differences(differential.cases(differential.seeded(seed), cases))
    print(
        f"differential: {cases:,} calls (seed {seed}) in {time.monotonic() - started:.0f} s, "
        f"{len(found)} differences"
    )
    for name, args, kwargs, wrapper, c in found[:10]:
        print(f"  {name}(*{args!r}, **{kwargs!r}):\n    wrapper {wrapper!r}\n    C       {c!r}")
    return not found


EPOCH = datetime(1970, 1, 1, tzinfo=UTC)


def microseconds_since_epoch(d):
    return (d - EPOCH) // timedelta(microseconds=1)


def run_threads(calls=1_000_000):
    table = inputs(4096)
    wrong = []
    counts = [0] * THREADS

    def work(index):
        for name, cases in table.items():
            function = getattr(qirex, name)
            k = len(cases)
            for i in range(calls):
                value, expected = cases[(i + index * 613) % k]
                if function(value) != expected:
                    wrong.append((name, value))
            counts[index] += calls
        # The clock in the unit of each function's answer, truncated as it truncates.
        for function, unit, in_unit in (
            (qirex.now_ms, 1_000_000, lambda ms: ms),
            (qirex.now_date, 1_000, microseconds_since_epoch),
        ):
            for _ in range(calls):
                before = time.time_ns() // unit
                now = function()
                if not before <= in_unit(now) <= time.time_ns() // unit:
                    wrong.append((function.__name__, now))
            counts[index] += calls

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)  # switch threads as often as the interpreter allows
    started = time.monotonic()
    threads = [threading.Thread(target=work, args=(i,)) for i in range(THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    sys.setswitchinterval(interval)
    print(
        f"threads: {sum(counts):,} calls in {THREADS} threads "
        f"({calls:,} of each function each) in {time.monotonic() - started:.0f} s, "
        f"{len(wrong)} wrong"
    )
    for name, value in wrong[:10]:
        print(f"  {name}: {value!r}")
    return not wrong and min(counts) == 6 * calls


def rss_kib():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") // 1024


LOOP = """
def run(n):
    cases = CASES
    k = len(cases)
    kept = [None] * 64
    for i in range(n):
        try:
            kept[i & 63] = {call}
        except {error}:
            pass
"""

# Every path besides the common ones, each as (name, call, the exception it ends in). Each call
# makes its argument afresh where a kept one would hide a leak: PyPy keeps the C copy of a str
# that crossed into C as long as the str lives, and leaked some 66 bytes for every fresh str
# holding a lone surrogate.
OTHER_PATHS = [
    ("str_to_date by keyword", "qirex.str_to_date(s=cases[i % k][0])", "()"),
    (
        "str_to_date of a fresh lone surrogate",
        "qirex.str_to_date('2024-01-01T00:00:00' + chr(0xD800 + (i & 1023)))",
        "UnicodeEncodeError",
    ),
    ("str_to_date of a refused text", "qirex.str_to_date('2024-03-05')", "RuntimeError"),
    ("str_to_date of a leap second", "qirex.str_to_date('2016-12-31T23:59:60Z')", "()"),
    ("str_to_date of a UTC year 0", "qirex.str_to_date('0000-01-01T00:00:00Z')", "ValueError"),
    ("str_to_date of a datetime", "qirex.str_to_date(EPOCH)", "TypeError"),
    ("date_to_str by keyword", "qirex.date_to_str(d=cases[i % k][0])", "()"),
    ("date_to_str of a subclass", "qirex.date_to_str(Subclass(2024, 5, 17, 8, tzinfo=UTC))", "()"),
    ("date_to_str of a zero offset", "qirex.date_to_str(ZERO_OFFSET)", "()"),
    ("date_to_str of a naive datetime", "qirex.date_to_str(NAIVE)", "TypeError"),
    ("truncate_to_day beyond the nanoseconds", "qirex.truncate_to_day(YEAR_1500)", "RuntimeError"),
    ("ms_to_date by keyword", "qirex.ms_to_date(ts=cases[i % k][0])", "()"),
    ("ms_to_date of an __index__ object", "qirex.ms_to_date(Index(i))", "()"),
    ("ms_to_date of the year 10000", "qirex.ms_to_date(253_402_300_800_000 + i)", "ValueError"),
    ("ms_to_date beyond the instants", "qirex.ms_to_date(2 ** 62 + i)", "RuntimeError"),
    ("now_date with an argument", "qirex.now_date(i)", "TypeError"),
    ("safe_float", "qirex.safe_float(0.5, 2)", "BaseException"),  # PanicException
]


class Subclass(datetime):
    pass


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


def run_memory(calls=10_000_000):
    """Every path of the seven functions, the common ones with kept inputs as a strategy holds
    them; each must leave resident memory flat (within GROWTH_KIB from the second pass on)."""
    warnings.simplefilter("ignore")  # the leap seconds
    table = inputs(1024)
    paths = [(name, f"qirex.{name}(cases[i % k][0])", "()", name) for name in table]
    paths += [
        ("now_ms", "qirex.now_ms()", "()", None),
        ("now_date", "qirex.now_date()", "()", None),
    ]
    for name, call, error in OTHER_PATHS:
        paths.append((name, call, error, name.split()[0]))
    names = {
        "qirex": qirex,
        "EPOCH": EPOCH,
        "UTC": UTC,
        "Subclass": Subclass,
        "Index": Index,
        "ZERO_OFFSET": datetime(2024, 5, 17, tzinfo=timezone(timedelta(0))),
        "NAIVE": datetime(2024, 5, 17),
        "YEAR_1500": datetime(1500, 1, 1, tzinfo=UTC),
    }
    # Five passes, measured from the second: the first ones still grow the collector's heap (by
    # up to some 4 MiB on PyPy, then never again); a leak grows without end.
    passes = 5
    flat = True
    for name, call, error, cases_of in paths:
        space = dict(names, CASES=table.get(cases_of, [None]))
        exec(LOOP.format(call=call, error=error), space)
        run = space["run"]
        per_pass = calls // passes
        rss = []
        for _ in range(passes):
            run(per_pass)
            gc.collect()
            rss.append(rss_kib())
        growth = rss[-1] - rss[1]
        flat &= growth <= GROWTH_KIB
        print(
            f"memory: {name}, {calls:,} calls: RSS KiB after each pass of {per_pass:,}: "
            + " -> ".join(f"{r:,}" for r in rss)
            + f" (after the second {growth:+,})",
            flush=True,
        )
    return flat


def main(argv):
    check, *numbers = argv or ["differential"]
    if check != "memory" and platform.python_implementation() != "PyPy":
        print("the module's functions are wrapped on PyPy only")
        return 0
    numbers = [int(n) for n in numbers]
    passed = {"differential": run_differential, "threads": run_threads, "memory": run_memory}[
        check
    ](*numbers)
    return 0 if passed else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
