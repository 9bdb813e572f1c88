"""Calls every entry point of qirex at each depth of a window just below the interpreter's
recursion limit, and calls that re-enter qirex from inside its own argument conversion without
end. Every call must give its normal outcome or RecursionError, never a crash.

    python tests/reliability/recursion_scan.py [--jit on|off] [ROW ...]   # one line per row

Each row of calls.py is called through its lambda; the "direct" rows call each module function
from the deepest frame itself, with no frame of the harness between, on its common path and on
a path its C function takes (on PyPy the two differ: see src/pypy/functions.py). On PyPy
the JIT is off by default (every frame then has one size, and the limit holds still); `--jit on`
scans the direct rows with it on.

With the JIT on, PyPy 7.3.11 at times reports a RecursionError raised in C as a SystemError (see
LOST): the scan counts those apart, when a C function of no code of qirex's shows the same.

Exits with status 1 when a row gave anything else; a crash ends the process (run it in a
subprocess).
"""

import argparse
import os
import sys
import warnings
from datetime import datetime, timedelta, timezone

import _qirex_testing
import qirex
from calls import CALLS, PANIC, Index, T, matches

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "python"))
from deepest_frame import (  # found through the path above
    UNREACHED,
    ReentersComparison,
    ReentersEq,
    ReentersIndex,
    ReentersYear,
    at_depth,
    deepest_call,
    first_failing_depth,
    jit_off,
)

UTC = timezone.utc
# Depths scanned: from BELOW under the first depth that the descent alone cannot pass (on PyPy
# the module refuses calls with RecursionError over the last few hundred frames, which the
# window must cross) to ABOVE over it. With PyPy's JIT on, frames are smaller and a call into C
# is refused over many thousand frames above that depth: the window then also spans BELOW around
# the deepest depth at which the call still gives its normal outcome, and every FAR_STEP-th depth
# between the two.
BELOW = 720
ABOVE = 5
FAR_STEP = 97


# Calls that never end by themselves: (name, call, outcomes allowed besides RecursionError)
REENTRY = [
    ("re-entry through __index__", lambda: qirex.ms_to_date(ReentersIndex()), None),
    (
        "re-entry through tzinfo __eq__",
        lambda: qirex.date_to_str(datetime(2024, 1, 1, tzinfo=ReentersEq())),
        None,
    ),
    (
        "re-entry through a datetime field",
        lambda: qirex.date_to_str(ReentersYear(2024, 1, 1, tzinfo=UTC)),
        "2024-01-01T00:00:00+00:00",
    ),
    (
        "re-entry through an enumeration comparison",
        lambda: qirex.RunMode.Live == ReentersComparison(),
        "any",
    ),
]


# Module functions called straight from the deepest frame: (name, function, args, kwargs,
# expected). Each function on its common path, then on a path of its C function.
DIRECT = [
    ("str_to_date", "str_to_date", ("2024-03-05T14:30:00+08:00",), {}, None),
    ("str_to_date refused", "str_to_date", ("2024-03-05",), {}, RuntimeError),
    ("date_to_str", "date_to_str", (T,), {}, None),
    ("date_to_str naive", "date_to_str", (datetime(2024, 1, 1),), {}, TypeError),
    ("truncate_to_day", "truncate_to_day", (T,), {}, None),
    (
        "truncate_to_day year 9999",
        "truncate_to_day",
        (datetime(9999, 1, 1, tzinfo=UTC),),
        {},
        RuntimeError,
    ),
    ("ms_to_date", "ms_to_date", (1_700_000_000_123,), {}, None),
    ("ms_to_date by keyword", "ms_to_date", (), {"ts": 0}, None),
    ("now_date", "now_date", (), {}, None),
    ("now_date argument", "now_date", (1,), {}, TypeError),
    ("now_ms", "now_ms", (), {}, None),
    ("now_ms argument", "now_ms", (1,), {}, TypeError),
    ("safe_float", "safe_float", (1.5, 2), {}, PANIC),
    # Paths whose steps on PyPy call the module's C helpers (src/pypy/functions.cpp): the zone
    # check, the conversion of an __index__ object, the binding of keywords, a leap second's
    # fields and warning.
    (
        "date_to_str zero offset",
        "date_to_str",
        (datetime(2024, 1, 1, tzinfo=timezone(timedelta(0))),),
        {},
        None,
    ),
    ("ms_to_date __index__", "ms_to_date", (Index(86_400_000),), {}, None),
    ("truncate_to_day by keyword", "truncate_to_day", (), {"date": T}, None),
    ("str_to_date leap second", "str_to_date", ("2016-12-31T23:59:60Z",), {}, None),
]


