"""Crossings per call under callgrind (PyPy): how many calls qirex and the floor make into the
interpreter for each call of each function, and how many qirex and an engine make for each
record the engine hands over.

    pypy3 bench/crossings.py --floor-dir DIR --c-engine-dir DIR --out bench/results/crossings.json

On PyPy every call from a C extension into the interpreter (an exported C-API function, a
datetime C-API constructor, the deallocation a Py_DECREF to zero starts) is a crossing of the
cpyext boundary, and crossings are what a call costs there. For each call of the table this runs
the loop of bench/instructions.py under `valgrind --tool=callgrind`, counting only between the
floor's instrument(True) and (False), and adds up the calls made from code in the module's shared
object (qirex's or the floor's) to code in libpypy. The figure is a count, not a time: it is
exact, and the same on any machine.

The records: the C++ example engine (examples/engine/, built for PyPy in --c-engine-dir) hands
RECORDS candles to a Python callback that does nothing, through a record source read with
qirex_factory.read, and through make_candles, which calls the callback with each candle made
through the C API's table. The calls counted are those from qirex_factory's shared object and
from the engine's into libpypy, between the floor's instrument(True) and (False) around the
read, after a warm-up read; the figure is per record, the read's few calls (the source taken out
of its capsule) spread over its records.
"""

import argparse
import collections
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import tempfile

from instructions import CALLS, CALLS_TABLE

# The enumeration slots, beside the functions (only qirex and the floor are counted).
SLOT_TABLE = [
    ("int(OrderStatus.Filled)", "none", "int(f)", "OrderStatus.Filled"),
    ("OrderStatus.Filled == 3", "none", "f == 3", "OrderStatus.Filled"),
    ("repr(OrderStatus.Filled)", "none", "repr(f)", "OrderStatus.Filled"),
]

NAME = re.compile(r"^\((\d+)\)(?: (.*))?$")

RECORDS = 10_000
# (label, how the engine hands its candles over)
RECORD_TABLE = [
    ("qirex_factory.read(engine.candle_source(code, n))", "source"),
    ("engine.make_candles(code, n, callback)", "callback"),
]
RECORD_OBJECTS = {"qirex": "/_native.", "engine": "/qirex_example_engine."}


def record_child(floor_dir, engine_dir, path):
    """Runs in the measured process: RECORDS candles handed to a callback, after a warm-up."""
    sys.path[:0] = [floor_dir, engine_dir]
    import _qirex_floor
    import qirex_example_engine as engine
    import qirex_factory

    def callback(candle):
        return None

    def hand_over(n):
        if path == "source":
            for candle in qirex_factory.read(engine.candle_source("BTCUSDT", n)):
                callback(candle)
        else:
            engine.make_candles("BTCUSDT", n, callback)

    hand_over(3 * RECORDS)
    _qirex_floor.instrument(True)
    hand_over(RECORDS)
    _qirex_floor.instrument(False)


def calls_into(out_file, caller_object, callee_object):
    """The number of calls made, per callgrind's out file, from functions of an object whose path
    contains `caller_object` to functions of one whose path contains `callee_object`."""
    names = {"ob": {}, "fn": {}}

    def name(kind, text):  # callgrind compresses a repeated name to its "(id)"
        m = NAME.match(text)
        if not m:
            return text
        if m.group(2) is not None:
            names[kind][m.group(1)] = m.group(2)
        return names[kind].get(m.group(1), text)

    total = 0
    ob = fn_ob = cob = None
    counts = collections.Counter()
    with open(out_file) as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("=")
            if key == "ob":
                ob = name("ob", value)
            elif key == "fn":
                name("fn", value)
                fn_ob, cob = ob, None
            elif key == "cob":
                cob = name("ob", value)
            elif key == "cfn":
                cfn = name("fn", value)
            elif key == "calls":
                target = cob if cob is not None else fn_ob
                if fn_ob and caller_object in fn_ob and target and callee_object in target:
                    n = int(value.split()[0])
                    total += n
                    counts[cfn] += n
                cob = None
    return total, counts


