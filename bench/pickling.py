"""Pickling and unpickling 10^5 candles, against a frozen slotted dataclass holding the same values.

    python bench/pickling.py [--candles N] [--repeats R] [--out bench/results/pickling-NAME.json]

The candles are qirex.Candle records made by qirex_factory.new_candle; each dataclass instance
holds what one candle's fields read (enumeration values, a str, two datetimes, six floats, an
int), made with dataclass(frozen=True, slots=True) (on Python 3.9, which lacks slots=True, the
same __slots__ and the __getstate__/__setstate__ that it adds). Each list is pickled whole with
pickle.dumps at the default protocol, as multiprocessing and concurrent.futures send a worker's
result, and loaded back with pickle.loads; every loaded list is checked against the original.

Each repeat times both lists, dumps then loads, in turn, after a full collection, in the
thread's CPU time; after two untimed rounds (PyPy's JIT compiles the pickler then). Figures are
medians over the repeats in ns per candle, and the bytes per candle of the pickle. The target:
qirex's dumps plus loads at most twice the dataclass's, on each interpreter.
"""

import argparse
import dataclasses
import gc
import json
import pickle
import platform
import statistics
import sys
import time
from datetime import datetime, timedelta, timezone

import qirex
import qirex_factory
from records import record_fields

TARGET = 2.0
FIELDS = record_fields(qirex.Candle)


def _getstate(self):
    return [getattr(self, name) for name in FIELDS]


def _setstate(self, state):
    for name, value in zip(FIELDS, state):
        object.__setattr__(self, name, value)


if sys.version_info >= (3, 10):
    DataCandle = dataclasses.make_dataclass("DataCandle", FIELDS, frozen=True, slots=True)
else:
    DataCandle = dataclasses.make_dataclass(
        "DataCandle",
        FIELDS,
        frozen=True,
        namespace={"__slots__": FIELDS, "__getstate__": _getstate, "__setstate__": _setstate},
    )
DataCandle.__module__ = __name__


def make_candles(n):
    """n candles of an hourly series: both kinds, every interval, distinct codes and prices."""
    start = datetime(2024, 1, 1, tzinfo=timezone.utc)
    return [
        qirex_factory.new_candle(
            i % 2,
            f"PAIR-{i % 97}",
            i % 5,
            start + timedelta(hours=i),
            start + timedelta(hours=i + 1, microseconds=-1000),
            40000.0 + i * 0.25,
            40012.5 + i * 0.25,
            39992.75 + i * 0.25,
            40003.0 + i * 0.25,
            1.0 + i % 7,
            (1.0 + i % 7) * (40003.0 + i * 0.25),
            i,
        )
        for i in range(n)
    ]


def values(candle):
    return [getattr(candle, name) for name in FIELDS]


def round_trip(objects):
    """(ns of dumps, ns of loads, the pickle's bytes, what was loaded) for the whole list."""
    gc.collect()
    start = time.thread_time_ns()
    data = pickle.dumps(objects)
    middle = time.thread_time_ns()
    loaded = pickle.loads(data)
    end = time.thread_time_ns()
    return middle - start, end - middle, len(data), loaded


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--candles", type=int, default=100_000)
    parser.add_argument("--repeats", type=int, default=9)
    parser.add_argument("--out")
    options = parser.parse_args()
    n = options.candles
    candles = make_candles(n)
    assert type(candles[0]) is qirex.Candle
    kinds = {"qirex": candles, "dataclass": [DataCandle(*values(c)) for c in candles]}
    expected = [repr(values(c)) for c in candles]
    times = {f"{kind} {step}": [] for kind in kinds for step in ("dumps", "loads")}
    size = {}
    for r in range(options.repeats + 2):
        for kind in list(kinds) if r % 2 == 0 else list(kinds)[::-1]:
            dumps_ns, loads_ns, size[kind], loaded = round_trip(kinds[kind])
            assert [repr(values(x)) for x in loaded] == expected, kind
            assert all(type(x) is type(y) for x, y in zip(loaded, kinds[kind])), kind
            if r >= 2:
                times[f"{kind} dumps"].append(dumps_ns / n)
                times[f"{kind} loads"].append(loads_ns / n)
            del loaded
    ns = {name: statistics.median(t) for name, t in times.items()}
    for kind in kinds:
        ns[f"{kind} both"] = statistics.median(
            d + lo for d, lo in zip(times[f"{kind} dumps"], times[f"{kind} loads"])
        )
    one = {kind: len(pickle.dumps(objects[0])) for kind, objects in kinds.items()}
    ratio = ns["qirex both"] / ns["dataclass both"]
    implementation = platform.python_implementation()
    result = {
        "interpreter": implementation,
        "version": platform.python_version(),
        "candles": n,
        "repeats": options.repeats,
        "protocol": pickle.DEFAULT_PROTOCOL,
        "ns": ns,
        "bytes_per_candle": {kind: size[kind] / n for kind in kinds},
        "bytes_one_candle": one,
        "ratio": ratio,
        "target": TARGET,
    }
    print(
        f"{implementation} {platform.python_version()}, {n} candles, ns per candle (median of "
        f"{options.repeats}), protocol {pickle.DEFAULT_PROTOCOL}:"
    )
    for kind in kinds:
        print(
            f"  {kind:10} dumps {ns[f'{kind} dumps']:8.1f}  loads {ns[f'{kind} loads']:8.1f}  "
            f"both {ns[f'{kind} both']:8.1f}  {size[kind] / n:6.1f} bytes per candle, "
            f"{one[kind]} for one alone"
        )
    print(
        f"  qirex / dataclass: {ratio:.2f}x (target: at most {TARGET:g}x, "
        f"{'met' if ratio <= TARGET else 'missed'})"
    )
    if options.out:
        with open(options.out, "w", encoding="utf-8") as out:
            json.dump(result, out, indent=2)
            out.write("\n")


if __name__ == "__main__":
    main()
