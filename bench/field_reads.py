"""Times record field reads per field type, for two builds of qirex side by side in one process.

    .venv-pypy/bin/python bench/field_reads.py BEFORE_DIR [READS [REPEATS]]

BEFORE_DIR holds another build's qirex and its record maker, qirex_factory (or, in builds before
it existed, _qirex_testing), installed with `pip install --target BEFORE_DIR` and the test build's
settings; the build under test is the one the interpreter imports normally. Both are loaded into
this process (each with its own maker, which makes the records of its own qirex), and every loop
below is timed
in interleaved repeats, each after a full collection, so that the two builds meet the same
machine state.

One loop per build and case, each compiled from its own source (PyPy's JIT traces every case on
its own rather than specialising one shared loop on the first function it runs): every field kind
(float, int, ASCII and non-ASCII text, enumeration, date) and the enumeration slots (`==` with an
int, `int()`, `repr()`). A loop walks a pool of records (no read is loop-invariant, so none can be
hoisted) and stores every result in a ring of 64 slots, so each stays alive for 64 reads: the JIT
can neither drop a read nor remove the object it builds. The "loop alone" row is the same walk
storing the counter. Figures are medians of the process's CPU time (not wall time: on a shared
machine the wall clock also counts other processes' turns), in nanoseconds per read, loop
included; read them as ratios on one machine.
"""

import gc
import importlib
import statistics
import sys
import time
from datetime import datetime, timedelta, timezone

MAKERS = ("qirex_factory", "_qirex_testing")  # the first that a build holds
MODULES = ("qirex", *MAKERS, "qirex_factory._native")
POOL = 64  # records per loop, a power of two
UTC = timezone.utc

# case: (record class, the read, given `record` and the build's module `qirex`). Every result is
# stored in a ring of RING slots, so it stays alive for RING reads: the JIT can drop no read and
# remove no object the read builds.
FIELDS = {
    "float": ("Order", "record.price"),
    "int": ("Candle", "record.trades"),
    "text, ASCII": ("Order", "record.code"),
    "text, non-ASCII": ("Order", "record.id"),
    "enum": ("Order", "record.status"),
    "date": ("Order", "record.create_time"),
    "member == int": ("Order", "MEMBER == (i & 7)"),
    "int(member)": ("Order", "int(MEMBER)"),
    "repr(member)": ("Order", "repr(MEMBER)"),
}
RING = 64

LOOP = """
def loop(records, n, MEMBER):
    ring = [None] * {ring}
    for i in range(n):
        record = records[i & {mask}]
        ring[i & {ring_mask}] = {read}
    return ring
"""


def load(directory=None):
    """qirex and its record maker from `directory` (first on the path), or from the usual path."""
    saved = {name: sys.modules.pop(name) for name in MODULES if name in sys.modules}
    if directory is not None:
        sys.path.insert(0, directory)
    try:
        qirex = importlib.import_module("qirex")
        for name in MAKERS:
            try:
                return qirex, importlib.import_module(name)
            except ImportError:
                continue
        raise ImportError(f"no record maker beside qirex in {directory or 'the usual path'}")
    finally:
        if directory is not None:
            sys.path.remove(directory)
        for name in MODULES:
            sys.modules.pop(name, None)
        sys.modules.update(saved)


def make_records(testing, i):
    day = datetime(2024, 1, 1, tzinfo=UTC) + timedelta(minutes=i)
    return {
        "Order": testing.new_order(
            f"订单-{i}", 1, 0, 1, f"BTC-USDT-{i}", i % 6, 1.0 + i, 100.5 + i, 0.5, 100.0, 0.01, day
        ),
        "Candle": testing.new_candle(
            0, f"ETH-{i}", i % 5, day, day, 1.0, 2.0, 0.5, 1.5, 10.0 + i, 20.0, 1000 + i
        ),
    }


def compile_loop(label, read):
    source = LOOP.format(mask=POOL - 1, ring=RING, ring_mask=RING - 1, read=read)
    namespace = {}
    exec(compile(source, f"<{label}>", "exec"), namespace)
    return namespace["loop"]


def time_once(loop, records, n, member):
    gc.collect()
    start = time.process_time_ns()
    loop(records, n, member)
    return (time.process_time_ns() - start) / n


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    before_dir = sys.argv[1]
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 2_000_000
    repeats = int(sys.argv[3]) if len(sys.argv) > 3 else 15

    builds = {"before": load(before_dir), "after": load()}
    if builds["before"][0].__file__ == builds["after"][0].__file__:
        sys.exit("BEFORE_DIR holds the same qirex as the one under test")
    cases = []  # (build, case, loop, records, the member the enumeration cases use)
    for build, (qirex, testing) in builds.items():
        pools = [make_records(testing, i) for i in range(POOL)]
        member = qirex.OrderStatus.Filled
        for kind, (cls, read) in FIELDS.items():
            records = [pool[cls] for pool in pools]
            cases.append((build, kind, compile_loop(f"{build} {kind}", read), records, member))
        records = [pool["Order"] for pool in pools]
        cases.append((build, "loop alone", compile_loop(f"{build} alone", "i"), records, member))

    for _, _, loop, records, member in cases:  # warm up: every loop traced before timing starts
        loop(records, n // 4, member)
    samples = {(build, kind): [] for build, kind, _, _, _ in cases}
    for _ in range(repeats):
        for build, kind, loop, records, member in cases:
            samples[build, kind].append(time_once(loop, records, n, member))
    median = {key: statistics.median(values) for key, values in samples.items()}

    print(
        f"{sys.implementation.name} {sys.version.split()[0]}: ns per read, median of {repeats}"
        f" interleaved repeats of {n} reads"
    )
    print(f"  before: {builds['before'][0].__file__}")
    print(f"  after:  {builds['after'][0].__file__}")
    print(f"{'read or slot':<18}{'before':>10}{'after':>10}")
    for kind in [*FIELDS, "loop alone"]:
        print(f"{kind:<18}{median['before', kind]:>10.1f}{median['after', kind]:>10.1f}")


if __name__ == "__main__":
    main()
