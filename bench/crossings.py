"""Crossings per call under callgrind (PyPy): how many calls qirex and the floor make into the
interpreter for each call of each function.

    pypy3 bench/crossings.py --floor-dir DIR --out bench/results/crossings.json

On PyPy every call from a C extension into the interpreter (an exported C-API function, a
datetime C-API constructor, the deallocation a Py_DECREF to zero starts) is a crossing of the
cpyext boundary, and crossings are what a call costs there. For each call of the table this runs
the loop of bench/instructions.py under `valgrind --tool=callgrind`, counting only between the
floor's instrument(True) and (False), and adds up the calls made from code in the module's shared
object (qirex's or the floor's) to code in libpypy. The figure is a count, not a time: it is
exact, and the same on any machine.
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
                if (fn_ob and caller_object in fn_ob and target and callee_object in target):
                    n = int(value.split()[0])
                    total += n
                    counts[cfn] += n
                cob = None
    return total, counts


def measure(command, caller_object):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "callgrind.out")
        subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
                        "--instr-atstart=no", *command], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, env=dict(os.environ, PYTHONHASHSEED="0"))
        return calls_into(out, caller_object, "libpypy")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--floor-dir", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--jobs", type=int, default=2, help="callgrind runs at once")
    args = parser.parse_args()
    if not hasattr(sys, "pypy_version_info"):
        sys.exit("crossings are counted under PyPy")
    floor_dir = os.path.abspath(args.floor_dir)
    me = [sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                       "instructions.py"), "--floor-dir", floor_dir, "--child"]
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
            row[f"{owner}_calls"] = {k: round(v / CALLS, 2) for k, v in by_callee.most_common()
                                     if v >= CALLS // 100}
        print(f"{label}: qirex {row['qirex']} {row['qirex_calls']}, floor {row['floor']} "
              f"{row['floor_calls']}", file=sys.stderr, flush=True)
        rows.append(row)
    result = {"interpreter": f"PyPy {'.'.join(map(str, sys.pypy_version_info[:3]))}",
              "calls_per_run": CALLS, "calls": rows}
    with open(args.out, "w") as f:
        json.dump(result, f, indent=1, sort_keys=True)
        f.write("\n")


if __name__ == "__main__":
    main()
