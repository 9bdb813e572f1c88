"""Faults of PyPy 7.3.11's C-API layer that end the process before any code of the extension runs,
shown with echo.c, an extension that is not qirex:

- first-crossing: a datetime first handed to any C extension from the deepest frames with the JIT
  off: "Fatal RPython error: AssertionError" in PyPy's own conversion of the argument or of its
  class (make_ref -> create_ref).
- class-call: a class made with PyType_FromSpec called from the deepest frames with the JIT off:
  PyPy reaches the class's tp_new through a C function of its own (tp_new_wrapper), and when its
  stack check fires while that function converts its arguments, the process aborts ("Fatal error
  in cpyext ... calling tp_new_wrapper") or the call raises SystemError('<StackOverflow object>').
- signal: a datetime made by the datetime C API's constructor while a signal handler raises every
  millisecond: PyPy fills the new datetime's C copy by running Python code (its tzinfo property),
  and a handler that raises there aborts the process ("Fatal error in cpyext, CPython
  compatibility layer, calling _PyDateTime_FromDateAndTimeAndFold").

    python tests/reliability/pypy_first_crossing/repro.py [CASE ...]    # builds echo.c with cc

It prints what happened to each case: on PyPy 7.3.11 each child process dies with SIGABRT or
SIGSEGV, or (class-call) reports the SystemError. The stack check of class-call fires inside
tp_new_wrapper only when the stack left falls in a band narrower than one Python frame, so its
window is made from 16 starting heights (deepest_frame.deepest_first). qirex's module functions take
every path without handing a datetime to C, and qirex sets up the datetime C API at import, so that
a datetime no longer makes the type's first crossing in its calls; calling one of its classes on
PyPy finds a __new__ of qirex's own in the class, which refuses with RecursionError there.
"""

import os
import subprocess
import sys
import sysconfig
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
# The folder of deepest_frame.py, which the children import.
HELPERS = os.path.normpath(os.path.join(HERE, os.pardir, os.pardir, "python"))

# The call under test made from the deepest depth from which Python code still runs, then from
# each depth upwards, WINDOW depths; what it raised besides RecursionError is printed.
DEEPEST = """
import sys
sys.path[:0] = [{directory!r}, {helpers!r}]
import deepest_frame
deepest_frame.jit_off()
from datetime import datetime
import echo

seen = set()
for answer in deepest_frame.deepest_first(WINDOW, CALL, heights=HEIGHTS):
    if answer[0] == "raised" and answer[1] != "RecursionError":
        seen.add(f"{{answer[1]}}({{answer[2]!r}})"[:60])
print("no abort", *seen)
"""

CHILDREN = {
    "first-crossing": "CALL = lambda: echo.echo(datetime(2024, 1, 1))\nWINDOW, HEIGHTS = 60, 1\n"
    + DEEPEST,
    "class-call": "CALL = lambda: echo.Plain()\nWINDOW, HEIGHTS = 900, 16\n" + DEEPEST,
    "signal": """
import signal, sys
sys.path.insert(0, {directory!r})
import echo

class Stop(Exception):
    pass

def handler(signum, frame):
    raise Stop

signal.signal(signal.SIGALRM, handler)
signal.setitimer(signal.ITIMER_REAL, 0.001, 0.001)
caught = 0
while caught < 500:
    try:  # twice, for a signal that lands in the inner except clause
        try:
            while True:
                echo.utc_datetime()
        except Stop:
            caught += 1
    except Stop:
        caught += 1
signal.setitimer(signal.ITIMER_REAL, 0)
print("no abort")
""",
}


def main(cases):
    if not hasattr(sys, "pypy_version_info"):
        print("PyPy only")
        return 0
    with tempfile.TemporaryDirectory() as directory:
        target = os.path.join(directory, "echo" + sysconfig.get_config_var("EXT_SUFFIX"))
        subprocess.run(
            [
                "cc",
                "-shared",
                "-fPIC",
                "-O2",
                "-I" + sysconfig.get_paths()["include"],
                os.path.join(HERE, "echo.c"),
                "-o",
                target,
            ],
            check=True,
        )
        for case in cases or CHILDREN:
            child = CHILDREN[case].format(directory=directory, helpers=HELPERS)
            done = subprocess.run(
                [sys.executable, "-c", child], capture_output=True, text=True, timeout=600
            )
            output = (done.stdout + done.stderr).strip()
            fatal = [line for line in output.splitlines() if line.startswith("Fatal")]
            print(f"{case}: exit status {done.returncode}: {(fatal or [output[-300:]])[0]}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
