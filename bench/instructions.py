"""Instructions per call under callgrind (CPython): qirex's functions, the floor and ciso8601.

    python bench/instructions.py --floor-dir DIR --out bench/results/instructions.json

For each call it runs this script under `valgrind --tool=callgrind` twice over the same inputs:
once calling the function CALLS times in a loop, once calling the floor's do-nothing function
instead, and reports the difference of the two totals over CALLS. Everything else in the two
processes (start-up, imports, building the inputs) is the same instruction for instruction, with
PYTHONHASHSEED fixed, so it cancels out. Unlike nanoseconds, the figure does not move with the
machine's noise.

The pure parser and writer are counted through the core's own driver,
`build/cpp/core_instructions <parse|format> <iterations>`, run for two iteration counts: the
difference over the difference of the counts is the cost of one iteration. Without that binary
those rows are left out.
"""

import argparse
import concurrent.futures
import functools
import json
import os
import subprocess
import sys
import tempfile

CALLS = 10_000
CORE_ITERATIONS = (10_000, 110_000)
HERE = os.path.dirname(os.path.abspath(__file__))

# Inputs, built the same way whatever runs on them.
INPUTS = {
    "Z": 'f"2024-05-{10 + i % 19}T{10 + i % 14}:{10 + i % 50}:{10 + i % 49}Z"',
    "+08:00": 'f"2024-05-{10 + i % 19}T{10 + i % 14}:{10 + i % 50}:{10 + i % 49}+08:00"',
    ".ffffffZ": 'f"2024-05-{10 + i % 19}T{10 + i % 14}:{10 + i % 50}:{10 + i % 49}'
    '.{100_000 + i % 900_000}Z"',
    " .fff-05:00": 'f"2024-05-{10 + i % 19} {10 + i % 14}:{10 + i % 50}:{10 + i % 49}'
    '.{100 + i % 900}-05:00"',
    "datetime": "datetime(2024, 5, 1 + i % 28, i % 24, i % 60, i % 59, i % 1000 * 1000, UTC)",
    "ms": "1_700_000_000_000 + i * 7919",
    "float": "0.5 + i",
    "none": "None",
}

# (label, input, call with `f` and `v`, which of qirex / floor / ciso8601 have it)
CALLS_TABLE = [
    *[
        (
            f'str_to_date("…{k.strip()}")' if k != " .fff-05:00" else 'str_to_date("… .fff-05:00")',
            k,
            "f(v)",
            "str_to_date",
            ("qirex", "floor", "ciso8601"),
        )
        for k in ("Z", "+08:00", ".ffffffZ", " .fff-05:00")
    ],
    ("date_to_str(d)", "datetime", "f(v)", "date_to_str", ("qirex", "floor")),
    ("ms_to_date(ts)", "ms", "f(v)", "ms_to_date", ("qirex", "floor")),
    ("truncate_to_day(d)", "datetime", "f(v)", "truncate_to_day", ("qirex", "floor")),
    ("now_ms()", "none", "f()", "now_ms", ("qirex", "floor")),
    ("now_date()", "none", "f()", "now_date", ("qirex", "floor")),
    ("safe_float(x, 2)", "float", "f(v, 2)", "safe_float", ("qirex", "floor")),
]

# Each result is kept in a ring of 64 slots, so that it is freed 64 calls later: the allocator
# then works in a steady state, where freeing a result the moment it is made would empty and
# refill one pool of the allocator or not, depending on where the process's earlier objects lie
# (a difference of some 15 instructions a call for a str, from the process's layout alone).
CHILD = """
def run(pool, f):
    kept = [None] * 64
    i = 0
    for v in pool:
        try:
            kept[i & 63] = {call}
        except BaseException:
            pass
        i += 1
"""


