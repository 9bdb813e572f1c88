"""Runs the pytest suite under valgrind's memcheck with CPython and fails on any error whose
stack passes through qirex, qirex_factory or _qirex_testing (errors of the interpreter itself are
not ours).
Memory still allocated at exit is not an error here: refleak_check.py looks for leaks.

    .venv-cpython/bin/python tests/reliability/valgrind_check.py [PYTEST ARGS...]

PYTHONMALLOC=malloc takes objects out of CPython's pools, so that memcheck sees each of them.
"""

import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

OURS = ("qirex", "_native", "_qirex_testing")  # _native: qirex_factory's extension


def errors_of(xml_path):
    """Each complete <error> of one process's report. A process that was killed (a test's child
    process that ends by a signal) leaves its report unfinished: the errors before its end count."""
    try:
        for _, element in ET.iterparse(xml_path):
            if element.tag == "error":
                yield element
    except ET.ParseError:
        return


def our_errors(folder):
    """(kind, first frames) of each error with one of our objects on its stack, in the reports of
    every process: the suite's, and each child that a test forks without exec (multiprocessing's
    fork), which memcheck follows, and which writes a report of its own (%p)."""
    found = []
    for name in sorted(os.listdir(folder)):
        for error in errors_of(os.path.join(folder, name)):
            if (error.findtext("kind") or "").startswith("Leak_"):
                continue  # blocks alive at exit: class objects live for the process by design
            frames = [
                (f.findtext("obj") or "", f.findtext("fn") or "?") for f in error.iter("frame")
            ]
            if any(os.path.basename(obj).startswith(OURS) for obj, _ in frames):
                found.append((error.findtext("kind"), frames[:8]))
    return found


def main(pytest_args):
    with tempfile.TemporaryDirectory() as tmp:
        command = [
            "valgrind",
            "--tool=memcheck",
            "--xml=yes",
            # One report per process: a child forked without exec would write into its parent's
            # otherwise, and the report would not parse.
            f"--xml-file={os.path.join(tmp, 'memcheck.%p.xml')}",
            "--leak-check=no",
            "--track-origins=no",
            sys.executable,
            "-m",
            "pytest",
            "-q",
            "-p",
            "no:cacheprovider",
            *(pytest_args or ["tests/python"]),
        ]
        env = dict(os.environ, PYTHONMALLOC="malloc")
        done = subprocess.run(command, env=env)
        errors = our_errors(tmp)
    for kind, frames in errors:
        print(f"memcheck: {kind}")
        for obj, fn in frames:
            print(f"    {fn}  ({os.path.basename(obj)})")
    print(
        f"valgrind memcheck: {len(errors)} errors in our code; pytest exit status {done.returncode}"
    )
    return 1 if errors or done.returncode != 0 else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