def measure(command, caller_object, *more_callers):
    """The calls from the caller objects into libpypy: their total and their callees (over
    every caller object given)."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "callgrind.out")
        subprocess.run(
            [
                "valgrind",
                "--tool=callgrind",
                f"--callgrind-out-file={out}",
                "--instr-atstart=no",
                *command,
            ],
            check=True,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            env=dict(os.environ, PYTHONHASHSEED="0"),
        )
        if not more_callers:
            return calls_into(out, caller_object, "libpypy")
        return [calls_into(out, caller, "libpypy") for caller in (caller_object, *more_callers)]


def measure_records(floor_dir, engine_dir, log):
    """Crossings per record of each way of RECORD_TABLE, by qirex and by the engine."""
    rows = []
    for label, path in RECORD_TABLE:
        command = [
            sys.executable,
            os.path.abspath(__file__),
            "--floor-dir",
            floor_dir,
            "--record-child",
            engine_dir,
            path,
        ]
        counted = measure(command, *RECORD_OBJECTS.values())
        row = {"path": label}
        for owner, (total, by_callee) in zip(RECORD_OBJECTS, counted):
            row[owner] = round(total / RECORDS, 3)
            row[f"{owner}_calls"] = {
                k: round(v / RECORDS, 3) for k, v in by_callee.most_common() if v >= RECORDS // 100
            }
        log(
            f"{label}: qirex {row['qirex']} {row['qirex_calls']}, engine {row['engine']} "
            f"{row['engine_calls']}"
        )
        rows.append(row)
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--floor-dir", required=True)
    parser.add_argument("--c-engine-dir", help="the example engine built for this interpreter")
    parser.add_argument("--out")
    parser.add_argument("--jobs", type=int, default=2, help="callgrind runs at once")
    parser.add_argument("--record-child", nargs=2, metavar=("ENGINE_DIR", "PATH"))
    args = parser.parse_args()
    if not hasattr(sys, "pypy_version_info"):
        sys.exit("crossings are counted under PyPy")
    floor_dir = os.path.abspath(args.floor_dir)
    if args.record_child:
        record_child(floor_dir, *args.record_child)
        return
    if args.out is None:
        parser.error("--out is required")
    me = [
        sys.executable,
        os.path.join(os.path.dirname(os.path.abspath(__file__)), "instructions.py"),
        "--floor-dir",
        floor_dir,
        "--child",
    ]
    objects = {"qirex": "/qirex.", "floor": "/_qirex_floor."}
    runs = {}
    for label, input_key, call, target, *_ in CALLS_TABLE + SLOT_TABLE:
        for owner in ("qirex", "floor"):
            runs[label, owner] = (me + [input_key, call, f"{owner}.{target}"], objects[owner])
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        counted = dict(zip(runs, pool.map(lambda r: measure(*r), runs.values())))
    rows = []
    for label, *_ in CALLS_TABLE + SLOT_TABLE:
        row = {"call": label}
        for owner in ("qirex", "floor"):
            total, by_callee = counted[label, owner]
            row[owner] = round(total / CALLS, 2)
            row[f"{owner}_calls"] = {
                k: round(v / CALLS, 2) for k, v in by_callee.most_common() if v >= CALLS // 100
            }
        print(
            f"{label}: qirex {row['qirex']} {row['qirex_calls']}, floor {row['floor']} "
            f"{row['floor_calls']}",
            file=sys.stderr,
            flush=True,
        )
        rows.append(row)
    result = {
        "interpreter": f"PyPy {'.'.join(map(str, sys.pypy_version_info[:3]))}",
        "calls_per_run": CALLS,
        "calls": rows,
    }
    if args.c_engine_dir:
        log = lambda line: print(line, file=sys.stderr, flush=True)  # noqa: E731
        result["records_per_run"] = RECORDS
        result["records"] = measure_records(floor_dir, os.path.abspath(args.c_engine_dir), log)
    with open(args.out, "w") as f:
        json.dump(result, f, indent=1, sort_keys=True)
        f.write("\n")


if __name__ == "__main__":
    main()
