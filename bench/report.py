"""Turns the benchmark's JSON into the performance document, its tables and chart, and the
README's table of speed against the peers.

    python bench/report.py [--results bench/results] [--readme README.md]

Reads RESULTS/pypy.json and RESULTS/cpython.json (from bench/suite.py) and, when present,
RESULTS/pypy311-*.json (bench/suite.py under the newer PyPys), RESULTS/instructions.json (from
bench/instructions.py), RESULTS/crossings.json (from bench/crossings.py), RESULTS/records-*.json
(from bench/records.py), RESULTS/factory-*.json (from bench/factory_speed.py),
RESULTS/pickling-*.json (from bench/pickling.py), RESULTS/engines-*.json (from bench/engines.py),
RESULTS/sources-*.json (from bench/sources.py), RESULTS/strategy-*.json (from bench/strategy.py)
and RESULTS/startup-*.json (from bench/startup.py). Writes RESULTS/README.md (the performance
document, whole), RESULTS/results.md (every case), RESULTS/chart.png, and rewrites the part of the
README between the two marker comments (the short table of speed against the peers). Every figure
of those files comes from the JSON; a file that is missing leaves its section saying so. The output
depends on the JSON alone (no clock, no machine state), so the same JSON gives the same files; the
chart needs matplotlib (requirements-bench.txt installs it into the CPython venv).
"""

import argparse
import json
import os
import re

BEGIN = (
    "<!-- speed:begin, written by bench/report.py from bench/results/*.json (make bench-report) -->"
)
END = "<!-- speed:end -->"
DOCUMENT_NOTE = (
    "<!-- written by bench/report.py from the JSON beside it; do not edit (make bench-report) -->"
)
INTERPRETERS = (("pypy", "PyPy"), ("cpython", "CPython"))
# The newer PyPys (Python 3.11), whose bench/suite.py results `make bench-chroot-pypy` writes: in
# the tables of the module's functions and records when present, not in the chart.
NEWER_PYPYS = (("pypy311-pp73", "PyPy 7.3.19"), ("pypy311-pp80", "PyPy 8.0.1"))

# The README's table: (job, mode) of each row, the jobs that a strategy's code calls most.
HEADLINE_JOBS = (
    ("str_to_date(Z)", "fresh"),
    ("str_to_date(.ffffff+08:00)", "fresh"),
    ("date_to_str", "fresh"),
    ("ms_to_date", "fresh"),
    ("truncate_to_day", "fresh"),
    ("now_date", "none"),
    ("now_ms", "none"),
)

# PyPy: the jobs whose inputs take the module function off its common case.
OFF_THE_COMMON_PATH = (
    "str_to_date(refused)",
    "ms_to_date(ts=)",
    "truncate_to_day(subclass)",
    "safe_float",
    "safe_float(value=, decimals=)",
)

