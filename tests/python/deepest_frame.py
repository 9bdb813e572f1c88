"""Calls made from the deepest frames of the stack, where the interpreter is about to refuse the
next frame, and classes whose conversion by a qirex function calls that function again without end.

Used by test_recursion.py (in child processes), tests/reliability/recursion_scan.py (in its own
process) and tests/reliability/pypy_first_crossing/repro.py (in child processes that must not load
qirex: nothing here imports it before a re-entering class calls it). The scripts add this folder
to sys.path, and hand it to their children (FOLDER).

Depths are counted from the frame that asks: at_depth(0, f) calls f from a frame just below it.
"""

import os
import sys
from datetime import datetime, timedelta, tzinfo

FOLDER = os.path.dirname(os.path.abspath(__file__))
# at_depth's answer when the descent ran out of stack before it made the call.
UNREACHED = ("unreached",)


def jit_off():
    """Turns PyPy's JIT off: every frame then has one size, and the depth at which the stack runs
    out holds still. Elsewhere it does nothing."""
    if "pypyjit" in sys.builtin_module_names:
        import pypyjit

        pypyjit.set_param("off")


def _descend(depth, function, args, kwargs):
    if depth:
        return _descend(depth - 1, function, args, kwargs)
    try:
        return ("ok", function(*args, **kwargs))
    except BaseException as exc:  # PanicException derives from BaseException
        return ("raised", type(exc).__name__, str(exc))


def at_depth(depth, function, *args, **kwargs):
    """What function(*args, **kwargs) gave, called from `depth` frames down by that frame itself,
    with no other frame between: ("ok", its result), ("raised", its exception's class name, text),
    or UNREACHED when the descent itself ran out of stack first."""
    try:
        return _descend(depth, function, args, kwargs)
    except RecursionError:
        return UNREACHED
    except TypeError as exc:  # PyPy, at the limit, inside _descend's except clause
        if "couldn't record exception context" not in str(exc):
            raise
        return UNREACHED


def _normal(answer):
    return answer is not UNREACHED and answer[:2] != ("raised", "RecursionError")


def _deepest(reached, below):
    """The deepest depth at which reached(depth) holds, by bisection under `below`, or where
    doubling the depth first finds it failing. Precondition: it holds at depth 0."""
    low, high = 0, below
    if high is None:
        high = 1
        while reached(high):
            low, high = high, high * 2
    while high - low > 1:
        middle = (low + high) // 2
        if reached(middle):
            low = middle
        else:
            high = middle
    return low


def deepest_call(function, *args, below=None, **kwargs):
    """The deepest depth from which function(*args, **kwargs) is made and does not end in
    RecursionError: under `below`, or searched upwards from the asking frame."""
    found = _deepest(lambda depth: _normal(at_depth(depth, function, *args, **kwargs)), below)
    return found + 3  # this frame's, _deepest's and the lambda's, which the asking frame's lack


def _probe(depth):
    if depth:
        _probe(depth - 1)


def _descent_passes(depth):
    try:
        _probe(depth)
    except RecursionError:
        return False
    return True


def first_failing_depth():
    """The smallest depth that the descent alone cannot pass, counted as at_depth counts it. The
    probe descends through a function of its own: had PyPy's JIT traced _descend with nothing at
    its end, each call through it after would be several times slower (8 times, for a row of the
    recursion scan with the JIT on)."""
    # One past the deepest, and the 2 frames of the search: with PyPy's JIT off that is the first
    # depth at_depth does not reach; on CPython, one past it.
    return _deepest(_descent_passes, None) + 3


def deepest_first(window, function, *args, heights=1, **kwargs):
    """at_depth's answers for the call made from each of `window` depths, from the first that the
    descent alone cannot pass upwards: deepest first, so that the call's arguments first cross
    into C from the deepest frame that still runs Python. With `heights` over 1, the window is
    made again from as many starting heights, each lower than the last by a call through eval(),
    which takes C stack of other than a whole number of Python frames: a fault that needs the
    stack left to fall in a band narrower than one frame then shows at one of them (PyPy's
    tp_new_wrapper abort in pypy_first_crossing/repro.py shows at none of the depths of one
    height)."""
    return _from_height(heights - 1, window, function, args, kwargs)


def _from_height(height, window, function, args, kwargs):
    answers = []
    if height:
        answers = eval("_from_height(height - 1, window, function, args, kwargs)")
    top = first_failing_depth()
    for depth in range(top, top - window, -1):  # a loop, not a comprehension: no frame between
        answers.append(at_depth(depth, function, *args, **kwargs))
    return answers


# Classes whose conversion re-enters qirex without end. Each imports qirex when it first calls it.


class ReentersIndex:
    """An integer whose conversion hands itself to ms_to_date."""

    def __index__(self):
        import qirex

        return qirex.ms_to_date(self)


class ReentersIndexByKeyword:
    """An integer whose conversion hands itself to ms_to_date by keyword."""

    def __index__(self):
        import qirex

        return qirex.ms_to_date(ts=self)


class ReentersEq(tzinfo):
    """A zone of offset 0 whose comparison hands a datetime in itself to date_to_str."""

    def utcoffset(self, d):
        return timedelta(0)

    def __eq__(self, other):
        import qirex

        return qirex.date_to_str(datetime(2024, 1, 1, tzinfo=self)) == ""

    __hash__ = tzinfo.__hash__


class ReentersYear(datetime):
    """A datetime whose year, read on PyPy (where the module reads a subclass's fields as
    attributes), hands the datetime to date_to_str."""

    @property
    def year(self):
        import qirex

        qirex.date_to_str(self)
        return 2024


class ReentersComparison:
    """An integer whose conversion compares an enumeration member with it: the comparison clears
    what is raised inside, and a bool comes back in the end."""

    def __index__(self):
        import qirex

        return qirex.RunMode.Live == self
