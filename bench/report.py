"""Turns the benchmark's JSON into tables, a chart and the README's Performance section.

    python bench/report.py [--results bench/results] [--readme README.md]

Reads RESULTS/pypy.json and RESULTS/cpython.json (from bench/suite.py) and, when present,
RESULTS/instructions.json (from bench/instructions.py), RESULTS/crossings.json (from
bench/crossings.py), RESULTS/records-*.json (from bench/records.py), RESULTS/factory-*.json
(from bench/factory_speed.py), RESULTS/pickling-*.json (from bench/pickling.py),
RESULTS/engines-*.json (from bench/engines.py), RESULTS/sources-*.json (from bench/sources.py)
and RESULTS/startup-*.json (from bench/startup.py); writes
RESULTS/results.md (every case), RESULTS/chart.png, and rewrites the part of the README between
the two marker comments. The output depends on the JSON alone (no clock, no machine state), so the
same JSON gives the same files; the chart needs matplotlib (requirements-bench.txt installs it
into the CPython venv).
"""

import argparse
import json
import os
import re

BEGIN = "<!-- performance:begin (written by bench/report.py from bench/results/*.json) -->"
END = "<!-- performance:end -->"
INTERPRETERS = (("pypy", "PyPy"), ("cpython", "CPython"))
# The newer PyPys (Python 3.11), whose bench/suite.py results `make bench-chroot-pypy` writes: in
# the tables of the module's functions and records when present, not in the chart.
NEWER_PYPYS = (("pypy311-pp73", "PyPy 7.3.19"), ("pypy311-pp80", "PyPy 8.0.1"))

# Why pure Python may win on PyPy, per function: what crosses cpyext on each call.
FRESH = ", and every fresh object crossing cpyext costs some 200–650 ns"
CROSSINGS = {
    "str_to_date": "the text must be copied out to C, and the datetime built in C must get its "
    "PyPy twin" + FRESH,
    "date_to_str": "the datetime has to be read through cpyext, and the str built in C must be "
    "copied back" + FRESH,
    "ms_to_date": "the datetime built in C must get its PyPy twin" + FRESH,
    "truncate_to_day": "the datetime has to be read through cpyext, and the new one built in C "
    "must get its PyPy twin" + FRESH,
    "now_ms": "the new int made in C must cross back" + FRESH,
    "now_date": "the datetime built in C must get its PyPy twin" + FRESH,
    "safe_float": "the arguments cross into C and the exception crosses back" + FRESH,
    "enum ==": "the JIT folds a comparison of IntEnum members and ints into the loop, while "
    "qirex's `==` reads the member's value through a member descriptor first",
    "enum int()": "the JIT reads an IntEnum's value in the loop, while qirex's `int()` reads it "
    "through a member descriptor",
    "enum repr()": "qirex's `repr()` reads the value through a member descriptor before it picks "
    "the text",
    "record field": "a `__slots__` read is a load the JIT inlines and hands back the object it "
    "holds, while qirex builds a new object on every read: a text or a date in "
    "JIT-compiled Python from the record's stored parts, an enumeration value in C "
    "(a getset call through cpyext whose new object must get its PyPy twin: "
    "the floor's C getter pays the same)" + FRESH,
}


def load(path):
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return json.load(f)


def primary_rows(job):
    """The rows of the job's first mode: "fresh" for jobs that take input, else "none"."""
    mode = job["rows"][0]["mode"]
    return [r for r in job["rows"] if r["mode"] == mode], mode


def timed(rows):
    return [r for r in rows if r.get("status") == "ok" and r.get("ns") is not None]


def fmt(ns):
    if ns is None:
        return "–"
    return f"{ns:.0f}" if abs(ns) >= 100 else f"{ns:.1f}"


def ratio(a, b):
    if a is None or b is None or b <= 0:
        return "–"
    return f"{a / b:.2f}"


def find(rows, kind):
    return next((r for r in timed(rows) if r["kind"] == kind), None)


def best_peer(rows):
    peers = [r for r in timed(rows) if r["kind"] == "peer"]
    return min(peers, key=lambda r: r["ns"]) if peers else None