def child(floor_dir, input_key, call, target):
    """Runs in the measured process: builds the inputs, then calls `target` on each."""
    sys.path.insert(0, floor_dir)
    from datetime import datetime, timezone  # used by the input expressions

    import _qirex_floor
    import qirex

    try:
        import ciso8601
    except ImportError:
        ciso8601 = None
    names = {"datetime": datetime, "UTC": timezone.utc}
    pool = eval(f"[{INPUTS[input_key]} for i in range({CALLS})]", names)
    space = {}
    exec(CHILD.format(call=call), space)
    modules = {"qirex": qirex, "floor": _qirex_floor, "ciso8601": ciso8601}
    owner, _, name = target.partition(".")
    if owner == "ciso8601":
        name = "parse_rfc3339"
    function = (
        functools.reduce(getattr, name.split("."), modules[owner])
        if owner != "nothing"
        else _qirex_floor.nothing
    )
    _qirex_floor.instrument(True)
    space["run"](pool, function)
    _qirex_floor.instrument(False)


def callgrind_total(command, env=None, instrumented=False):
    """The total instructions (Ir) of one run of the command under callgrind; with
    `instrumented`, of the part between the command's own instrument(True) and (False)."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "callgrind.out")
        subprocess.run(
            [
                "valgrind",
                "--tool=callgrind",
                f"--callgrind-out-file={out}",
                f"--instr-atstart={'no' if instrumented else 'yes'}",
                *command,
            ],
            check=True,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            env=env,
        )
        with open(out) as f:  # "summary:" keeps the count before the last zeroing
            totals = [int(line.split()[1]) for line in f if line.startswith("totals:")]
    if not totals:
        raise RuntimeError(f"no total in the callgrind output of {command}")
    return totals[-1]


def measure_calls(floor_dir, log, workers):
    env = dict(os.environ, PYTHONHASHSEED="0")
    me = [sys.executable, os.path.abspath(__file__), "--floor-dir", floor_dir, "--child"]
    try:
        import ciso8601  # noqa: F401

        have_ciso8601 = True
    except ImportError:
        have_ciso8601 = False
    runs = {}  # (input, call, target) -> command; the do-nothing loop once per input and call
    for _, input_key, call, function, owners in CALLS_TABLE:
        runs[input_key, call, "nothing"] = me + [input_key, call, "nothing"]
        for owner in owners:
            if owner != "ciso8601" or have_ciso8601:
                runs[input_key, call, f"{owner}.{function}"] = me + [
                    input_key,
                    call,
                    f"{owner}.{function}",
                ]
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        totals = dict(zip(runs, pool.map(lambda c: callgrind_total(c, env, True), runs.values())))
    rows = []
    for label, input_key, call, function, owners in CALLS_TABLE:
        row = {"call": label}
        for owner in owners:
            total = totals.get((input_key, call, f"{owner}.{function}"))
            if total is not None:
                row[owner] = round((total - totals[input_key, call, "nothing"]) / CALLS, 1)
        log(f"{label}: " + ", ".join(f"{k} {v}" for k, v in row.items() if k != "call"))
        rows.append(row)
    return rows


def measure_core(driver, log):
    if not os.access(driver, os.X_OK):
        log(f"{driver} not built: the pure parser and writer are not counted")
        return []
    rows = []
    low, high = CORE_ITERATIONS
    for what in ("parse", "format"):
        a = callgrind_total([driver, what, str(low)])
        b = callgrind_total([driver, what, str(high)])
        rows.append(
            {"what": f"core_instructions {what}", "instructions": round((b - a) / (high - low), 1)}
        )
        log(f"core {what}: {rows[-1]['instructions']}")
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--floor-dir", required=True)
    parser.add_argument("--out")
    parser.add_argument("--core-driver", default="build/cpp/core_instructions")
    parser.add_argument("--jobs", type=int, default=2, help="callgrind runs at once")
    parser.add_argument("--child", nargs=3, metavar=("INPUT", "CALL", "TARGET"))
    args = parser.parse_args()
    floor_dir = os.path.abspath(args.floor_dir)
    if args.child:
        child(floor_dir, *args.child)
        return
    if hasattr(sys, "pypy_version_info"):
        sys.exit("instruction counts are taken under CPython")
    log = lambda text: print(text, file=sys.stderr, flush=True)  # noqa: E731
    result = {
        "interpreter": f"CPython {sys.version.split()[0]}",
        "calls_per_run": CALLS,
        "calls": measure_calls(floor_dir, log, args.jobs),
        "core": measure_core(args.core_driver, log),
    }
    with open(args.out, "w") as f:
        json.dump(result, f, indent=1, sort_keys=True)
        f.write("\n")


if __name__ == "__main__":
    main()
