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


def our_errors(xml_path):
    """(kind, first frames) of each error with one of our objects on its stack."""
    found = []
    for error in ET.parse(xml_path).getroot().iter("error"):
        if (error.findtext("kind") or "").startswith("Leak_"):
            continue  # blocks alive at exit: class objects live for the process by design
        frames = [(f.findtext("obj") or "", f.findtext("fn") or "?") for f in error.iter("frame")]
        if any(os.path.basename(obj).startswith(OURS) for obj, _ in frames):
            found.append((error.findtext("kind"), frames[:8]))
    return found


def main(pytest_args):
    with tempfile.TemporaryDirectory() as tmp:
        xml_path = os.path.join(tmp, "memcheck.xml")
        command = [
            "valgrind",
            "--tool=memcheck",
            "--xml=yes",
            f"--xml-file={xml_path}",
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
        errors = our_errors(xml_path)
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