def summary_table(data):
    lines = [
        "| job (input) | qirex ns | floor ns | qirex / floor | best peer | peer ns | "
        "qirex / peer |",
        "|---|---:|---:|---:|---|---:|---:|",
    ]
    for job in data["jobs"]:
        for mode in dict.fromkeys(r["mode"] for r in job["rows"]):
            rows = [r for r in job["rows"] if r["mode"] == mode]
            q, fl, p = find(rows, "qirex"), find(rows, "floor"), best_peer(rows)
            qn = q["ns"] if q else None
            lines.append(
                f"| {job['job']} ({mode}) | {fmt(qn)} | {fmt(fl['ns'] if fl else None)} | "
                f"{ratio(qn, fl['ns'] if fl else None)} | {p['impl'] if p else '–'} | "
                f"{fmt(p['ns'] if p else None)} | {ratio(qn, p['ns'] if p else None)} |"
            )
    return lines


def full_table(data):
    lines = [
        "| job | mode | implementation | ns | IQR | × qirex | calls × repeats | note |",
        "|---|---|---|---:|---:|---:|---|---|",
    ]
    for job in data["jobs"]:
        for mode in dict.fromkeys(r["mode"] for r in job["rows"]):
            rows = [r for r in job["rows"] if r["mode"] == mode]
            q = find(rows, "qirex")
            for r in rows:
                ok = r.get("status") == "ok"
                note = "" if ok else f"{r.get('status')}: {r.get('detail', '')}"
                note = note.replace("|", "\\|").replace("\n", " ")[:160].strip()
                times_qirex = ratio(r.get("ns"), q["ns"] if q else None) if ok else "–"
                runs = f"{r['calls']} × {r['repeats']}" if ok else ""
                lines.append(
                    f"| {job['job']} | {mode} | {r['impl']} | {fmt(r.get('ns'))} | "
                    f"{fmt(r.get('iqr'))} | {times_qirex} | {runs} | {note} |"
                )
    return lines


def pypy_sentences(data):
    """Per function, whether JIT-compiled pure Python beats qirex on PyPy, and why."""
    lines = []
    by_function = {}
    for job in data["jobs"]:
        by_function.setdefault(job["function"], []).append(job)
    for function, jobs in by_function.items():
        wins, losses = [], []
        for job in jobs:
            rows, _ = primary_rows(job)
            q = find(rows, "qirex")
            python = [r for r in timed(rows) if r["kind"] == "peer" and r["python"]]
            if q is None or not python:
                continue
            fastest = min(python, key=lambda r: r["ns"])
            (wins if fastest["ns"] < q["ns"] else losses).append((job, fastest, q))
        if wins:
            cases = "; ".join(
                f"{job['job']}: `{p['impl']}` {fmt(p['ns'])} ns against qirex's {fmt(q['ns'])} ns"
                for job, p, q in wins
            )
            lines.append(
                f"- `{function}`: JIT-compiled pure Python is faster on PyPy ({cases}), "
                f"because {CROSSINGS.get(function, 'its objects cross cpyext' + FRESH)}."
            )
        elif losses:
            cases = "; ".join(
                f"{job['job']}: best `{p['impl']}` {fmt(p['ns'])} ns against "
                f"qirex's {fmt(q['ns'])} ns"
                for job, p, q in losses
            )
            lines.append(f"- `{function}`: no pure-Python way is faster on PyPy ({cases}).")
    return lines


# PyPy: what each module function must reach against a pure-Python way of doing its job, measured
# in one process: (job, mode, peer, at most qirex / peer).
PYPY_TARGETS = (
    ("str_to_date(Z)", "fresh", "udatetime.from_string", 0.4),
    (
        "str_to_date(.ffffff+08:00)",
        "fresh",
        'datetime.fromisoformat(s.replace("Z", "+00:00"))',
        0.2,
    ),
    ("ms_to_date", "fresh", "EPOCH + timedelta(milliseconds=ts)", 1.0),
    ("truncate_to_day", "fresh", "datetime(d.year, d.month, d.day, tzinfo=utc)", 1.5),
    ("date_to_str", "fresh", "datetime.isoformat", 0.1),
    ("now_ms", "none", "time.time_ns() // 10**6", 1.0),
    ("now_date", "none", "datetime.now(utc)", 0.25),
)


