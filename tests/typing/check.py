"""Checks the type information of qirex and qirex_factory as installed in this interpreter's
environment.

    python tests/typing/check.py [--python-version X.Y ...] [--stubtest-only]

1. mypy.stubtest compares the stubs with the module as this interpreter imports it.
2. mypy --strict and pyright (strict) find nothing in typed_example.py, for each Python version
   given (3.9 and 3.11 when none is).
3. In misuse.py both find exactly the marked lines (see its docstring), nothing else.
Run in a venv that holds qirex, mypy and (unless --stubtest-only) pyright: the CPython venv for
both versions (make type-test), or each interpreter of make matrix for its own version.
"""

import argparse
import importlib.metadata
import json
import os
import pathlib
import platform
import re
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
EXAMPLE = HERE / "typed_example.py"
MISUSE = HERE / "misuse.py"
VERSIONS = ("3.9", "3.11")
# One cache per mypy release: the interpreters of make matrix pin different ones, and a release
# throws away the cache of another.
CACHE = ROOT / "build" / "mypy-cache" / importlib.metadata.version("mypy")
# PyPy lacks two things that mypy.stubtest takes from CPython, and stubtest_pypy.py runs it
# without them. Nothing else is passed over there: the classes and the makers are Python on PyPy,
# and its own kind of built-ins stand for the module's functions, so stubtest reads every
# signature.
STUBTEST = ("-m", "mypy.stubtest")
if platform.python_implementation() == "PyPy":
    STUBTEST = (str(HERE / "stubtest_pypy.py"),)
# pyright-python would otherwise ask PyPI for a newer release on every run.
ENV = {**os.environ, "PYRIGHT_PYTHON_IGNORE_WARNINGS": "1"}


def run(*command):
    return subprocess.run(command, capture_output=True, text=True, env=ENV, cwd=HERE)


def mypy_errors(path, version):
    """Lines of path that mypy --strict reports errors on, and its whole output."""
    out = run(
        sys.executable,
        "-m",
        "mypy",
        "--strict",
        "--python-version",
        version,
        "--cache-dir",
        str(CACHE),
        "--no-error-summary",
        path.name,
    )
    lines = {
        int(m.group(1))
        for m in re.finditer(rf"^{re.escape(path.name)}:(\d+): error:", out.stdout, re.M)
    }
    if out.returncode not in (0, 1) or (out.returncode == 1) != bool(lines):
        sys.exit(f"mypy failed to run:\n{out.stdout}{out.stderr}")
    return lines, out.stdout


def pyright_errors(path, version):
    """Lines of path that pyright (strict through the file's comment) reports errors on."""
    out = run(
        sys.executable,
        "-m",
        "pyright",
        "--outputjson",
        "--pythonversion",
        version,
        "--pythonpath",
        sys.executable,
        str(path),
    )
    try:
        report = json.loads(out.stdout)
    except json.JSONDecodeError:
        sys.exit(f"pyright failed to run:\n{out.stdout}{out.stderr}")
    if report["summary"]["filesAnalyzed"] != 1:
        sys.exit(f"pyright analysed no file:\n{out.stdout}")
    errors = [d for d in report["generalDiagnostics"] if d["severity"] == "error"]
    text = "".join(f"{path}:{d['range']['start']['line'] + 1}: {d['message']}\n" for d in errors)
    return {d["range"]["start"]["line"] + 1 for d in errors}, text


def marked_lines(path, checker):
    marks = {}
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        m = re.search(r"# error(?::\s*(\S+))?\s*$", line)
        if m:
            marks[number] = m.group(1)
    return {n for n, only in marks.items() if only in (None, checker)}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    what = parser.add_mutually_exclusive_group()
    what.add_argument(
        "--python-version",
        action="append",
        dest="versions",
        metavar="X.Y",
        help="check the typed example and the misuse for this version (repeatable)",
    )
    what.add_argument(
        "--stubtest-only", action="store_true", help="only compare the stubs with the module"
    )
    args = parser.parse_args()
    versions = () if args.stubtest_only else args.versions or VERSIONS
    failures = []
    out = run(sys.executable, *STUBTEST, "qirex", "qirex_factory", "--mypy-config-file", os.devnull)
    print(f"stubtest: {'clean' if out.returncode == 0 else 'FAILED'}")
    if out.returncode != 0:
        failures.append(f"stubtest:\n{out.stdout}{out.stderr}")

    for checker, errors_of in (("mypy", mypy_errors), ("pyright", pyright_errors)):
        for version in versions:
            found, text = errors_of(EXAMPLE, version)
            print(f"{checker} {version} {EXAMPLE.name}: {len(found)} error lines")
            if found:
                failures.append(f"{checker} {version} on {EXAMPLE.name}:\n{text}")
            found, text = errors_of(MISUSE, version)
            expected = marked_lines(MISUSE, checker)
            missed, extra = sorted(expected - found), sorted(found - expected)
            print(
                f"{checker} {version} {MISUSE.name}: {len(found & expected)} of "
                f"{len(expected)} misuses flagged, {len(extra)} unexpected"
            )
            if missed or extra:
                failures.append(
                    f"{checker} {version} on {MISUSE.name}: not flagged {missed}, "
                    f"flagged but unmarked {extra}\n{text}"
                )
    if failures:
        sys.exit("\n".join(failures))


if __name__ == "__main__":
    main()
