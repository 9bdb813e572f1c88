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
- memory: CALLS (10^7) calls of each function on its common path, in passes; resident memory
  after the first pass must stay within GROWTH_KIB.

Exits with status 1 when a check fails.
"""
import gc
import os
import platform
import random
import sys
import threading
import time
from datetime import datetime, timedelta, timezone

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "python"))
import wrapper_differential as differential  # noqa: E402 - found through the path above

import qirex  # noqa: E402

UTC = timezone.utc
THREADS = 8
GROWTH_KIB = 4096  # PyPy's collector moves by a few MiB between passes; a leak grows without end


def inputs(count):
    """The common-path input of each function, `count` of each, with the C function's answer."""
    rng = random.Random(7)
    texts = [f"{rng.randrange(1, 9999):04}-{rng.randrange(1, 13):02}-{rng.randrange(1, 29):02}T"
             f"{rng.randrange(24):02}:{rng.randrange(60):02}:{rng.randrange(60):02}"
             f".{rng.randrange(10 ** 9):09}{rng.choice(['Z', '+08:00', '-05:30'])}"
             for _ in range(count)]
    dates = [datetime(rng.randrange(1678, 2262), rng.randrange(1, 13), rng.randrange(1, 29),
                      rng.randrange(24), rng.randrange(60), rng.randrange(60),
                      rng.choice([0, rng.randrange(1000) * 1000, rng.randrange(10 ** 6)]), UTC)
             for _ in range(count)]
    millis = [rng.randrange(-62_135_596_800_000, 253_402_300_800_000) for _ in range(count)]
    table = {"str_to_date": texts, "date_to_str": dates, "truncate_to_day": dates,
             "ms_to_date": millis}
    return {name: [(value, differential.C_FUNCTIONS[name](value)) for value in values]
            for name, values in table.items()}


def run_differential(cases=1_000_000, seed=None):
    seed = random.randrange(2 ** 32) if seed is None else seed
    started = time.monotonic()
    found = differential.differences(differential.cases(differential.seeded(seed), cases))
    print(f"differential: {cases:,} calls (seed {seed}) in {time.monotonic() - started:.0f} s, "
          f"{len(found)} differences")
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
        for function, unit, in_unit in ((qirex.now_ms, 1_000_000, lambda ms: ms),
                                        (qirex.now_date, 1_000, microseconds_since_epoch)):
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
    print(f"threads: {sum(counts):,} calls in {THREADS} threads "
          f"({calls:,} of each function each) in {time.monotonic() - started:.0f} s, "
          f"{len(wrong)} wrong")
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
        kept[i & 63] = {call}
"""


def run_memory(calls=10_000_000):
    table = inputs(1024)
    calls_of = {name: f"qirex.{name}(cases[i % k][0])" for name in table}
    calls_of.update(now_ms="qirex.now_ms()", now_date="qirex.now_date()")
    passes = 4
    flat = True
    for name, call in calls_of.items():
        space = {"qirex": qirex, "CASES": table.get(name, [None])}
        exec(LOOP.format(call=call), space)
        run = space["run"]
        per_pass = calls // passes
        rss = []
        for _ in range(passes):
            run(per_pass)
            gc.collect()
            rss.append(rss_kib())
        growth = rss[-1] - rss[0]
        flat &= growth <= GROWTH_KIB
        print(f"memory: {name}, {calls:,} calls: RSS KiB after each pass of {per_pass:,}: "
              + " -> ".join(f"{r:,}" for r in rss) + f" (after the first {growth:+,})")
    return flat


def main(argv):
    if platform.python_implementation() != "PyPy":
        print("the module's functions are wrapped on PyPy only")
        return 0
    check, *numbers = argv or ["differential"]
    numbers = [int(n) for n in numbers]
    passed = {"differential": run_differential, "threads": run_threads,
              "memory": run_memory}[check](*numbers)
    return 0 if passed else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