def c_function_table(data):
    """PyPy: each job through the module function (a built-in whose Python body the JIT compiles)
    and through the C function it wraps, the way every call went before, in the same process."""
    lines = [
        "| job (input) | qirex ns | C function ns | qirex / C function | best peer | "
        "peer ns | C function / peer | qirex / peer |",
        "|---|---:|---:|---:|---|---:|---:|---:|",
    ]
    for job in data["jobs"]:
        for mode in dict.fromkeys(r["mode"] for r in job["rows"]):
            rows = [r for r in job["rows"] if r["mode"] == mode]
            q, c, p = find(rows, "qirex"), find(rows, "c function"), best_peer(rows)
            if q is None or c is None:
                continue
            pn = p["ns"] if p else None
            lines.append(
                f"| {job['job']} ({mode}) | {fmt(q['ns'])} | {fmt(c['ns'])} | "
                f"{ratio(q['ns'], c['ns'])} | {p['impl'] if p else '–'} | {fmt(pn)} | "
                f"{ratio(c['ns'], pn)} | {ratio(q['ns'], pn)} |"
            )
    return lines


def targets_table(data):
    """PyPy: each target against its peer, before (the C function) and now (the module function)."""
    lines = [
        "| job | peer | target | before: C function / peer | now: qirex / peer | met |",
        "|---|---|---:|---:|---:|:---:|",
    ]
    jobs = {job["job"]: job for job in data["jobs"]}
    for name, mode, peer_name, target in PYPY_TARGETS:
        rows = [r for r in jobs.get(name, {"rows": []})["rows"] if r["mode"] == mode]
        q, c = find(rows, "qirex"), find(rows, "c function")
        p = next((r for r in timed(rows) if r["impl"] == peer_name), None)
        if q is None or c is None or p is None:
            lines.append(f"| {name} ({mode}) | {peer_name} | ≤ {target} | – | – | not timed |")
            continue
        met = "yes" if q["ns"] <= target * p["ns"] else "no"
        lines.append(
            f"| {name} ({mode}) | {peer_name} | ≤ {target} | "
            f"{ratio(c['ns'], p['ns'])} | {ratio(q['ns'], p['ns'])} | {met} |"
        )
    return lines


def instructions_table(inst):
    if not inst:
        return ["No instruction counts yet: run `make bench` on a machine with valgrind."]
    lines = ["| call | qirex | floor | ciso8601.parse_rfc3339 |", "|---|---:|---:|---:|"]
    for row in inst["calls"]:
        cells = [fmt(row.get(k)) for k in ("qirex", "floor", "ciso8601")]
        lines.append(f"| `{row['call']}` | " + " | ".join(cells) + " |")
    if inst.get("core"):
        lines += [
            "",
            "| pure core (build/cpp/core_instructions) | instructions per iteration |",
            "|---|---:|",
        ]
        lines += [f"| {row['what']} | {fmt(row['instructions'])} |" for row in inst["core"]]
    else:
        lines += [
            "",
            "The pure parser and writer are not counted: `build/cpp/core_instructions` "
            "was not built.",
        ]
    return lines


def crossings_table(cross):
    if not cross:
        return ["No crossing counts yet: run `make bench` on a machine with valgrind."]
    lines = ["| call | qirex | floor | qirex's calls into PyPy |", "|---|---:|---:|---|"]
    for row in cross["calls"]:
        calls = ", ".join(f"{name} {fmt(n)}" for name, n in row["qirex_calls"].items()) or "none"
        lines.append(f"| `{row['call']}` | {fmt(row['qirex'])} | {fmt(row['floor'])} | {calls} |")
    return lines


def record_crossings_table(cross):
    """bench/crossings.py's records: crossings per record an engine hands over, by path."""
    if not cross or not cross.get("records"):
        return ["No crossing counts per record yet: run `make bench` on a machine with valgrind."]
    lines = [
        "| candles handed to a callback | qirex | engine | their calls into PyPy |",
        "|---|---:|---:|---|",
    ]
    for row in cross["records"]:
        calls = {**row["engine_calls"], **row["qirex_calls"]}
        named = ", ".join(f"{name} {n:g}" for name, n in calls.items()) or "none"
        lines.append(f"| `{row['path']}` | {row['qirex']:g} | {row['engine']:g} | {named} |")
    return lines


