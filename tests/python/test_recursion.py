"""Calls that re-enter the module without end, from inside its own argument conversion, end in
RecursionError on both interpreters, never in a crash. Each runs in a subprocess: a crash would
end the process."""
import subprocess
import sys
import textwrap

import pytest

PRELUDE = """
import qirex
from datetime import datetime, timedelta, timezone, tzinfo
d = datetime(2024, 3, 5, 14, 30, tzinfo=timezone.utc)
"""

# One call of each date-time and clock function, on a common argument.
COMMON_CALLS = """\
qirex.str_to_date("2024-03-05T14:30:00Z")
qirex.date_to_str(d)
qirex.ms_to_date(1_700_000_000_000)
qirex.truncate_to_day(d)
qirex.now_date()
qirex.now_ms()
"""

REENTRY = {
    "__index__": """
        class I:
            __index__ = lambda self: qirex.ms_to_date(self)
        qirex.ms_to_date(I())
    """,
    "tzinfo __eq__": """
        class Z(tzinfo):
            def utcoffset(self, d):
                return timedelta(0)
            def __eq__(self, other):
                return qirex.date_to_str(datetime(2024, 1, 1, tzinfo=self)) == ""
            __hash__ = tzinfo.__hash__
        qirex.truncate_to_day(datetime(2024, 1, 1, tzinfo=Z()))
    """,
    "keyword __index__": """
        class I:
            __index__ = lambda self: qirex.ms_to_date(ts=self)
        qirex.ms_to_date(ts=I())
    """,
    # Not re-entry: the common case of every function at each depth down to the limit, where an
    # exception met inside a call must not be fetched.
    "common cases at every depth": "def down():\n" + textwrap.indent(COMMON_CALLS, "    ")
    + "    down()\ndown()\n",
}


@pytest.mark.parametrize("code", REENTRY.values(), ids=list(REENTRY))
def test_endless_reentry_ends_in_recursion_error(code):
    script = PRELUDE + textwrap.dedent(code)
    wrapped = (f"try:\n{textwrap.indent(script, '    ')}\nexcept RecursionError as e:\n"
               "    print('RecursionError', e)\n")
    done = subprocess.run([sys.executable, "-c", wrapped], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.startswith("RecursionError maximum recursion depth exceeded")


def test_calls_leave_no_depth_behind():
    """Each call ends the recursion check it began: many calls at a shallow depth under a low
    limit never add up to a RecursionError."""
    script = (PRELUDE + "import sys\nsys.setrecursionlimit(100)\nfor _ in range(20_000):\n"
              + textwrap.indent(COMMON_CALLS + "repr(qirex.OrderStatus.Filled)\n", "    ")
              + 'print("done")\n')
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout == "done\n"


# Calls made straight from the deepest frames, deepest first, with PyPy's JIT off: on PyPy 7.3.11,
# before the module's functions ran as Python there, date_to_str(d) and truncate_to_day(d), their
# argument the first datetime to meet C, ended the process in cpyext's conversion of their
# arguments. Every call must end in its result or an exception (RecursionError, or on CPython the
# PanicException of a datetime C API that cannot be imported there), never in a crash.
DEEPEST = """
import sys
try:
    import pypyjit
    pypyjit.set_param("off")
except ImportError:
    pass
{prelude}
def descend(n, probe):
    if n:
        return descend(n - 1, probe)
    return None if probe else {call}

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
outcomes = set()
for depth in range(high, high - 60, -1):
    try:
        descend(depth, False)
        outcomes.add("normal")
    except BaseException as exc:
        outcomes.add(type(exc).__name__)
print(sorted(outcomes))
"""


@pytest.mark.parametrize("call", ["qirex.now_ms()", "qirex.now_date()", "qirex.date_to_str(d)",
                                  "qirex.truncate_to_day(d)", "qirex.str_to_date('2024-01-01T00:00:00Z')",
                                  "qirex.ms_to_date(0)"])
def test_calls_from_the_deepest_frames_end_in_a_result_or_an_exception(call):
    script = DEEPEST.format(prelude=PRELUDE, call=call)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    assert "'normal'" in done.stdout  # the window reached the depths where the call is made
