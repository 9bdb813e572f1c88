"""What making a record costs from C: instructions per record under callgrind.

    python bench/records.py --bench-dir DIR --out bench/results/records-NAME.json

`make bench` runs it under PyPy and under CPython, with DIR the build directory of the
_qirex_records_bench extension (bench/records/, built against the installed qirex_factory.h) for
that interpreter. The report (bench/report.py) puts both JSON files into bench/results/README.md.

From C. Each case runs in a process of its own under `valgrind --tool=callgrind
--instr-atstart=no`; the extension counts only its C loop of RECORDS records, after an untimed
warm-up of the same loop. The cases:
- "qirex": a qirex.Order (or Candle) made through the C API of qirex_factory;
- "structseq": the baseline, what an engine pays without it: a PyStructSequence with the same
  fields filled from the same C inputs inside the loop (strs decoded from the UTF-8, floats, ints,
  datetimes through the datetime C API);
each made and dropped at once, and made and handed to a Python callback (the engine's real
path). The loop that only prepares the inputs is subtracted, so a figure is the instructions of
making (and handing over, and freeing) one record. Without valgrind this part is left out.

From Python, bench/factory_speed.py times qirex_factory.new_order against a frozen dataclass.
"""

import argparse
import json
import os
import platform
import shutil
import subprocess
import sys
import tempfile

RECORDS = 20_000
CASES = ("qirex_order", "structseq_order", "qirex_candle", "structseq_candle")
PYPY = hasattr(sys, "pypy_version_info")


# --- from C -------------------------------------------------------------------------------------


def child(bench_dir, case, callback):
    """Runs in the measured process: warms the loop up, then counts it once."""
    sys.path.insert(0, bench_dir)
    import _qirex_records_bench as bench

    def on_record(record):
        return None

    target = on_record if callback == "callback" else None
    bench.run(case, RECORDS, target)
    bench.run(case, RECORDS, target, True)


def callgrind_total(command):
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
        with open(out) as f:
            totals = [int(line.split()[1]) for line in f if line.startswith("totals:")]
    if not totals:
        raise RuntimeError(f"no total in the callgrind output of {command}")
    return totals[-1]


def check_samples(bench_dir):
    """The two kinds of record hold the same values, so that the two loops do the same work."""
    sys.path.insert(0, bench_dir)
    import _qirex_records_bench as bench

    for i in (0, 7, 12345):
        for record in ("order", "candle"):
            ours = bench.sample(f"qirex_{record}", i)
            theirs = bench.sample(f"structseq_{record}", i)
            for name, b in zip(record_fields(type(ours)), theirs):
                a = getattr(ours, name)
                if not (a == b and (isinstance(b, int) or type(a) is type(b))):
                    raise SystemExit(f"{record} {i}: {name} is {a!r} in qirex, {b!r} in the tuple")


def measure_c(bench_dir, log, jobs):
    if shutil.which("valgrind") is None:
        log("valgrind is not installed: no instruction counts")
        return None
    me = [sys.executable, os.path.abspath(__file__), "--bench-dir", bench_dir, "--child"]
    runs = [(case, mode) for mode in ("drop", "callback") for case in CASES]
    runs.append(("inputs_only", "drop"))
    import concurrent.futures

    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        totals = dict(zip(runs, pool.map(lambda r: callgrind_total(me + list(r)), runs)))
    base = totals["inputs_only", "drop"]
    rows = {
        f"{case} {mode}": round((totals[case, mode] - base) / RECORDS, 1)
        for case, mode in runs
        if case != "inputs_only"
    }
    rows["inputs_only"] = round(base / RECORDS, 1)
    for key, value in rows.items():
        log(f"{key}: {value} instructions per record")
    return rows


def record_fields(record_class):
    """The fields of a record class of qirex, in declared order: its public attributes."""
    return tuple(name for name in vars(record_class) if not name.startswith("_"))


def interpreter():
    if PYPY:
        return "PyPy {}.{}.{} (Python {})".format(
            *sys.pypy_version_info[:3], platform.python_version()
        )
    return f"{platform.python_implementation()} {platform.python_version()}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bench-dir", required=True)
    parser.add_argument("--out")
    parser.add_argument("--jobs", type=int, default=2, help="callgrind runs at once")
    parser.add_argument("--child", nargs=2, metavar=("CASE", "MODE"))
    args = parser.parse_args()
    bench_dir = os.path.abspath(args.bench_dir)
    if args.child:
        child(bench_dir, *args.child)
        return
    log = lambda text: print(text, file=sys.stderr, flush=True)  # noqa: E731
    check_samples(bench_dir)
    result = {
        "interpreter": interpreter(),
        "records_per_run": RECORDS,
        "c": measure_c(bench_dir, log, args.jobs),
    }
    with open(args.out, "w") as f:
        json.dump(result, f, indent=1, sort_keys=True)
        f.write("\n")


if __name__ == "__main__":
    main()