RECORD_CROSSINGS_TEXT = (
    "Calls into PyPy per candle that the C++ example engine hands to a Python "
    "callback doing nothing (`bench/crossings.py`, 10^4 candles after a "
    "warm-up): through a record source, the engine's fill and qirex's batch "
    "check are called through cffi and the records made in Python, so the "
    "few calls of the read itself are all there is; through `make_candles`, "
    "each candle crosses."
)


SOURCE_ROWS = (
    ("candles", "every field"),
    ("candles", "nothing"),
    ("orders", "every field"),
    ("orders", "nothing"),
)


def sources_table(sources):
    """bench/sources.py: ns per record handed to a strategy, per path, and the targets."""
    sources = [data for data in sources if data]
    if not sources:
        return ["No record-source figures yet: run `make bench`."]
    lines = [
        "| interpreter | records | strategy | source | callback | pure-Python engine |",
        "|---|---|---|---:|---:|---:|",
    ]
    for data in sources:
        ns = data["ns_per_record"]
        for records, strategy in SOURCE_ROWS:
            cells = [
                fmt(ns.get(f"{records} / {path} / {strategy}"))
                for path in ("source", "callback", "python")
            ]
            lines.append(
                f"| {data['interpreter']} | {records} | {strategy} | " + " | ".join(cells) + " |"
            )
    lines += ["", "| interpreter | target | ratio | at most | met |", "|---|---|---:|---:|:---:|"]
    for data in sources:
        for target in data["targets"]:
            lines.append(
                f"| {data['interpreter']} | {target['what']} | {target['ratio']:.2f} | "
                f"{target['at most']} | {'yes' if target['met'] else '**no**'} |"
            )
    return lines


SOURCES_TEXT = (
    "ns per record handed to a strategy, 10^6 records in one process per interpreter "
    "(`bench/sources.py`, medians of interleaved repeats of the CPU time): "
    '"source", the C++ example engine\'s record source read with '
    '`qirex_factory.read`; "callback", its `make_candles` calling the strategy with '
    'each candle made through the C API\'s table; "pure-Python engine", the same '
    "values made as `__slots__` objects in Python. The strategy reads every field, or "
    "does nothing. PyPy runs with its default JIT settings."
)


# (record, its key, the mode, the path as the table says it)
RECORD_ROWS = (
    ("Order", "order", "drop", "made and dropped"),
    ("Order", "order", "callback", "made and handed to a Python callback"),
    ("Candle", "candle", "drop", "made and dropped"),
    ("Candle", "candle", "callback", "made and handed to a Python callback"),
)


def side_by_side(runs, head, rows, label, cells):
    """A table whose rows begin with `label(row)` (the columns of `head`), then three columns per
    interpreter: qirex's figure, the baseline's and their ratio, from `cells(data, row)`."""
    line, rule = f"| {head} |", "|---" * (head.count("|") + 1) + "|"
    for name, _ in runs:
        line += f" {name} qirex | {name} baseline | {name} ratio |"
        rule += "---:|---:|---:|"
    lines = [line, rule]
    for row in rows:
        line = f"| {label(row)} |"
        for _, data in runs:
            ours, theirs = cells(data, row)
            line += f" {fmt(ours)} | {fmt(theirs)} | {ratio(ours, theirs)} |"
        lines.append(line)
    return lines


