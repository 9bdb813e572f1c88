"""Calls that re-enter the module without end, from inside its own argument conversion, end in
RecursionError on both interpreters, never in a crash. Each runs in a subprocess: a crash would
end the process."""

import subprocess
import sys
import textwrap

import pytest

import deepest_frame

PRELUDE = f"""
import sys
sys.path.insert(0, {deepest_frame.FOLDER!r})
import qirex
from datetime import datetime, timezone
from deepest_frame import ReentersEq, ReentersIndex, ReentersIndexByKeyword, deepest_first, jit_off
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
    "__index__": "qirex.ms_to_date(ReentersIndex())",
    "tzinfo __eq__": "qirex.truncate_to_day(datetime(2024, 1, 1, tzinfo=ReentersEq()))",
    "keyword __index__": "qirex.ms_to_date(ts=ReentersIndexByKeyword())",
    # Not re-entry: the common case of every function at each depth down to the limit, where an
    # exception met inside a call must not be fetched.
    "common cases at every depth": "def down():\n"
    + textwrap.indent(COMMON_CALLS, "    ")
    + "    down()\ndown()\n",
}


@pytest.mark.parametrize("code", REENTRY.values(), ids=list(REENTRY))
def test_endless_reentry_ends_in_recursion_error(code):
    script = PRELUDE + textwrap.dedent(code)
    wrapped = (
        f"try:\n{textwrap.indent(script, '    ')}\nexcept RecursionError as e:\n"
        "    print('RecursionError', e)\n"
    )
    done = subprocess.run(
        [sys.executable, "-c", wrapped], capture_output=True, text=True, timeout=120
    )
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.startswith("RecursionError maximum recursion depth exceeded")


def test_calls_leave_no_depth_behind():
    """Each call ends the recursion check it began: many calls at a shallow depth under a low
    limit never add up to a RecursionError."""
    script = (
        PRELUDE
        + "import sys\nsys.setrecursionlimit(100)\nfor _ in range(20_000):\n"
        + textwrap.indent(COMMON_CALLS + "repr(qirex.OrderStatus.Filled)\n", "    ")
        + 'print("done")\n'
    )
    done = subprocess.run(
        [sys.executable, "-c", script], capture_output=True, text=True, timeout=120
    )
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout == "done\n"


# Calls made straight from the deepest frames, deepest first, with PyPy's JIT off: on PyPy 7.3.11,
# before the module's functions ran as Python there, date_to_str(d) and truncate_to_day(d), their
# argument the first datetime to meet C, ended the process in cpyext's conversion of their
# arguments. Every call must end in its result or an exception (RecursionError, or on CPython the
# PanicException of a datetime C API that cannot be imported there), never in a crash. The window
# is made from 8 starting heights, for a fault that needs the stack left in a band narrower than a
# frame.
DEEPEST = """{prelude}
jit_off()
answers = deepest_first(60, lambda: {call}, heights=8)
print(sorted({{answer[1] if answer[0] == "raised" else answer[0] for answer in answers}}))
"""


@pytest.mark.parametrize(
    "call",
    [
        "qirex.now_ms()",
        "qirex.now_date()",
        "qirex.date_to_str(d)",
        "qirex.truncate_to_day(d)",
        "qirex.str_to_date('2024-01-01T00:00:00Z')",
        "qirex.ms_to_date(0)",
    ],
)
def test_calls_from_the_deepest_frames_end_in_a_result_or_an_exception(call):
    script = DEEPEST.format(prelude=PRELUDE, call=call)
    done = subprocess.run(
        [sys.executable, "-c", script], capture_output=True, text=True, timeout=120
    )
    assert done.returncode == 0, done.stderr[-2000:]
    assert "'ok'" in done.stdout  # the window reached the depths where the call is made
