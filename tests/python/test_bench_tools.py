"""The benchmark's own logic: a wrong answer is never timed, and the report is a pure function of
the JSON (the right best peer and ratios, the README rewritten between its markers only, the
performance document written whole)."""

import importlib.util
import json
import pathlib
import subprocess
import sys
from datetime import datetime, timezone

import pytest

import qirex

BENCH = pathlib.Path(__file__).resolve().parents[2] / "bench"


def load(name):
    spec = importlib.util.spec_from_file_location(f"bench_{name}", BENCH / f"{name}.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.fixture(scope="module")
def suite():
    return load("suite")


class StandInFloor:
    """What the suite's namespace needs of the floor module, for jobs that do not call it."""

    class OrderStatus:
        Filled = object()


def small_job(suite, impls, make=None, modes=("fresh",)):
    return suite.Job(
        "truncate_to_day",
        "truncate_to_day",
        make or suite.DATETIME,
        modes,
        [suite.Impl("qirex", "q.truncate_to_day(value)", "qirex"), *impls],
        same=suite.normalised(suite.instant),
    )


# (implementation, what check() must say): None when the answers hold.
CHECK_CASES = [
    ("datetime(value.year, value.month, value.day, tzinfo=UTC)", None),
    # Keeps the hour: wrong on every sample but hour 0.
    ("value.replace(minute=0, second=0, microsecond=0)", "answered"),
    # The same instant in another zone is the same answer.
    ("datetime(value.year, value.month, value.day, 8, tzinfo=timezone(timedelta(hours=8)))", None),
    ("value.replace(hour=0, minute=0, second=0, microsecond=0, tzinfo=None)", "answered"),
    ("value.no_such_method()", "raised AttributeError"),
]


@pytest.mark.parametrize("expr, expected", CHECK_CASES)
def test_check_compares_answers_with_qirex(suite, expr, expected):
    names = suite.namespace(StandInFloor, {"timezone": timezone})
    job = small_job(suite, [suite.Impl("candidate", expr)])
    problem = suite.check(job, job.impls[1], "fresh", names)
    if expected is None:
        assert problem is None
    else:
        assert problem is not None and problem.startswith(expected), problem


def test_a_wrong_implementation_is_reported_and_not_timed(suite, monkeypatch):
    monkeypatch.setattr(suite, "WARM_CALLS", 300)
    monkeypatch.setattr(suite, "MIN_CALLS", 300)
    monkeypatch.setattr(suite, "MAX_CALLS", 300)
    names = suite.namespace(StandInFloor, {})
    job = small_job(
        suite,
        [
            suite.Impl(
                "right", "datetime(value.year, value.month, value.day, tzinfo=UTC)", python=True
            ),
            suite.Impl("wrong", "value.replace(second=0, microsecond=0)", python=True),
            suite.Impl("absent", "nowhere.call(value)", needs="no_such_peer_module"),
        ],
        modes=("fresh", "same"),
    )
    result = suite.measure_job(job, names, repeats=2, log=lambda text: None)
    rows = {(r["impl"], r["mode"]): r for r in result["rows"]}
    assert set(rows) == {
        (i, m) for i in ("qirex", "right", "wrong", "absent") for m in ("fresh", "same")
    }
    for mode in ("fresh", "same"):
        for impl in ("qirex", "right"):
            row = rows[impl, mode]
            assert row["status"] == "ok" and row["calls"] == 300 and row["repeats"] == 2
            assert row["min"] <= row["ns"] <= row["max"]
        assert rows["wrong", mode]["status"] == "wrong" and "ns" not in rows["wrong", mode]
        assert rows["absent", mode]["status"] == "unavailable"


def test_fresh_pools_hold_new_objects(suite):
    names = suite.namespace(StandInFloor, {})
    case = suite.Case(small_job(suite, []), None, "fresh", names)
    first, second = case.make_pool(50, 0), case.make_pool(50, 0)
    assert all(a == b and a is not b for a, b in zip(first, second))
    assert len({id(d) for d in first}) == 50
    assert first[3] == datetime(2024, 5, 4, 3, 3, 3, 3000, timezone.utc)
    assert qirex.truncate_to_day(first[3]) == datetime(2024, 5, 4, tzinfo=timezone.utc)


def row(impl, kind, ns, python=False, status="ok", mode="fresh"):
    r = {"impl": impl, "kind": kind, "python": python, "mode": mode, "status": status}
    if status == "ok":
        r.update(ns=ns, iqr=1.0, min=ns - 1, max=ns + 1, calls=1000, repeats=3)
    return r


def results(interpreter, rows_by_job):
    return {
        "interpreter": interpreter,
        "key": interpreter.split()[0].lower(),
        "unavailable": {},
        "jobs": [
            {"job": job, "function": function, "rows": rows} for job, function, rows in rows_by_job
        ],
    }


README_TEXT = """# x

before
{begin}
stale text
{end}
after
"""


def write_inputs(tmp_path, report):
    """The README at tmp_path/README.md; the results, and the document, in tmp_path/results."""
    readme = tmp_path / "README.md"
    tmp_path = tmp_path / "results"
    tmp_path.mkdir()
    pypy = results(
        "PyPy 7.3.11",
        [
            (
                "str_to_date(Z)",
                "str_to_date",
                [
                    row("qirex", "qirex", 300.0),
                    row("C function", "c function", 600.0),
                    row("floor", "floor", 280.0),
                    row("fast and wrong", "peer", None, status="wrong"),
                    row("ciso8601.parse_rfc3339", "peer", 900.0),
                    row("iso8601.parse_date", "peer", 450.0, python=True),
                ],
            ),
            (
                "ms_to_date",
                "ms_to_date",
                [
                    row("qirex", "qirex", 400.0),
                    row("floor", "floor", 380.0),
                    row("EPOCH + timedelta(milliseconds=ts)", "peer", 170.0, python=True),
                ],
            ),
            (
                "ms_to_date(ts=)",
                "ms_to_date",
                [row("qirex", "qirex", 700.0), row("C function", "c function", 560.0)],
            ),
            (
                "now_ms",
                "now_ms",
                [
                    row("qirex", "qirex", 33.0, mode="none"),
                    row("time.time_ns() // 10**6", "peer", 32.0, python=True, mode="none"),
                ],
            ),
        ],
    )
    cpython = results(
        "CPython 3.11.7",
        [
            (
                "str_to_date(Z)",
                "str_to_date",
                [
                    row("qirex", "qirex", 40.0),
                    row("floor", "floor", 32.0),
                    row("ciso8601.parse_rfc3339", "peer", 50.0),
                    row("ciso8601.parse_rfc3339", "peer", 45.0, mode="same"),
                ],
            ),
        ],
    )
    crossings = {
        "interpreter": "PyPy 7.3.11",
        "calls_per_run": 10,
        "calls": [
            {
                "call": 'str_to_date("…Z")',
                "qirex": 3.0,
                "floor": 2.0,
                "qirex_calls": {"PyPy_EnterRecursiveCall": 1.0, "PyPyUnicode_AsUTF8AndSize": 1.0},
                "floor_calls": {},
            }
        ],
        "records_per_run": 10,
        "records": [
            {
                "path": "read(source)",
                "qirex": 0.001,
                "engine": 0.0,
                "qirex_calls": {},
                "engine_calls": {},
            },
            {
                "path": "make_candles(callback)",
                "qirex": 2.0,
                "engine": 1.0,
                "qirex_calls": {"PyPy_EnterRecursiveCall": 1.0},
                "engine_calls": {"PyPyObject_CallOneArg": 1.0},
            },
        ],
    }
    (tmp_path / "crossings.json").write_text(json.dumps(crossings))
    (tmp_path / "sources-pypy.json").write_text(
        json.dumps(
            {  # no CPython figures
                "interpreter": "PyPy 7.3.11",
                "ns_per_record": {
                    "candles / source / every field": 40.0,
                    "candles / python / every field": 100.0,
                    "candles / callback / every field": 300.0,
                    "orders / source / nothing": 45.5,
                },
                "targets": [
                    {
                        "what": "candles, every field: source / python",
                        "ratio": 0.4,
                        "at most": 0.5,
                        "met": True,
                    },
                    {
                        "what": "orders, nothing: source / python",
                        "ratio": 0.45,
                        "at most": 0.4,
                        "met": False,
                    },
                ],
            }
        )
    )
    (tmp_path / "records-pypy.json").write_text(
        json.dumps(
            {
                "c": {
                    "qirex_order drop": 400.0,
                    "structseq_order drop": 1000.0,
                    "qirex_order callback": 900.0,
                    "structseq_order callback": 1500.0,
                }
            }
        )
    )
    (tmp_path / "records-cpython.json").write_text(json.dumps({"c": None}))  # no valgrind there
    (tmp_path / "factory-pypy.json").write_text(
        json.dumps(
            {
                "ns": {
                    "new_order by keyword": 250.0,
                    "dataclass by keyword": 500.0,
                    "new_candle by keyword": 8.0,
                    "__slots__ class by keyword": 4.0,
                }
            }
        )
    )
    (tmp_path / "factory-cpython.json").write_text(
        json.dumps(
            {
                "ns": {
                    "new_order by keyword": 100.0,
                    "dataclass by keyword": 200.0,
                    "new_order by position": 60.0,
                }
            }
        )
    )
    (tmp_path / "engines-pypy.json").write_text(
        json.dumps(
            {  # no CPython figures
                "interpreter": "PyPy 7.3.11",
                "ns_per_candle": {
                    "C++ dropped": 500.0,
                    "Rust dropped": 510.0,
                    "C++ callback": 2000.0,
                    "Rust callback": 1900.0,
                },
                "iqr": {"C++ dropped": 12.5, "Rust callback": 30.0},
            }
        )
    )
    (tmp_path / "pickling-cpython.json").write_text(
        json.dumps(
            {  # no PyPy figures
                "interpreter": "CPython",
                "version": "3.11.7",
                "ns": {
                    "qirex dumps": 3000.0,
                    "qirex loads": 900.0,
                    "qirex both": 3950.0,
                    "dataclass dumps": 6000.0,
                    "dataclass loads": 5000.0,
                    "dataclass both": 11000.0,
                },
                "bytes_per_candle": {"qirex": 122.6, "dataclass": 131.55},
                "bytes_one_candle": {"qirex": 239, "dataclass": 308},
            }
        )
    )
    (tmp_path / "pypy.json").write_text(json.dumps(pypy))
    (tmp_path / "cpython.json").write_text(json.dumps(cpython))
    readme.write_text(README_TEXT.format(begin=report.BEGIN, end=report.END))
    return readme


def run_report(tmp_path, readme):
    """The README and the performance document, as the report writes them."""
    subprocess.run(
        [
            sys.executable,
            str(BENCH / "report.py"),
            "--results",
            str(tmp_path / "results"),
            "--readme",
            str(readme),
            "--no-chart",
        ],
        check=True,
    )
    return readme.read_text(), (tmp_path / "results" / "README.md").read_text()


def test_report_rewrites_only_the_marked_block(tmp_path):
    report = load("report")
    readme = write_inputs(tmp_path, report)
    text, document = run_report(tmp_path, readme)
    assert text.startswith("# x\n\nbefore\n" + report.BEGIN + "\n")
    assert text.endswith(report.END + "\nafter\n")
    assert "stale text" not in text
    assert run_report(tmp_path, readme) == (text, document)  # the same JSON gives the same text
    assert document.startswith("# Performance\n")
    table = (tmp_path / "results" / "results.md").read_text()
    assert "| str_to_date(Z) | fresh | fast and wrong | – | – | – |  | wrong: |" in table


# The README's table: qirex's ns and its ratio to the fastest correct peer, per interpreter, the
# PyPys first; a job not timed there as a dash.
README_LINES = [
    "| job (input) | PyPy 7.3.11 | CPython 3.11.7 |",
    "| str_to_date(Z) (fresh) | 300 ns: 0.67 × `iso8601.parse_date` | "
    "40.0 ns: 0.80 × `ciso8601.parse_rfc3339` |",
    "| ms_to_date (fresh) | 400 ns: 2.35 × `EPOCH + timedelta(milliseconds=ts)` | – |",
    "| now_ms (none) | 33.0 ns: 1.03 × `time.time_ns() // 10**6` | – |",
    "qirex's median ns per call and its time as a fraction of the fastest peer that gives the same "
    "answer (below 1: qirex is faster), one run on one machine; every job, the floor and the "
    "instruction counts are in [results/README.md](results/README.md).",
]

# (line the performance document must hold): ratios to the C function, the floor and the best
# correct peer, per mode.
DOCUMENT_LINES = [
    "| str_to_date(Z) (fresh) | 300 | 600 | 280 | 0.50 | 1.07 | iso8601.parse_date | 450 | 0.67 |",
    "| ms_to_date (fresh) | 400 | – | 380 | – | 1.05 | EPOCH + timedelta(milliseconds=ts) | 170 "
    "| 2.35 |",
    "The common case of each module function costs 0.50 to 0.50 times what its C function costs; "
    "the calls off it (`str_to_date(refused)`, `ms_to_date(ts=)`, `truncate_to_day(subclass)`, "
    "`safe_float`, `safe_float(value=, decimals=)`) 1.25 to 1.25 times.",
    # CPython's table has no C function
    "| str_to_date(Z) (fresh) | 40.0 | 32.0 | 1.25 | ciso8601.parse_rfc3339 | 50.0 | 0.80 |",
    "| str_to_date(Z) (same) | – | – | – | ciso8601.parse_rfc3339 | 45.0 | – |",
    '| `str_to_date("…Z")` | 3.0 | 2.0 | PyPy_EnterRecursiveCall 1.0, '
    "PyPyUnicode_AsUTF8AndSize 1.0 |",
    # making records: interpreters side by side (one without counts left out), a missing figure
    # as a dash
    "| record | path | PyPy qirex | PyPy baseline | PyPy ratio |",
    "| Order | made and dropped | 400 | 1000 | 0.40 |",
    "| Order | made and handed to a Python callback | 900 | 1500 | 0.60 |",
    "| Candle | made and dropped | – | – | – |",
    "| new_order by keyword | 250 | 500 | 0.50 | 100 | 200 | 0.50 |",
    "| new_order by position | – | – | – | 60.0 | – | – |",
    "| new_candle by keyword | 8.0 | 4.0 | 2.00 | – | – | – |",
    # the two engines: a row per interpreter with figures and path, Rust against C++
    "| PyPy 7.3.11 | made and dropped | 500 | 510 | 1.02 | 12.5 | – |",
    "| PyPy 7.3.11 | made and handed to a Python callback | 2000 | 1900 | 0.95 | – | 30.0 |",
    # crossings per record, by path, the engine's calls beside qirex's
    "| `read(source)` | 0.001 | 0 | none |",
    "| `make_candles(callback)` | 2 | 1 | PyPyObject_CallOneArg 1, PyPy_EnterRecursiveCall 1 |",
    # record sources: a row per records and strategy, a missing figure as a dash; each target
    "| PyPy 7.3.11 | candles | every field | 40.0 | 300 | 100 |",
    "| PyPy 7.3.11 | orders | nothing | 45.5 | – | – |",
    "| PyPy 7.3.11 | candles, every field: source / python | 0.40 | 0.5 | yes |",
    "| PyPy 7.3.11 | orders, nothing: source / python | 0.45 | 0.4 | **no** |",
    # pickling: both of qirex against both of the dataclass, not the sum of the medians
    "| CPython 3.11.7 | `qirex.Candle` | 3000 | 900 | 3950 | 0.36 | 122.6 | 239 |",
    "| CPython 3.11.7 | frozen slotted dataclass | 6000 | 5000 | 11000 |  | 131.6 | 308 |",
    # the targets of making records, one without its figures
    "| CPython | `qirex_factory.new_order` by keyword against the frozen dataclass | 0.50 | 0.6 "
    "| yes |",
    "| PyPy | `qirex_factory.new_candle` by keyword against the `__slots__` class | 2.00 | 4.0 "
    "| yes |",
    "| CPython | an `Order` made from C through the C API against the `PyStructSequence`, "
    "instructions | – | 0.5 | not measured |",
    # the engines, apart by the most on any path
    "The Rust engine's figures lie within 5.0% of the C++ engine's on every interpreter and path "
    "measured.",
]


@pytest.mark.parametrize(
    "in_readme, line",
    [(True, line) for line in README_LINES] + [(False, line) for line in DOCUMENT_LINES],
)
def test_report_tables(tmp_path, in_readme, line):
    readme, document = run_report(tmp_path, write_inputs(tmp_path, load("report")))
    assert line in (readme if in_readme else document).splitlines()


def test_report_says_where_pure_python_wins_on_pypy(tmp_path):
    _, document = run_report(tmp_path, write_inputs(tmp_path, load("report")))
    lines = document.splitlines()
    ms = next(line for line in lines if line.startswith("- `ms_to_date`"))
    assert ms.startswith("- `ms_to_date`: JIT-compiled pure Python is faster on PyPy (")
    assert "`EPOCH + timedelta(milliseconds=ts)` 170 ns against qirex's 400 ns" in ms
    assert "because qirex has the core split the timestamp" in ms
    clock = next(line for line in lines if line.startswith("- `now_ms`"))
    assert clock.startswith(
        "- `now_ms`: JIT-compiled pure Python costs about as much, within a "
        "tenth (now_ms: `time.time_ns() // 10**6` 32.0 ns against qirex's "
        "33.0 ns), because"
    )
    parse = next(line for line in lines if line.startswith("- `str_to_date`"))
    assert parse.startswith("- `str_to_date`: no pure-Python way is faster on PyPy")


def test_report_refuses_a_readme_without_markers(tmp_path):
    readme = write_inputs(tmp_path, load("report"))
    readme.write_text("# no markers\n")
    run = subprocess.run(
        [
            sys.executable,
            str(BENCH / "report.py"),
            "--results",
            str(tmp_path / "results"),
            "--readme",
            str(readme),
            "--no-chart",
        ],
        capture_output=True,
        text=True,
    )
    assert run.returncode != 0 and "no <!-- speed:begin" in run.stderr
    assert readme.read_text() == "# no markers\n"
    assert not (tmp_path / "results" / "README.md").exists()


# A callgrind out file in small: names compressed to "(id)" after their first use, a call whose
# callee object is left out (the caller's own), and calls from objects that are not counted.
CALLGRIND_OUT = """\
version: 1
events: Ir
ob=(1) /venv/site-packages/qirex.pypy39.so
fl=(1) ???
fn=(1) str_to_date
cob=(2) /usr/lib/libpypy3.9-c.so
cfi=(1)
cfn=(2) PyPyUnicode_AsUTF8AndSize
calls=10 0x10
0x5 100
cob=(2)
cfn=(3) PyPy_EnterRecursiveCall
calls=10 0x20
0x6 100
cfn=(4) parse_rfc3339_words
calls=10 0x30
0x7 50
ob=(2)
fn=(2)
cob=(2)
cfn=(3)
calls=99 0x20
0x8 1
ob=(1)
fn=(5) fastcall_frame
cob=(2)
cfn=(2)
calls=5 0x10
0x9 10
"""


def test_crossings_count_calls_from_the_module_into_pypy(tmp_path, monkeypatch):
    monkeypatch.syspath_prepend(str(BENCH))
    crossings = load("crossings")
    out = tmp_path / "callgrind.out"
    out.write_text(CALLGRIND_OUT)
    total, by_callee = crossings.calls_into(str(out), "/qirex.", "libpypy")
    assert total == 25
    assert by_callee == {"PyPyUnicode_AsUTF8AndSize": 15, "PyPy_EnterRecursiveCall": 10}