def records_tables(records, speeds):
    """Making records from C (instructions, records-*.json) and from Python (ns, factory-*.json)."""
    records = [(label, data) for label, data in records if data and data.get("c")]
    speeds = [(label, data) for label, data in speeds if data]
    lines = []
    if records:
        lines += [
            "From C, instructions per record under callgrind (`bench/records.py`, the loop "
            "that only prepares the inputs subtracted): qirex, a record made through the C "
            "API of `qirex_factory`; baseline, a `PyStructSequence` filled from the same C "
            "inputs (strs from the UTF-8, floats, ints, datetimes through the datetime C "
            "API).",
            "",
        ]
        lines += side_by_side(
            records,
            "record | path",
            RECORD_ROWS,
            lambda row: f"{row[0]} | {row[3]}",
            lambda data, row: (
                data["c"].get(f"qirex_{row[1]} {row[2]}"),
                data["c"].get(f"structseq_{row[1]} {row[2]}"),
            ),
        )
        lines.append("")
    if speeds:
        lines += [
            "From Python, ns per call (`bench/factory_speed.py`, median net of the loop): "
            "qirex, `qirex_factory.new_order` (baseline, a `@dataclass(frozen=True)` with "
            "hand-written `__slots__`) and `qirex_factory.new_candle` (baseline, a class "
            "with `__slots__` and its own `__init__`), from the same pre-built arguments.",
            "",
        ]
        calls = {
            "new_order by keyword": "dataclass by keyword",
            "new_order by position": "dataclass by position",
            "new_candle by keyword": "__slots__ class by keyword",
        }
        lines += side_by_side(
            speeds,
            "call",
            tuple(calls),
            lambda call: call,
            lambda data, call: (data["ns"].get(call), data["ns"].get(calls[call])),
        )
    return lines or ["No record figures yet: run `make bench`."]


def pickling_table(picklings):
    """bench/pickling.py: 10^5 candles through pickle.dumps and pickle.loads, a row per
    interpreter and kind."""
    picklings = [data for data in picklings if data]
    if not picklings:
        return ["No pickling figures yet: run `make bench`."]
    lines = [
        "| interpreter | candles as | dumps | loads | both | both / dataclass | "
        "bytes per candle | one candle alone, bytes |",
        "|---|---|---:|---:|---:|---:|---:|---:|",
    ]
    for data in picklings:
        for kind, text in (("qirex", "`qirex.Candle`"), ("dataclass", "frozen slotted dataclass")):
            ns = [data["ns"][f"{kind} {step}"] for step in ("dumps", "loads", "both")]
            ratio_cell = ratio(ns[2], data["ns"]["dataclass both"]) if kind == "qirex" else ""
            sizes = f"{data['bytes_per_candle'][kind]:.1f} | {data['bytes_one_candle'][kind]}"
            lines.append(
                f"| {data['interpreter']} {data['version']} | {text} | "
                f"{' | '.join(fmt(v) for v in ns)} | {ratio_cell} | {sizes} |"
            )
    return lines


PICKLING_TEXT = (
    "ns per candle: a list of 10^5 candles pickled whole with `pickle.dumps` (the "
    "default protocol, as a process pool sends a worker's result) and loaded back "
    "with `pickle.loads`, against the same list of frozen slotted dataclass instances "
    "holding what the candles' fields read; medians of interleaved repeats of the "
    "thread's CPU time. The target: both at most 2 times the dataclass's."
)


ENGINE_PATHS = (
    ("dropped", "made and dropped"),
    ("callback", "made and handed to a Python callback"),
)


def engines_table(engines):
    """bench/engines.py: the C++ and the Rust example engine, a row per interpreter and path."""
    engines = [data for data in engines if data]
    if not engines:
        return ["No engine figures yet: run `make bench` (the Rust engine needs cargo)."]
    lines = [
        "| interpreter | candles | C++ engine | Rust engine | Rust / C++ | IQR C++ | IQR Rust |",
        "|---|---|---:|---:|---:|---:|---:|",
    ]
    for data in engines:
        for path, text in ENGINE_PATHS:
            cpp, rust = (data["ns_per_candle"].get(f"{name} {path}") for name in ("C++", "Rust"))
            spread = [fmt(data["iqr"].get(f"{name} {path}")) for name in ("C++", "Rust")]
            lines.append(
                f"| {data['interpreter']} | {text} | {fmt(cpp)} | {fmt(rust)} | "
                f"{ratio(rust, cpp)} | {' | '.join(spread)} |"
            )
    return lines


ENGINES_TEXT = (
    "ms of CPU time for 10^6 candles (the same as ns per candle), each engine's "
    "`make_candles` making them in one native loop through the C API of "
    "`qirex_factory`: the median of interleaved runs of both engines in one process, "
    "and the interquartile range of those runs."
)


