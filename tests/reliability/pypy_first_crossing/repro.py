"""PyPy 7.3.11 aborts the process when a datetime is first handed to any C extension from the
deepest frames with the JIT off: "Fatal RPython error: AssertionError" in its own argument
conversion (tuple_from_args_w -> make_ref -> create_ref -> BaseCpyTypedescr_allocate), before the
extension's code runs. echo.c is an extension that is not qirex and does nothing.

    python tests/reliability/pypy_first_crossing/repro.py    # builds echo.c with cc, then runs

It prints what happened: on PyPy 7.3.11 the child process dies with SIGABRT. qirex's functions take
their common path on PyPy without crossing into C at all, and qirex sets up the datetime C API at
import, so that a datetime argument no longer makes the type's first crossing there.
"""
import os
import subprocess
import sys
import sysconfig
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

CHILD = """
import sys
import pypyjit
pypyjit.set_param("off")
sys.path.insert(0, {directory!r})
from datetime import datetime
import echo

def descend(n, probe):
    if n:
        return descend(n - 1, probe)
    return None if probe else echo.echo(datetime(2024, 1, 1))

low, high = 0, 1
while True:
    try:
        descend(high, True)
    except RecursionError:
        break
    low, high = high, high * 2
while high - low > 1:
    middle = (low + high) // 2
    try:
        descend(middle, True)
        low = middle
    except RecursionError:
        high = middle
for depth in range(high, high - 60, -1):  # deepest first: the first datetime to meet C is there
    try:
        descend(depth, False)
    except RecursionError:
        pass
print("no abort")
"""


def main():
    if not hasattr(sys, "pypy_version_info"):
        print("PyPy only")
        return 0
    with tempfile.TemporaryDirectory() as directory:
        target = os.path.join(directory, "echo" + sysconfig.get_config_var("EXT_SUFFIX"))
        subprocess.run(["cc", "-shared", "-fPIC", "-O2", "-I" + sysconfig.get_paths()["include"],
                        os.path.join(HERE, "echo.c"), "-o", target], check=True)
        done = subprocess.run([sys.executable, "-c", CHILD.format(directory=directory)],
                              capture_output=True, text=True)
    print(f"exit status {done.returncode}: {(done.stdout + done.stderr).strip()[-400:]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