# Why JIT-compiled pure Python may be faster on PyPy, per function, in the module's design: the
# date functions take their common case through the core (cffi) and build their results in Python,
# with no call into PyPy's C API (the crossings table); the eleven classes are Python classes.
WHY_PYTHON_WINS = {
    "str_to_date": "qirex hands the text's bytes to the core through cffi, a call out of the "
    "JIT's trace, and builds the datetime in Python from the fields the core "
    "returns, where a pure-Python parser is compiled into the loop whole",
    "date_to_str": "qirex reads the datetime's fields in Python, has the core write the text "
    "through cffi and makes the str from its bytes",
    "ms_to_date": "qirex has the core split the timestamp through cffi and builds the datetime in "
    "Python from the fields it returns",
    "truncate_to_day": "`datetime(d.year, d.month, d.day, tzinfo=utc)` reads three of the "
    "datetime's fields, where qirex reads all seven to check that the datetime "
    "lies in the range that truncates and builds midnight through the checked "
    "constructor; a datetime subclass is off the common path and takes every "
    "check of the C function in its order",
    "now_ms": "both read the clock in one call, `time.time_ns()` through PyPy's own built-in and "
    "qirex through the core's clock, called through cffi",
    "now_date": "qirex reads the clock through cffi and builds the datetime in Python",
    "safe_float": "its work is the C function's, which the wrapper calls: the arguments cross into "
    "C through PyPy's C API and the exception crosses back",
    "enum ==": "the JIT folds a comparison of IntEnum members, which are ints, into the loop, "
    "while qirex's `==` is its class's Python `__eq__`, which checks the classes of "
    "both operands before it compares the stored values",
    "enum int()": "the JIT reads an IntEnum member's value in the loop, while `int()` of a qirex "
    "member calls its class's Python `__int__`, which checks the operand's class "
    "before it reads the stored value",
    "enum repr()": "qirex's `repr()` is its class's Python `__repr__`, which checks the operand's "
    "class and picks the member's text by its stored value",
    "record field": "a `__slots__` read is a load that the JIT inlines, handing back the object "
    "the slot holds, while a record's field is a read-only property: a float, int "
    "or text field calls the slot's reader, an enumeration field makes a new "
    "member and a date field a new datetime from the stored value, in Python that "
    "the JIT compiles into the loop",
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


def has_c_functions(data):
    return any(r["kind"] == "c function" for job in data["jobs"] for r in job["rows"])


def summary_table(data):
    """A row per job and mode: qirex, the floor and the fastest correct peer; on PyPy also the C
    function that the module function wraps, timed in the same process."""
    c = has_c_functions(data)
    lines = [
        "| job (input) | qirex ns | "
        + ("C function ns | " if c else "")
        + "floor ns | "
        + ("qirex / C function | " if c else "")
        + "qirex / floor | best peer | peer ns | "
        "qirex / peer |",
        "|---|---:|"
        + ("---:|" if c else "")
        + "---:|"
        + ("---:|" if c else "")
        + "---:|---|---:|---:|",
    ]
    for job in data["jobs"]:
        for mode in dict.fromkeys(r["mode"] for r in job["rows"]):
            rows = [r for r in job["rows"] if r["mode"] == mode]
            q, fl, p = find(rows, "qirex"), find(rows, "floor"), best_peer(rows)
            cf = find(rows, "c function")
            qn, fn, cn = (r["ns"] if r else None for r in (q, fl, cf))
            pn = p["ns"] if p else None
            lines.append(
                f"| {job['job']} ({mode}) | {fmt(qn)} | "
                + (f"{fmt(cn)} | " if c else "")
                + f"{fmt(fn)} | "
                + (f"{ratio(qn, cn)} | " if c else "")
                + f"{ratio(qn, fn)} | "
                f"{p['impl'] if p else '–'} | {fmt(pn)} | {ratio(qn, pn)} |"
            )
    return lines


def common_case_sentence(data):
    """PyPy: the range of qirex / C function over the common case and over the calls off it."""
    spans = {True: [], False: []}
    for job in data["jobs"]:
        for mode in dict.fromkeys(r["mode"] for r in job["rows"]):
            rows = [r for r in job["rows"] if r["mode"] == mode]
            q, c = find(rows, "qirex"), find(rows, "c function")
            if q and c and c["ns"] > 0:
                spans[job["job"] not in OFF_THE_COMMON_PATH].append(q["ns"] / c["ns"])
    parts = []
    if spans[True]:
        parts.append(
            f"The common case of each module function costs {min(spans[True]):.2f} to "
            f"{max(spans[True]):.2f} times what its C function costs"
        )
    if spans[False]:
        parts.append(
            f"the calls off it ({', '.join(f'`{j}`' for j in OFF_THE_COMMON_PATH)}) "
            f"{min(spans[False]):.2f} to {max(spans[False]):.2f} times"
        )
    return ["; ".join(parts) + "."] if parts else []


def headline_table(runs):
    """The README's table: per job, on each interpreter, qirex's ns and its time against the
    fastest peer that gives the same answer."""
    runs = [data for _, data in runs if data]
    if not runs:
        return ["No benchmark results yet: run `make bench`."]
    lines = [
        "| job (input) | " + " | ".join(data["interpreter"] for data in runs) + " |",
        "|---|" + "---|" * len(runs),
    ]
    for name, mode in HEADLINE_JOBS:
        cells = []
        for data in runs:
            job = next((j for j in data["jobs"] if j["job"] == name), {"rows": []})
            rows = [r for r in job["rows"] if r["mode"] == mode]
            q, p = find(rows, "qirex"), best_peer(rows)
            if q is None:
                cells.append("–")
            elif p is None:
                cells.append(f"{fmt(q['ns'])} ns")
            else:
                cells.append(f"{fmt(q['ns'])} ns: {ratio(q['ns'], p['ns'])} × `{p['impl']}`")
        lines.append(f"| {name} ({mode}) | " + " | ".join(cells) + " |")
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
    """Per function, whether JIT-compiled pure Python beats qirex on PyPy (by more than a tenth,
    or within a tenth either way), and why."""
    lines = []
    by_function = {}
    for job in data["jobs"]:
        by_function.setdefault(job["function"], []).append(job)
    for function, jobs in by_function.items():
        faster, even, slower = [], [], []
        for job in jobs:
            rows, _ = primary_rows(job)
            q = find(rows, "qirex")
            python = [r for r in timed(rows) if r["kind"] == "peer" and r["python"]]
            if q is None or not python:
                continue
            fastest = min(python, key=lambda r: r["ns"])
            kind = (
                faster
                if fastest["ns"] * 1.1 < q["ns"]
                else even
                if fastest["ns"] < q["ns"] * 1.1
                else slower
            )
            kind.append((job, fastest, q))
        cases = "; ".join(
            f"{job['job']}: `{p['impl']}` {fmt(p['ns'])} ns against qirex's {fmt(q['ns'])} ns"
            for job, p, q in faster + even + slower
        )
        why = WHY_PYTHON_WINS.get(function)
        because = f", because {why}" if why else ""
        if faster:
            lines.append(
                f"- `{function}`: JIT-compiled pure Python is faster on PyPy ({cases}){because}."
            )
        elif even:
            lines.append(
                f"- `{function}`: JIT-compiled pure Python costs about as much, within "
                f"a tenth ({cases}){because}."
            )
        elif slower:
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


RECORD_TARGETS = (
    # (interpreter, kind of file, qirex's entry, the baseline's, at most, what is compared)
    (
        "CPython",
        "factory",
        "new_order by keyword",
        "dataclass by keyword",
        0.6,
        "`qirex_factory.new_order` by keyword against the frozen dataclass",
    ),
    (
        "PyPy",
        "factory",
        "new_candle by keyword",
        "__slots__ class by keyword",
        4.0,
        "`qirex_factory.new_candle` by keyword against the `__slots__` class",
    ),
    (
        "CPython",
        "records",
        "qirex_order drop",
        "structseq_order drop",
        0.5,
        "an `Order` made from C through the C API against the `PyStructSequence`, instructions",
    ),
)


def record_targets(records, speeds):
    """The targets of making records, each against what was measured."""
    files = {"records": dict(records), "factory": dict(speeds)}
    lines = [
        "Targets:",
        "",
        "| interpreter | target | ratio | at most | met |",
        "|---|---|---:|---:|:---:|",
    ]
    for interpreter, kind, ours, theirs, at_most, what in RECORD_TARGETS:
        data = files[kind].get(interpreter) or {}
        figures = data.get("c" if kind == "records" else "ns") or {}
        a, b = figures.get(ours), figures.get(theirs)
        if a is None or not b:
            lines.append(f"| {interpreter} | {what} | – | {at_most} | not measured |")
            continue
        met = "yes" if a <= at_most * b else "**no**"
        lines.append(f"| {interpreter} | {what} | {a / b:.2f} | {at_most} | {met} |")
    cpython = dict(speeds).get("CPython") or {}
    kw, pos = (
        (cpython.get("ns") or {}).get(f"new_order by {how}") for how in ("keyword", "position")
    )
    if kw is not None and pos is not None:
        lines += [
            "",
            f"On CPython `new_order` costs {fmt(kw)} ns by keyword and {fmt(pos)} ns by "
            "position: its twelve keywords are matched by the address of the interned "
            "parameter names, else by their UTF-8 bytes.",
        ]
    return lines


RECORDS_NOTES = (
    "From C, the record made through the C API keeps its fields as C values and builds their "
    "Python objects only when a field is read, while the baseline builds its twelve objects (two "
    "strs and a datetime among them) up front. On PyPy the table's entry checks the fields in C "
    "and hands them as words to the Python that builds the record, so the record itself crosses "
    "cpyext once, on its way back to the engine: the call into Python and that crossing take most "
    "of the cost. PyPy's counts move from run to run (its garbage collector runs inside the "
    "counted loop); CPython's are stable to a few instructions. From Python on PyPy, the makers "
    "are Python that the JIT compiles into the caller, as it compiles the dataclass: their common "
    "case (a member or an int, a float, a str, a datetime in `timezone.utc`) fills the record "
    "there."
)


def engines_sentence(engines):
    """How far apart the two engines are, over every interpreter and path measured."""
    apart = [
        abs(rust / cpp - 1)
        for data in engines
        if data
        for path, _ in ENGINE_PATHS
        if (cpp := data["ns_per_candle"].get(f"C++ {path}"))
        and (rust := data["ns_per_candle"].get(f"Rust {path}")) is not None
    ]
    if not apart:
        return []
    return [
        f"The Rust engine's figures lie within {100 * max(apart):.1f}% of the C++ engine's on "
        "every interpreter and path measured."
    ]


ENGINES_NOTES = (
    "Both engines hand a candle to the callback with `PyObject_CallOneArg`; "
    "`PyObject_CallFunctionObjArgs`, which walks its varargs and builds an argument tuple, costs "
    "more on both interpreters. Three more things make the Rust engine as cheap as the C++ one: "
    "the crate's makers and conversions are `#[inline]`, which spares each candle a call and a "
    "copy of its struct; on PyPy the engine releases a candle as the `Py_DECREF` macro does, with "
    "`_Py_Dealloc` at zero, since the exported `Py_DecRef` is a cpyext call of its own there (on "
    "CPython the engine keeps `Py_DecRef`, right for every version); and the `Owned` a maker "
    "returns calls that function through a pointer when it is dropped, which costs no instruction "
    "that callgrind tells apart. The PyO3 engine (`examples/pyo3_engine/`, not in the table) makes "
    "and drops its candles as cheaply, but PyO3 0.17's `call1` builds a tuple for its argument "
    "and calls through it, so a candle handed to a callback costs more there."
)

STRATEGY_NOTES = (
    "On PyPy a loop that reads every field of a record records each read's own operations in the "
    "trace the JIT makes, where a `__slots__` object's read is a single load: an enumeration read "
    "and a member comparison are Python calls, and a datetime made anew is many recorded "
    "operations. The strategy loop (every field of a Candle and an Order, seven enumeration "
    "comparisons, three datetime comparisons) then records more operations than PyPy's default "
    "`trace_limit`, and PyPy compiles its largest callee apart. `bench/field_reads.py BEFORE_DIR` "
    "(not part of `make bench`) times each kind of field read and the enumeration slots against "
    "another build of qirex in the same process, to compare a change with the build before it."
)

PYPY_PATH_NOTES = (
    "On PyPy a call off the common path crosses into C only for what needs the C API: a keyword "
    "call makes one crossing to bind its arguments (ints and the keywords' names), a datetime in "
    "another zone one for the zone's check, an argument of another type one for its conversion or "
    "refusal; a text that does not parse, a leap second and a value out of range cross nothing. "
    "`safe_float`, whose work is the C function's, first pays the wrapper's check of each "
    "argument. Before the JIT has compiled a wrapper (its first calls, or with the JIT off), its "
    "Python body runs in PyPy's interpreter: the start-up tables below give those calls against "
    "the C function's."
)


def pypy_first(runs, newer):
    """The suite's results in the order the tables show them: PyPy, the newer PyPys, CPython."""
    return (
        [(label, data) for label, data in runs if label == "PyPy"]
        + list(newer)
        + [(label, data) for label, data in runs if label != "PyPy"]
    )


HOW_TO_READ = [
    "- **floor**: `_qirex_floor`, a bench-only extension (never in the wheel) whose functions have "
    "the signatures of qirex's and do only the C-API work those signatures cannot avoid: the "
    "fastcall bind of the argument, the UTF-8 read, building the UTC datetime or reading its seven "
    "fields (on PyPy through one call of a JIT-compiled reader, cheaper than the seven "
    "accessors), the int in or out; for the enumeration an `int()` that hands back the int made "
    "once, a `repr()` that makes a new str from a constant text (a new str is what `repr()` must "
    "give) and an `==` that reads one int. "
    "No parsing, no calendar work: its results are stand-ins of the right shape. On CPython, "
    "qirex / floor is what the module adds to the unavoidable; on PyPy the floor is what any C "
    "function pays, and the module's functions, which take their common case without a call "
    "into PyPy's C API, lie below it.",
    "- **C function** (PyPy): the module's C function that each module function wraps, the path "
    "every call took before the functions became built-ins whose Python body the JIT compiles "
    "(`src/pypy/functions.py`), timed in the same process. The inputs of "
    + ", ".join(f"`{job}`" for job in OFF_THE_COMMON_PATH)
    + " are off the common path, which takes every other call step by step as the C function "
    "does, without handing a datetime to C.",
    "- **fresh** inputs were never passed to C before (built into a list just before the timed "
    "loop and walked once): the real workload, and what decides the cost on PyPy. **same** passes "
    "one object over and over; **none** is a call without input or on a constant.",
    "- Figures are the median, over interleaved repeats, of nanoseconds per call net of the same "
    "loop without the call, on one machine: read them as ratios, and where a ratio and the "
    "instruction counts disagree, trust the counts. Every implementation's answers are checked "
    "against qirex's before it is timed (after normalising bytes to str, another tzinfo object "
    'of the same instant, IntEnum\'s repr); one that differs ("wrong") or refuses the input '
    '("raised") is reported and not timed, as is a peer that is not installed for that '
    "interpreter (\"unavailable\"; msgspec's C code reads CPython's int internals, and is not "
    "built for PyPy). Peers that read an offset return a datetime in that offset, "
    "not in UTC. On PyPy, udatetime, pendulum and whenever run their pure-Python fallbacks.",
    "- **Instructions per call** (callgrind, CPython) are a loop of calls minus the same loop "
    "calling a do-nothing function: the figure that does not move with the machine's noise. The "
    "pure core's figures are per iteration of its driver's loop, the loop's own instructions "
    "included (`callgrind_annotate --inclusive=yes` gives the function alone).",
    "- **Crossings per call** (PyPy, callgrind) count the calls from the module's own code into "
    "PyPy's (exported C-API functions, the datetime constructor, the deallocation a `Py_DECREF` "
    "to zero starts) in the same loop. On PyPy each is a crossing of the cpyext boundary, and "
    "crossings are what a call costs there; the count is exact on any machine. The module's C "
    "functions, which only the calls off the common path reach, make a stack check on entry "
    "(`Py_EnterRecursiveCall`): one crossing that the floor does not make.",
    "- **Engines** (`bench/engines.py`): the example engines of `examples/engine/` (C++) and "
    "`examples/rust_engine/` each make 10^6 candles of the same made-up series in a native loop "
    "through the C API (`make_candles`), dropped at once or handed to a Python callback, both in "
    "one process, their runs interleaved and timed in the process's CPU time. The C++ engine "
    "calls the table directly; the Rust engine goes through the crate's safe makers.",
    "- **Making records** (`bench/records.py`): from C, the instructions per record under "
    "callgrind, on both interpreters, of `_qirex_records_bench` (`bench/records/`, built against "
    'the installed `qirex_factory.h`), net of the loop that only prepares the C inputs. "qirex" '
    'makes the record through the C API; "baseline" is what an engine pays without it, a '
    "`PyStructSequence` filled from the same C inputs inside the loop. Each is dropped at once, "
    "or handed to a Python callback first (the engine's real path), and freed. From Python, "
    "`bench/factory_speed.py`.",
]


def document(r, chart_path):
    """The performance document, whole, from the results `r` (see main)."""
    runs, newer, inst, cross = r["runs"], r["newer"], r["instructions"], r["crossings"]
    records, speeds = r["records"], r["factory"]
    out = (
        [
            "# Performance",
            "",
            DOCUMENT_NOTE,
            "",
            "What qirex costs against the C-API work it cannot avoid, against its peers and "
            "against plain Python, on each interpreter. The [README](../../README.md) shows the "
            "short table; [results.md](results.md) holds every case with its spread. Every "
            "figure below comes from the JSON files beside this one.",
            "",
            "```sh",
            "make bench          # every benchmark under both interpreters, then this document",
            "make bench-report   # only this document, the chart and the README's table, from "
            "the JSON",
            "```",
            "",
            "`make bench-chroot-pypy` adds the module's functions and the record reads under "
            "PyPy 7.3.19 and 8.0.1 (their chroots; see [CONTRIBUTING.md](../../CONTRIBUTING.md)).",
            "",
            "## How to read the figures",
            "",
        ]
        + HOW_TO_READ
        + [""]
    )
    out += ["## The module's functions, the enumerations and the record reads", ""]
    for label, data in pypy_first(runs, newer):
        if not data:
            out += [f"No {label} results yet.", ""]
            continue
        out += [f"### {data['interpreter']}", ""] + summary_table(data) + [""]
        if has_c_functions(data):
            out += common_case_sentence(data) + [""]
            out += ["Targets, against a pure-Python way of doing the same job:", ""]
            out += targets_table(data) + [""]
        out += [f"Not timed there: {unavailable(data)}.", ""]
    out += [PYPY_PATH_NOTES, ""]
    out += [f"![ns per call per job and implementation, both interpreters]({chart_path})", ""]
    pypy = dict(runs).get("PyPy")
    if pypy:
        out += [f"### Where pure Python is faster on {pypy['interpreter']}", ""]
        out += pypy_sentences(pypy) + [""]
    out += ["## Instructions per call (CPython, callgrind)", ""] + instructions_table(inst) + [""]
    out += ["## Crossings into the interpreter per call (PyPy, callgrind)", ""]
    out += crossings_table(cross) + [""]
    out += [RECORD_CROSSINGS_TEXT, ""] + record_crossings_table(cross) + [""]
    out += ["## Making records, from C and from Python", ""]
    out += records_tables(records, speeds) + [""]
    out += record_targets(records, speeds) + ["", RECORDS_NOTES, ""]
    out += ["## Pickling 10^5 candles (`bench/pickling.py`)", "", PICKLING_TEXT, ""]
    out += pickling_table(r["pickling"]) + [""]
    out += (
        [
            "## An engine in C++ and one in Rust, 10^6 candles (`bench/engines.py`)",
            "",
            ENGINES_TEXT,
            "",
        ]
        + engines_table(r["engines"])
        + [""]
    )
    out += engines_sentence(r["engines"]) + ["", ENGINES_NOTES, ""]
    out += (
        [
            "## Records in batches: an engine's record source (`bench/sources.py`)",
            "",
            SOURCES_TEXT,
            "",
        ]
        + sources_table(r["sources"])
        + [""]
    )
    out += (
        ["## Before the JIT has warmed up: the import and the first calls (`bench/startup.py`)", ""]
        + startup_tables(r["startup"])
        + [""]
    )
    out += [
        "## A strategy's loop, ns per event (`bench/strategy.py`)",
        "",
        "Every field of a Candle and of an Order read once per event, with comparisons and "
        "arithmetic, against the same loop over `__slots__` objects holding the same values "
        "(IntEnum members, str, datetime); in the engine rows, every field of a Candle. "
        "PyPy's JIT at its default settings.",
        "",
    ]
    out += strategy_table(r["strategy"]) + ["", STRATEGY_NOTES]
    return out


def readme_block(runs, newer, document_path):
    """The README's part between the markers: the short table of speed against the peers, and
    the link to the document (`document_path`, relative to the README)."""
    return [
        "qirex's median ns per call and its time as a fraction of the fastest peer that "
        "gives the same answer (below 1: qirex is faster), one run on one machine; every "
        f"job, the floor and the instruction counts are in [{document_path}]"
        f"({document_path}).",
        "",
    ] + headline_table(pypy_first(runs, newer))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--results", default="bench/results")
    parser.add_argument("--readme", default="README.md")
    parser.add_argument("--no-chart", action="store_true", help="skip the PNG (no matplotlib)")
    args = parser.parse_args()
    with open(args.readme) as f:
        readme = f.read()
    pattern = re.compile(re.escape(BEGIN) + r".*?" + re.escape(END), re.S)
    if not pattern.search(readme):
        raise SystemExit(f"{args.readme} has no {BEGIN} ... {END} block to rewrite")

    def results(name):
        return load(os.path.join(args.results, f"{name}.json"))

    r = {
        "runs": [(label, results(key)) for key, label in INTERPRETERS],
        "newer": [(label, data) for key, label in NEWER_PYPYS if (data := results(key))],
        "instructions": results("instructions"),
        "crossings": results("crossings"),
    }
    # Per interpreter, (label, data) for the records' tables, data alone for the others.
    for kind in ("records", "factory"):
        r[kind] = [(label, results(f"{kind}-{key}")) for key, label in INTERPRETERS]
    for kind in ("pickling", "strategy", "engines", "sources", "startup"):
        r[kind] = [results(f"{kind}-{key}") for key, _ in INTERPRETERS]
    runs, newer = r["runs"], r["newer"]
    inst, cross = r["instructions"], r["crossings"]

    full = [
        "# Benchmark results",
        "",
        "Written by bench/report.py from the JSON beside it; "
        "median ns per call net of the loop, IQR over the repeats. "
        "[README.md](README.md) explains the figures.",
        "",
    ]
    for _, data in runs + newer:
        if data:
            full += [f"## {data['interpreter']}", ""] + full_table(data) + [""]
    full += ["## Instructions per call (CPython, callgrind)", ""] + instructions_table(inst)
    full += ["", "## Crossings into the interpreter per call (PyPy, callgrind)", ""]
    full += crossings_table(cross)
    full += ["", RECORD_CROSSINGS_TEXT, ""] + record_crossings_table(cross)
    full += ["", "## Making records, from C and from Python", ""]
    full += records_tables(r["records"], r["factory"])
    full += ["", "## Pickling 10^5 candles (bench/pickling.py)", "", PICKLING_TEXT, ""]
    full += pickling_table(r["pickling"])
    full += [
        "",
        "## An engine in C++ and one in Rust, 10^6 candles (bench/engines.py)",
        "",
        ENGINES_TEXT,
        "",
    ] + engines_table(r["engines"])
    full += [
        "",
        "## Records in batches: an engine's record source (bench/sources.py)",
        "",
        SOURCES_TEXT,
        "",
    ] + sources_table(r["sources"])
    full += ["", "## A strategy's loop, ns per event (bench/strategy.py)", ""]
    full += strategy_table(r["strategy"])
    full += ["", "## Before the JIT has warmed up (bench/startup.py)", ""]
    full += startup_tables(r["startup"])
    with open(os.path.join(args.results, "results.md"), "w") as f:
        f.write("\n".join(full) + "\n")

    if not args.no_chart:
        chart(runs, os.path.join(args.results, "chart.png"))
    lines = document(r, "chart.png")
    document_file = os.path.join(args.results, "README.md")
    with open(document_file, "w") as f:
        f.write("\n".join(lines) + "\n")

    linked = os.path.relpath(
        os.path.abspath(document_file), os.path.dirname(os.path.abspath(args.readme))
    )
    block = BEGIN + "\n" + "\n".join(readme_block(runs, newer, linked)) + "\n" + END
    with open(args.readme, "w") as f:
        f.write(pattern.sub(lambda _: block, readme))


if __name__ == "__main__":
    main()