def unavailable(data):
    """The implementations not timed, with the jobs where they were not and why."""
    jobs = {}
    for job in data["jobs"]:
        for r in job["rows"]:
            if r.get("status") != "ok":
                jobs.setdefault((r["impl"], r["status"]), {})[job["job"]] = None
    if not jobs:
        return "none"
    return "; ".join(
        f"{impl} ({status}: {', '.join(names)})" for (impl, status), names in jobs.items()
    )


def chart(runs, path):
    import matplotlib

    matplotlib.use("Agg")
    matplotlib.rcParams["svg.hashsalt"] = "qirex"
    import matplotlib.pyplot as plt

    panels = [(label, data) for label, data in runs if data]
    names = []
    for _, data in panels:
        for job in data["jobs"]:
            names += [r["impl"] for r in timed(primary_rows(job)[0]) if r["kind"] == "peer"]
    peers = sorted(set(names))
    # tab20 without its two reds, which are qirex's.
    colours = [c for k, c in enumerate(plt.get_cmap("tab20").colors) if k not in (6, 7)]
    style = {
        "qirex": dict(color="#d62728", marker="o", s=70, zorder=5),
        "c function": dict(color="#d62728", marker="x", s=60, zorder=5),
        "floor": dict(color="black", marker="_", s=260, linewidths=2.5, zorder=4),
    }
    for k, name in enumerate(peers):
        style[name] = dict(
            color=colours[k % len(colours)], marker="osD^v<>ph*"[k % 10], s=28, zorder=3
        )

    fig, axes = plt.subplots(len(panels), 1, figsize=(14, 5.2 * len(panels)), squeeze=False)
    for ax, (_, data) in zip(axes[:, 0], panels):
        jobs = data["jobs"]
        for x, job in enumerate(jobs):
            rows, _ = primary_rows(job)
            for r in timed(rows):
                key = r["kind"] if r["kind"] != "peer" else r["impl"]
                ax.scatter([x], [max(r["ns"], 0.5)], label=key, **style[key])
        ax.set_yscale("log")
        ax.set_xticks(range(len(jobs)))
        ax.set_xticklabels(
            [f"{j['job']}\n({primary_rows(j)[1]})" for j in jobs],
            rotation=35,
            ha="right",
            fontsize=8,
        )
        ax.set_ylabel("ns per call (log scale)")
        ax.set_title(f"{data['interpreter']}: median ns per call, net of the loop")
        ax.grid(True, which="both", axis="y", alpha=0.3)
        handles, labels = ax.get_legend_handles_labels()
        unique = dict(zip(labels, handles))
        ax.legend(
            unique.values(), unique.keys(), fontsize=7, loc="upper left", bbox_to_anchor=(1.01, 1.0)
        )
    fig.tight_layout()
    fig.savefig(path, dpi=90, metadata={"Software": None})
    plt.close(fig)


STRATEGY_MODES = {
    "pool": "a pool of records made before the loop",
    "fresh": "each event's Candle and Order made first, with the makers (qirex) or the "
    "constructors (`__slots__`)",
    "engine": "Candles from the C++ example engine through the C API, each handed to a callback "
    "(qirex), against the same series made by an engine in Python",
}


def strategy_table(strategies):
    """bench/strategy.py's loop, one row per interpreter and way of coming by the records."""
    rows = [s for s in strategies if s]
    if not rows:
        return ["No strategy-loop results yet."]
    lines = [
        "| interpreter | records | qirex | `__slots__` objects | qirex / `__slots__` |",
        "|---|---|---:|---:|---:|",
    ]
    for s in rows:
        for mode, result in s["modes"].items():
            lines.append(
                f"| {s['interpreter']} | {STRATEGY_MODES[mode]} | "
                f"{fmt(result['ns']['qirex'])} | {fmt(result['ns']['__slots__'])} | "
                f"{result['ratio']:.2f} |"
            )
    return lines


