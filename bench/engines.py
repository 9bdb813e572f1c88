"""What making candles costs an engine written in C++ and one written in Rust.

    python bench/engines.py --c-engine-dir DIR --rust-engine-dir DIR --out RESULTS/engines-NAME.json

`make bench` (or `make bench-engines` alone) runs it under PyPy and under CPython, with the two
example engines built for that interpreter: examples/engine/ (C++, through qirex_factory.h) and
examples/rust_engine/ (Rust, through the crate qirex-factory). Each engine's
`make_candles(code, n, on_candle)` makes n qirex.Candle records of the same made-up series in one
native loop, through the C API of qirex_factory, each dropped at once ("dropped") or first handed
to a Python callback that does nothing ("handed to a callback"). Both engines run in this one
process, their runs interleaved (C++, Rust, then Rust, C++, ...), so that the machine's drift
falls on both alike, and each run is timed in the process's CPU time, which the other processes
of a busy machine do not add to. A figure is the median over the repeats of the nanoseconds per
candle, which is also the milliseconds per 10^6 candles. Before anything is timed, the two
engines' candles are checked to be the same, field for field.
"""

import argparse
import gc
import json
import statistics
import sys
import time

import qirex
from records import interpreter, record_fields

CANDLES = 10**6
PATHS = ("dropped", "callback")
FIELDS = record_fields(qirex.Candle)


def on_candle(candle):
    return None


def check_same(engines):
    """Both engines make the same candles: every field, floats by their repr."""
    made = {}
    for name, engine in engines.items():
        got = []
        engine.make_candles("BTCUSDT", 2000, got.append)
        made[name] = [[repr(getattr(c, f)) for f in FIELDS] + [type(c).__name__] for c in got]
    if len(made["C++"]) != 2000 or made["Rust"] != made["C++"]:
        raise SystemExit("the Rust engine's candles differ from the C++ engine's")


def run(engine, path, n):
    """Nanoseconds per candle of one run of n candles."""
    gc.collect()
    callback = on_candle if path == "callback" else None
    start = time.process_time_ns()
    made = engine.make_candles("BTCUSDT", n, callback)
    elapsed = time.process_time_ns() - start
    assert made == n, made
    return elapsed / n


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--c-engine-dir", required=True)
    parser.add_argument("--rust-engine-dir", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--candles", type=int, default=CANDLES)
    parser.add_argument("--repeats", type=int, default=7)
    args = parser.parse_args()
    sys.path[:0] = [args.c_engine_dir, args.rust_engine_dir]
    import qirex_example_engine
    import qirex_rust_engine

    engines = {"C++": qirex_example_engine, "Rust": qirex_rust_engine}
    check_same(engines)

    order = list(engines)
    runs = {f"{name} {path}": [] for path in PATHS for name in engines}
    for path in PATHS:
        for name in order:  # warm-up: the JIT compiles the callback, the allocators grow
            run(engines[name], path, args.candles // 10)
        for repeat in range(args.repeats):
            for name in order if repeat % 2 == 0 else order[::-1]:
                runs[f"{name} {path}"].append(run(engines[name], path, args.candles))
    result = {
        "interpreter": interpreter(),
        "candles": args.candles,
        "repeats": args.repeats,
        "ns_per_candle": {key: statistics.median(values) for key, values in runs.items()},
        "iqr": {key: iqr(values) for key, values in runs.items()},
        "runs": runs,
    }
    for key, value in result["ns_per_candle"].items():
        print(f"{key}: {value:.1f} ns per candle (IQR {result['iqr'][key]:.1f})", file=sys.stderr)
    with open(args.out, "w") as f:
        json.dump(result, f, indent=1, sort_keys=True)
        f.write("\n")


def iqr(values):
    quartiles = statistics.quantiles(values, n=4)
    return quartiles[2] - quartiles[0]


if __name__ == "__main__":
    main()
