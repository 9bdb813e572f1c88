"""Eight threads reading record sources for a while: first each its own source, then all eight
one source at once. Every record must be the series' record at its place (any difference is
wrong), a shared source must hand each record to exactly one thread (a thread refused while
another reads gets ValueError, nothing else), and every source must be released exactly once.

    python tests/reliability/source_threads.py [SECONDS]     # default 20, half to each part

The sources are the C consumer's series (tests/consumers/c/consumer.c, built against the
installed qirex_factory.h for this interpreter); candle i of a series is series_candle(i).
"""

import gc
import pathlib
import random
import sys
import threading
import time

import qirex
import qirex_factory

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "consumers"))
from consumer_build import build_c_consumer, record_fields, series_candle  # noqa: E402

THREADS = 8
FIELDS = record_fields(qirex.Candle)


def fields(candle):
    return tuple(getattr(candle, name) for name in FIELDS)


def run_threads(work):
    threads = [threading.Thread(target=work, args=(i,)) for i in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()


def each_its_own(consumer, deadline):
    """Each thread reads sources of its own until the deadline: (sources, records, wrong)."""
    made, read, wrong = [0] * THREADS, [0] * THREADS, []

    def work(index):
        rng = random.Random(index)
        while time.monotonic() < deadline:
            n = rng.randrange(0, 5000)
            candles = qirex_factory.read(consumer.series(n), rng.randrange(1, 600))
            made[index] += 1
            count = 0
            for i, candle in enumerate(candles):
                if fields(candle) != series_candle(i):
                    wrong.append(("own", i, fields(candle)))
                count += 1
            if count != n:
                wrong.append(("own", "count", count, n))
            read[index] += count

    run_threads(work)
    return sum(made), sum(read), wrong


def all_one(consumer, deadline):
    """All threads read one source at a time until the deadline: (sources, records, refused,
    wrong)."""
    totals = {"sources": 0, "records": 0, "refused": 0}
    wrong = []
    while time.monotonic() < deadline:
        n = 20_000
        reader = qirex_factory.read(consumer.series(n), 97)
        totals["sources"] += 1
        seen = [[] for _ in range(THREADS)]
        refused = [0] * THREADS

        def work(index, reader=reader, refused=refused, seen=seen):
            while True:
                try:
                    candle = next(reader)
                except StopIteration:
                    return
                except ValueError:  # another thread is reading it this moment
                    refused[index] += 1
                    continue
                i = int(candle.code[2:])
                if fields(candle) != series_candle(i):
                    wrong.append(("shared", i, fields(candle)))
                seen[index].append(i)

        run_threads(work)
        everything = sorted(i for part in seen for i in part)
        if everything != list(range(n)):
            wrong.append(("shared", "not each record once", len(everything), n))
        totals["records"] += len(everything)
        totals["refused"] += sum(refused)
    return totals, wrong


def main(seconds):
    build = build_c_consumer()
    sys.path.insert(0, str(build))
    import qirex_consumer_c as consumer

    gc.collect()
    released_before = consumer.counts()["releases"]
    sys.setswitchinterval(1e-5)  # switch threads as often as the interpreter allows
    start = time.monotonic()
    own_sources, own_records, wrong = each_its_own(consumer, start + seconds / 2)
    shared, shared_wrong = all_one(consumer, start + seconds)
    wrong += shared_wrong
    for _ in range(3):  # PyPy frees the capsules at collections
        gc.collect()
    released = consumer.counts()["releases"] - released_before
    sources = own_sources + shared["sources"]
    if released != sources:
        wrong.append(("released", released, "of", sources))
    print(
        f"{own_records:,} records from {own_sources:,} sources, each read by one of "
        f"{THREADS} threads; {shared['records']:,} from {shared['sources']} sources each read "
        f"by all {THREADS} at once ({shared['refused']:,} steps refused while another thread "
        f"read); {released:,} of {sources:,} sources released; {len(wrong)} wrong"
    )
    for item in wrong[:10]:
        print(f"  {item!r}")
    return 1 if wrong or own_records == 0 or shared["records"] == 0 else 0


if __name__ == "__main__":
    sys.exit(main(float(sys.argv[1]) if len(sys.argv) > 1 else 20.0))