def startup_tables(startups):
    """bench/startup.py: `import qirex` per interpreter, and on PyPy the first calls, each through
    the module function and through the C function it wraps."""
    startups = [data for data in startups if data]
    if not startups:
        return ["No start-up figures yet: run `make bench`."]
    lines = [
        "| interpreter | `import qirex` after `import datetime`, ms | imports `inspect` |",
        "|---|---:|:---:|",
    ]
    for data in startups:
        for label, row in data["import"].items():
            build = "" if label == "now" else f" ({label})"
            lines.append(
                f"| {data['interpreter']}{build} | {fmt(row['ms'])} | "
                f"{'yes' if row['imports_inspect'] else 'no'} |"
            )
    for data in startups:
        if not data["first_calls"]:
            continue
        lines += [
            "",
            f"{data['interpreter']}, mean ns per call of a fresh process's first calls "
            "(qirex, then the C function it wraps, then their ratio):",
            "",
            "| function | first 100 | calls 100 to 1,000 | JIT off |",
            "|---|---|---|---|",
        ]
        for row in data["first_calls"]:
            cells = [
                f"{fmt(row['qirex'][k])} / {fmt(row['C function'][k])} "
                f"({ratio(row['qirex'][k], row['C function'][k])})"
                for k in ("first 100", "100 to 1,000", "JIT off")
            ]
            lines.append(f"| `{row['function']}` | " + " | ".join(cells) + " |")
    return lines