# PyPy 7.3.11 with the JIT on, at some depths near the end of the stack and only for a while:
# a C function that returns NULL with RecursionError set raises this instead, whatever the
# function (_qirex_testing.raise_recursion_error, which does nothing else, shows it too). Such an
# outcome counts as PyPy's when that function, called from the same depth at once, gives it too.
LOST = ("raised", "SystemError", "Function returned a NULL result without setting an exception")


def depths(limit, far, call):
    """The depths of the window under `limit`, the first that the descent alone cannot pass."""
    near = range(max(0, limit - BELOW), limit + ABOVE)
    if not far:
        return near
    function, args, kwargs = call
    deepest = deepest_call(function, *args, below=limit, **kwargs)
    around = range(max(0, deepest - BELOW // 2), min(deepest + BELOW // 2, near.start))
    between = range(around.stop, near.start, FAR_STEP)
    return sorted({*around, *between, *near})


def acceptable(row_expected, result, reentry):
    if result[0] == "raised" and result[1] == "RecursionError":
        return True
    if reentry:
        return row_expected == "any" or (
            row_expected is not None and result == ("ok", row_expected)
        )
    return matches(row_expected, result)


def scan(call, expected, reentry, far=False):
    """Outcomes that are not acceptable, as (depth, outcome), and how many calls ended in
    RecursionError, how many in their normal outcome and how many the descent did not reach.
    `call` is (function, args, kwargs), made from the deepest frame itself; `far` widens the
    window (depths())."""
    # First at the top of the stack. This is also where the call's argument classes first cross
    # into C: PyPy 7.3.11 aborts the process when a class crosses into any C extension for the
    # first time near the end of its stack (in its own argument conversion, before the
    # extension's code runs; a bare extension shows it too), a platform fault outside our reach.
    function, args, kwargs = call
    bad = []
    counts = {"recursion": 0, "normal": 0, "unreached": 0, "lost by PyPy": 0}
    result = at_depth(0, function, *args, **kwargs)
    if not acceptable(expected, result, reentry):
        bad.append((0, result))
    limit = first_failing_depth()  # again for every row: PyPy's JIT changes the frame sizes
    for depth in depths(limit, far, call):
        result = at_depth(depth, function, *args, **kwargs)
        if result is UNREACHED:
            counts["unreached"] += 1
        elif result == LOST and at_depth(depth, _qirex_testing.raise_recursion_error) == LOST:
            counts["lost by PyPy"] += 1
        elif not acceptable(expected, result, reentry):
            bad.append((depth, result))
        elif result[:2] == ("raised", "RecursionError"):
            counts["recursion"] += 1
        else:
            counts["normal"] += 1
    return bad, counts


def rows():
    """(name, (function, args, kwargs), expected, re-entry, direct)"""
    yield from ((name, (call, (), {}), expected, False, False) for name, call, expected in CALLS)
    yield from ((name, (call, (), {}), expected, True, False) for name, call, expected in REENTRY)
    for name, function, args, kwargs, expected in DIRECT:
        yield f"direct {name}", (getattr(qirex, function), args, kwargs), expected, False, True


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--jit", choices=("on", "off"), default="off", help="PyPy's JIT")
    parser.add_argument("names", nargs="*", help="the rows to scan (all by default)")
    arguments = parser.parse_args(argv)
    jit = arguments.jit == "on"
    if not jit:
        jit_off()
    warnings.simplefilter("ignore")  # leap-second warnings, a bool from __index__
    failed = False
    for name, call, expected, reentry, direct in rows():
        if arguments.names and name not in arguments.names:
            continue
        if jit and not arguments.names and not direct:
            continue  # with the JIT on, the direct rows
        bad, counts = scan(call, expected, reentry, far=jit)
        # The window must reach the depths the descent itself cannot pass, and (but for endless
        # re-entry) start where the call still gives its normal outcome, or it showed nothing.
        blind = counts["unreached"] == 0 or (not reentry and counts["normal"] == 0)
        verdict = "ok" if not bad and not blind else f"FAILED {bad[:5]}"
        lost = f", {counts['lost by PyPy']} RecursionError lost by PyPy" * bool(
            counts["lost by PyPy"]
        )
        print(
            f"{name}: {verdict} ({counts['normal']} normal, {counts['recursion']} "
            f"RecursionError, {counts['unreached']} beyond the limit{lost})",
            flush=True,
        )
        failed |= verdict != "ok"
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
