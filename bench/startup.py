"""What a process pays before PyPy's JIT has warmed up: `import qirex`, and the first calls.

    python bench/startup.py --out bench/results/startup-NAME.json [--runs N] [--before DIR]

- import: `import qirex` after `import datetime`, in fresh processes, ms (median of --runs); with
  --before DIR, the same for the build installed there (`pip install --target DIR`), in processes
  interleaved with the others.
- first calls (PyPy): in a fresh process per function and path, the mean ns per call of the first
  100 calls, of calls 100 to 1,000 (before PyPy's JIT compiles a loop, after some 1,600
  iterations) and of 1,000 calls with the JIT off, through the module function and through the
  C function it wraps (the way every call went before). Each call gets a fresh input.

Figures are the process's CPU time (not the wall clock: on a shared machine that also counts
other processes' turns), medians over processes, on one machine: read them as ratios.
"""

import argparse
import json
import os
import platform
import statistics
import subprocess
import sys

IMPORT = """
import sys, time
start = time.process_time()
import datetime
middle = time.process_time()
import qirex
end = time.process_time()
print((end - middle) * 1e3, (middle - start) * 1e3, "inspect" in sys.modules)
"""

# function: (the call, given `f` and input `i`; the input made from i)
CALLS = {
    "str_to_date": ("f(i)", 'f"2024-05-{10 + n % 19}T{10 + n % 14}:{10 + n % 50}:30.123Z"'),
    "date_to_str": ("f(i)", "datetime(2024, 5, 1 + n % 28, n % 24, n % 60, 0, n, timezone.utc)"),
    "ms_to_date": ("f(i)", "1_700_000_000_000 + n * 7919"),
    "truncate_to_day": ("f(i)", "datetime(2024, 5, 1 + n % 28, n % 24, 0, 0, 0, timezone.utc)"),
    "now_ms": ("f()", "None"),
    "now_date": ("f()", "None"),
}

FIRST_CALLS = """
import sys, time
{jit_off}
from datetime import datetime, timezone
import qirex
f = qirex.{name}
if {c_function}:
    f = f.__globals__["_c_{name}"]
inputs = [{make} for n in range(1000)]
marks = [time.thread_time_ns()]
for k, i in enumerate(inputs):
    {call}
    if k in (99, 999):
        marks.append(time.thread_time_ns())
print((marks[1] - marks[0]) / 100, (marks[2] - marks[1]) / 900)
"""


def run(source, env=None):
    done = subprocess.run(
        [sys.executable, "-c", source], capture_output=True, text=True, check=True, env=env
    )
    return done.stdout.split()


def import_times(runs, before):
    builds = {"now": None}
    if before:
        builds["before"] = dict(os.environ, PYTHONPATH=os.path.abspath(before))
    times = {label: [] for label in builds}
    inspect = {}
    for _ in range(runs):
        for label, env in builds.items():
            qirex_ms, datetime_ms, imported = run(IMPORT, env)
            times[label].append(float(qirex_ms))
            inspect[label] = imported == "True"
    return {
        label: {
            "ms": round(statistics.median(t), 2),
            "min_ms": round(min(t), 2),
            "max_ms": round(max(t), 2),
            "imports_inspect": inspect[label],
        }
        for label, t in times.items()
    }


def first_calls(repeats):
    rows = []
    paths = (("qirex", False), ("C function", True))
    for name, (call, make) in CALLS.items():
        samples = {path: {"first 100": [], "100 to 1,000": [], "JIT off": []} for path, _ in paths}
        for _ in range(repeats):  # the two paths in turn, so that drift meets both alike
            for path, c_function in paths:
                source = FIRST_CALLS.format(
                    name=name, call=call, make=make, jit_off="", c_function=c_function
                )
                first, then = run(source)
                samples[path]["first 100"].append(float(first))
                samples[path]["100 to 1,000"].append(float(then))
                off = FIRST_CALLS.format(
                    name=name,
                    call=call,
                    make=make,
                    c_function=c_function,
                    jit_off="import pypyjit; pypyjit.set_param('off')",
                )
                samples[path]["JIT off"].append(float(run(off)[1]))
        row = {"function": name}
        for path, _ in paths:
            row[path] = {k: round(statistics.median(v), 1) for k, v in samples[path].items()}
        rows.append(row)
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--out", required=True)
    parser.add_argument("--runs", type=int, default=21, help="processes per import figure")
    parser.add_argument("--repeats", type=int, default=9, help="processes per first-call figure")
    parser.add_argument("--before", help="another build, installed with pip install --target")
    args = parser.parse_args()
    pypy = platform.python_implementation() == "PyPy"
    result = {
        "interpreter": f"{platform.python_implementation()} {platform.python_version()}",
        "key": "pypy" if pypy else "cpython",
        "import": import_times(args.runs, args.before),
        "first_calls": first_calls(args.repeats) if pypy else [],
    }
    with open(args.out, "w") as out:
        json.dump(result, out, indent=1, sort_keys=True)
        out.write("\n")
    print(json.dumps(result, indent=1))


if __name__ == "__main__":
    main()