def section(
    runs,
    inst,
    cross,
    records,
    speeds,
    chart_path,
    strategies=(),
    engines=(),
    startups=(),
    picklings=(),
    sources=(),
    newer=(),
):
    out = []
    for label, data in list(runs) + list(newer):
        if not data:
            out += [f"No {label} results yet.", ""]
            continue
        out += [f"#### {data['interpreter']}", ""] + summary_table(data) + [""]
        out += [f"Not timed there: {unavailable(data)}.", ""]
        if any(r["kind"] == "c function" for job in data["jobs"] for r in job["rows"]):
            out += [
                f"#### {data['interpreter']}: the module's functions against the C functions "
                "they wrap",
                "",
                "Each function is a built-in whose Python body the JIT compiles "
                "(`src/pypy/functions.py`): it takes the common case through the "
                "C++ core and every other call step by step as the module's C function "
                "does, without handing a datetime to C; the C function is the way every "
                "call went before. Both are timed in the same process; the inputs of "
                "`str_to_date(refused)`, `ms_to_date(ts=)`, `truncate_to_day(subclass)` and "
                "`safe_float` are off the common path.",
                "",
            ]
            out += c_function_table(data) + [""]
            out += ["Targets, against a pure-Python way of doing the same job:", ""]
            out += targets_table(data) + [""]
    out += [f"![ns per call per job and implementation, both interpreters]({chart_path})", ""]
    out += ["#### Instructions per call (CPython, callgrind)", ""] + instructions_table(inst) + [""]
    out += ["#### Crossings into the interpreter per call (PyPy, callgrind)", ""]
    out += crossings_table(cross) + [""]
    out += [RECORD_CROSSINGS_TEXT, ""] + record_crossings_table(cross) + [""]
    out += ["#### Making records, from C and from Python", ""]
    out += records_tables(records, speeds) + [""]
    out += ["#### Pickling 10^5 candles (`bench/pickling.py`)", "", PICKLING_TEXT, ""]
    out += pickling_table(picklings) + [""]
    out += (
        [
            "#### An engine in C++ and one in Rust, 10^6 candles (`bench/engines.py`)",
            "",
            ENGINES_TEXT,
            "",
        ]
        + engines_table(engines)
        + [""]
    )
    out += (
        [
            "#### Records in batches: an engine's record source (`bench/sources.py`)",
            "",
            SOURCES_TEXT,
            "",
        ]
        + sources_table(sources)
        + [""]
    )
    out += (
        [
            "#### Before the JIT has warmed up: the import and the first calls "
            "(`bench/startup.py`)",
            "",
        ]
        + startup_tables(startups)
        + [""]
    )
    out += [
        "#### A strategy's loop, ns per event (`bench/strategy.py`)",
        "",
        "Every field of a Candle and of an Order read once per event, with comparisons and "
        "arithmetic, against the same loop over `__slots__` objects holding the same values "
        "(IntEnum members, str, datetime); in the engine rows, every field of a Candle. "
        "PyPy's JIT at its default settings.",
        "",
    ]
    out += strategy_table(strategies) + [""]
    pypy = dict(runs).get("PyPy")
    if pypy:
        out += ["#### Where pure Python is faster on PyPy", ""] + pypy_sentences(pypy) + [""]
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--results", default="bench/results")
    parser.add_argument("--readme", default="README.md")
    parser.add_argument("--no-chart", action="store_true", help="skip the PNG (no matplotlib)")
    args = parser.parse_args()
    runs = [(label, load(os.path.join(args.results, f"{key}.json"))) for key, label in INTERPRETERS]
    newer = [
        (label, data)
        for key, label in NEWER_PYPYS
        if (data := load(os.path.join(args.results, f"{key}.json")))
    ]
    inst = load(os.path.join(args.results, "instructions.json"))
    cross = load(os.path.join(args.results, "crossings.json"))
    records, speeds = (
        [
            (label, load(os.path.join(args.results, f"{kind}-{key}.json")))
            for key, label in INTERPRETERS
        ]
        for kind in ("records", "factory")
    )

    full = [
        "# Benchmark results",
        "",
        "Written by bench/report.py from the JSON beside it; "
        "median ns per call net of the loop, IQR over the repeats.",
        "",
    ]
    for _, data in runs + newer:
        if data:
            full += [f"## {data['interpreter']}", ""] + full_table(data) + [""]
    full += ["## Instructions per call (CPython, callgrind)", ""] + instructions_table(inst)
    full += ["", "## Crossings into the interpreter per call (PyPy, callgrind)", ""]
    full += crossings_table(cross)
    full += ["", RECORD_CROSSINGS_TEXT, ""] + record_crossings_table(cross)
    full += ["", "## Making records, from C and from Python", ""] + records_tables(records, speeds)
    picklings = [
        load(os.path.join(args.results, f"pickling-{key}.json")) for key, _ in INTERPRETERS
    ]
    full += ["", "## Pickling 10^5 candles (bench/pickling.py)", "", PICKLING_TEXT, ""]
    full += pickling_table(picklings)
    strategies = [
        load(os.path.join(args.results, f"strategy-{key}.json")) for key, _ in INTERPRETERS
    ]
    engines = [load(os.path.join(args.results, f"engines-{key}.json")) for key, _ in INTERPRETERS]
    full += [
        "",
        "## An engine in C++ and one in Rust, 10^6 candles (bench/engines.py)",
        "",
        ENGINES_TEXT,
        "",
    ] + engines_table(engines)
    sources = [load(os.path.join(args.results, f"sources-{key}.json")) for key, _ in INTERPRETERS]
    full += [
        "",
        "## Records in batches: an engine's record source (bench/sources.py)",
        "",
        SOURCES_TEXT,
        "",
    ] + sources_table(sources)
    full += ["", "## A strategy's loop, ns per event (bench/strategy.py)", ""]
    full += strategy_table(strategies)
    startups = [load(os.path.join(args.results, f"startup-{key}.json")) for key, _ in INTERPRETERS]
    full += ["", "## Before the JIT has warmed up (bench/startup.py)", ""]
    full += startup_tables(startups)
    with open(os.path.join(args.results, "results.md"), "w") as f:
        f.write("\n".join(full) + "\n")

    chart_file = os.path.join(args.results, "chart.png")
    if not args.no_chart:
        chart(runs, chart_file)
    readme_dir = os.path.dirname(os.path.abspath(args.readme))
    chart_rel = os.path.relpath(os.path.abspath(chart_file), readme_dir)
    block = section(
        runs,
        inst,
        cross,
        records,
        speeds,
        chart_rel,
        strategies,
        engines,
        startups,
        picklings,
        sources,
        newer,
    )
    with open(args.readme) as f:
        text = f.read()
    pattern = re.compile(re.escape(BEGIN) + r".*?" + re.escape(END), re.S)
    if not pattern.search(text):
        raise SystemExit(f"{args.readme} has no {BEGIN} ... {END} block to rewrite")
    new_block = BEGIN + "\n" + "\n".join(block) + END
    text = pattern.sub(lambda _: new_block, text)
    with open(args.readme, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
