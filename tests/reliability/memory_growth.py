"""Reference and memory leak check for the trading types (a script, not a test).

Runs a million record field reads, ten million non-ASCII text reads, a million enumeration
comparisons, a hundred thousand record lifetimes and a million records of every kind made by
qirex_factory and dropped, and prints what each phase left behind: resident memory, live
allocator blocks, traced Python memory and the reference counts of the objects every operation
touches (the classes and a member). Flat means no leak: each row is read against the empty-loop
baseline, whose small deltas are the measurement's own. Under tracemalloc it also shows that
comparing a member with an int or with another member allocates nothing beyond what the empty loop
does.

    .venv-cpython/bin/python tests/reliability/memory_growth.py   # the numbers that matter
    .venv-pypy/bin/python tests/reliability/memory_growth.py      # RSS only: reference counts
                                                                  # mean nothing under PyPy

Makes its records with qirex_factory.
"""

import gc
import os
import platform
import sys
from datetime import datetime, timezone

import qirex
import qirex_factory as factory

CPYTHON = platform.python_implementation() == "CPython"
N = 1_000_000
NON_ASCII_N = 2_500_000  # per pass: the warm-up and three passes read 10^7 texts
LIFETIMES = 100_000
UTC = timezone.utc


class Index:
    def __index__(self):
        return 3


def make_records(quote, order_id):
    t = datetime(2024, 5, 17, 8, 30, 15, 123456, tzinfo=UTC)
    return [
        factory.new_pair(1, "BTC-USDT", "BTC", quote, 0.001, 0.01, 5.0),
        factory.new_candle(0, "ETH-USDT", 4, t, t, 1.0, 2.0, 0.5, 1.5, 10.0, 15.0, 2**63 - 1),
        factory.new_order(order_id, 1, 1, 1, "BTC-USDT", 3, 3.0, 64000.5, 1.0, 63999.75, 0.02, t),
        factory.new_position(1, "BTC-USDT", 0, 2.5, 100.0, -20),
    ]


def every_field(records):
    return [(r, name) for r in records for name in type(r).__dict__ if not name.startswith("__")]


# Every field of the four records. The texts are ASCII here; the non-ASCII phase below reads the
# non-ASCII ones 10^7 times in all. PyPy 7.3.11 itself keeps about 30 bytes for every non-ASCII str
# that C code creates (and about 150 for every fresh non-ASCII str passed into C); on PyPy a text
# field makes its str in Python from the record's bytes object, which C makes once per field, so
# its RSS stays flat.
READS = every_field(make_records("USDT", "order-0001"))
NON_ASCII_READS = [
    (r, name)
    for r, name in every_field(make_records("泰达币", "订单-0001"))
    if name in ("quote", "id")
]


M = qirex.OrderStatus.Filled
OTHERS = [
    3,
    2,
    M,
    qirex.OrderStatus.Created,
    True,
    2**70,
    3.0,
    "3",
    Index(),
    qirex.RunMode.Live,
    None,
]


def idle(n):
    """The loop alone: what measuring itself costs, to read the other rows against."""
    for _ in range(n):
        pass


def field_reads(n, reads=READS):
    k = len(reads)
    for i in range(n):
        record, name = reads[i % k]
        getattr(record, name)


def non_ascii_text_reads(n):
    field_reads(n, NON_ASCII_READS)


def comparisons(n):
    others = OTHERS
    k = len(others)
    for i in range(n):
        other = others[i % k]
        M == other
        other != M


def int_and_member_comparisons(n):
    m, same, three = M, qirex.OrderStatus.Created, 3
    for _ in range(n):
        m == three
        m != three
        m == same
        m != m


# One object, made once, so that it crosses into C only once (see READS above).
LONG_TEXT = "长文本" * 20


def lifetimes(n):
    t = datetime(2024, 1, 1, tzinfo=UTC)
    for i in range(n):
        factory.new_order("x" * (i % 64), 1, 1, 1, LONG_TEXT, 3, 3.0, 1.0, 1.0, 1.0, 0.0, t)


def made_and_dropped(n):
    """qirex_factory's four makers in turn, by position and by keyword, each record dropped."""
    t = datetime(2024, 1, 1, tzinfo=UTC)
    for i in range(n // 4):
        factory.new_pair(1, "BTC-USDT", "BTC", "USDT", 0.001, 0.01, 5.0)
        factory.new_candle(0, "ETH-USDT", i % 5, t, t, 1.0, 2.0, 0.5, 1.5, 10.0, 15.0, i)
        factory.new_order(
            id="o",
            kind=1,
            type=0,
            side=1,
            code="BTC-USDT",
            status=i % 6,
            volume=1.0,
            price=2.0,
            filled_volume=0.0,
            filled_price=0.0,
            fee=0.0,
            create_time=t,
        )
        factory.new_position(1, "BTC-USDT", 0, 2.5, 100.0, i)


def rss_kib():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") // 1024


def watched_refcounts():
    objects = [M, qirex.OrderStatus, qirex.CandleInterval, qirex.TradeKind, qirex.Pair, qirex.Order]
    return [sys.getrefcount(o) for o in objects]


def snapshot():
    gc.collect()
    return {
        "allocated blocks": sys.getallocatedblocks() if CPYTHON else None,
        "refcounts": watched_refcounts() if CPYTHON else None,
    }


def run_phase(label, work, n, passes=3):
    # A full pass first: free lists, the JIT and, on PyPy, the garbage-collected heap and the
    # C-side copies of objects grow to their working size. PyPy keeps its heap's high-water mark,
    # so RSS is read after each of several passes: a leak grows it pass after pass.
    work(n)
    before = snapshot()
    rss = [rss_kib()]
    for _ in range(passes):
        work(n)
        gc.collect()
        rss.append(rss_kib())
    after = snapshot()
    print(f"{label} ({passes} passes of {n:,})")
    print(
        f"  {'rss KiB':17} "
        + " -> ".join(f"{r:,}" for r in rss)
        + f"  (delta {rss[-1] - rss[0]:+,})"
    )
    if CPYTHON:
        b, a = before["allocated blocks"], after["allocated blocks"]
        print(f"  {'allocated blocks':17} {b:,} -> {a:,}  (delta {a - b:+,})")
        verdict = "unchanged" if before["refcounts"] == after["refcounts"] else "CHANGED"
        print(f"  {'refcounts':17} {verdict}: {before['refcounts']} -> {after['refcounts']}")


def traced(label, work, n):
    import tracemalloc  # CPython only

    work(1000)
    gc.collect()
    tracemalloc.start()
    start, _ = tracemalloc.get_traced_memory()
    tracemalloc.reset_peak()
    work(n)
    current, peak = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    print(f"  {label:42} start {start:>8,} B  end {current:>8,} B  peak {peak:>8,} B")


def main():
    print(f"{platform.python_implementation()} {platform.python_version()}")
    run_phase("baseline: an empty loop", idle, N)
    run_phase("record field reads", field_reads, N)
    run_phase("non-ASCII text field reads", non_ascii_text_reads, NON_ASCII_N)
    run_phase("enumeration comparisons (mixed operands)", comparisons, N)
    run_phase("record lifetimes (made and dropped)", lifetimes, LIFETIMES)
    run_phase("qirex_factory: records made and dropped", made_and_dropped, N)
    if CPYTHON:
        print("tracemalloc (bytes traced by the Python allocators)")
        traced("baseline: an empty loop", idle, N)
        traced("field reads", field_reads, N)
        traced("comparisons, mixed operands", comparisons, N)
        traced("comparisons with an int and a member", int_and_member_comparisons, N)


if __name__ == "__main__":
    main()
