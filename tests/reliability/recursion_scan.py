"""Calls every entry point of qirex at each depth of a window just below the interpreter's
recursion limit, and calls that re-enter qirex from inside its own argument conversion without
end. Every call must give its normal outcome or RecursionError, never a crash.

    python tests/reliability/recursion_scan.py [ROW ...]      # prints one line per row

Exits with status 1 when a row gave anything else; a crash ends the process (run it in a
subprocess, as test_recursion_depth.py does).
"""
import sys
import warnings
from datetime import datetime, timedelta, timezone, tzinfo

import qirex
from calls import CALLS, matches, outcome

UTC = timezone.utc
# Depths scanned: from BELOW under the first depth that the descent alone cannot pass (on PyPy
# the module refuses calls with RecursionError over the last few hundred frames, which the
# window must cross) to ABOVE over it.
BELOW = 720
ABOVE = 5


class ReentersIndex:
    def __index__(self):
        return qirex.ms_to_date(self)


class ReentersEq(tzinfo):
    def utcoffset(self, d):
        return timedelta(0)

    def __eq__(self, other):
        return qirex.date_to_str(datetime(2024, 1, 1, tzinfo=self)) == ""

    __hash__ = tzinfo.__hash__


class ReentersYear(datetime):
    @property
    def year(self):  # read on PyPy, where the module reads a subclass's fields as attributes
        qirex.date_to_str(self)
        return 2024


class ReentersComparison:
    def __index__(self):
        return qirex.RunMode.Live == self  # cleared inside: a bool comes back in the end


# Calls that never end by themselves: (name, call, outcomes allowed besides RecursionError)
REENTRY = [
    ("re-entry through __index__", lambda: qirex.ms_to_date(ReentersIndex()), None),
    ("re-entry through tzinfo __eq__",
     lambda: qirex.date_to_str(datetime(2024, 1, 1, tzinfo=ReentersEq())), None),
    ("re-entry through a datetime field",
     lambda: qirex.date_to_str(ReentersYear(2024, 1, 1, tzinfo=UTC)), "2024-01-01T00:00:00+00:00"),
    ("re-entry through an enumeration comparison",
     lambda: qirex.RunMode.Live == ReentersComparison(), "any"),
]


def descend(n, call):
    if n:
        return descend(n - 1, call)
    return outcome(call)


def first_failing_depth():
    """The smallest depth at which descend itself runs out of stack."""
    low, high = 0, 1
    while True:
        try:
            descend(high, lambda: None)
        except RecursionError:
            break
        low, high = high, high * 2
    while high - low > 1:
        middle = (low + high) // 2
        try:
            descend(middle, lambda: None)
            low = middle
        except RecursionError:
            high = middle
    return high


def acceptable(row_expected, result, reentry):
    if result[0] == "raised" and result[1] == "RecursionError":
        return True
    if reentry:
        return row_expected == "any" or (row_expected is not None and result == ("ok", row_expected))
    return matches(row_expected, result)


def scan(name, call, expected, reentry):
    """Outcomes that are not acceptable, as (depth, outcome), and how many calls ended in
    RecursionError and how many in their normal outcome."""
    # First at the top of the stack. This is also where the call's argument classes first cross
    # into C: PyPy 7.3.11 aborts the process when a class crosses into any C extension for the
    # first time near the end of its stack (in its own argument conversion, before the
    # extension's code runs; a bare extension shows it too), a platform fault outside our reach.
    bad = []
    counts = {"recursion": 0, "normal": 0, "unreached": 0}
    result = outcome(call)
    if not acceptable(expected, result, reentry):
        bad.append((0, result))
    limit = first_failing_depth()  # again for every row: PyPy's JIT changes the frame sizes
    for depth in range(max(0, limit - BELOW), limit + ABOVE):
        try:
            result = descend(depth, call)
        except RecursionError:
            counts["unreached"] += 1  # the descent itself did not reach the call
            continue
        except TypeError as exc:  # PyPy, at the limit, inside the harness's own except clause
            if "couldn't record exception context" not in str(exc):
                raise
            counts["unreached"] += 1
            continue
        if not acceptable(expected, result, reentry):
            bad.append((depth, result))
        elif result[:2] == ("raised", "RecursionError"):
            counts["recursion"] += 1
        else:
            counts["normal"] += 1
    return bad, counts


def rows():
    yield from ((name, call, expected, False) for name, call, expected in CALLS)
    yield from ((name, call, expected, True) for name, call, expected in REENTRY)


def main(names):
    if "pypyjit" in sys.builtin_module_names:
        import pypyjit  # PyPy: without the JIT every frame has one size, and the limit holds still

        pypyjit.set_param("off")
    warnings.simplefilter("ignore")  # leap-second warnings, a bool from __index__
    failed = False
    for name, call, expected, reentry in rows():
        if names and name not in names:
            continue
        bad, counts = scan(name, call, expected, reentry)
        # The window must reach the depths the descent itself cannot pass, and (but for endless
        # re-entry) start where the call still gives its normal outcome, or it showed nothing.
        blind = counts["unreached"] == 0 or (not reentry and counts["normal"] == 0)
        verdict = "ok" if not bad and not blind else f"FAILED {bad[:5]}"
        print(f"{name}: {verdict} ({counts['normal']} normal, {counts['recursion']} "
              f"RecursionError, {counts['unreached']} beyond the limit)", flush=True)
        failed |= verdict != "ok"
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
