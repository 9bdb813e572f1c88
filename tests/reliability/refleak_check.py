"""Reference-leak check, for a debug build of CPython (sys.gettotalrefcount exists only there):
every call of calls.py (each module function and class slot, on its success path and on each
error path, and the deallocation of what they return) runs 2 x N times; the second N calls must
leave the interpreter's total reference count and its count of allocated blocks where they
were, give or take far less than one per call.

    .venv-dbg/bin/python tests/reliability/refleak_check.py [N]      # default 3000

`make reliability` builds the module for the debug interpreter (with
CMAKE_NO_SYSTEM_FROM_IMPORTED=ON: with -isystem, Debian's debug Python.h would pick up the
release pyconfig.h, and this check would see nothing).
"""

import gc
import sys
import warnings

from calls import CALLS, outcome


def growth(call, n):
    """Reference and block counts that n calls leave behind, after n calls of warm-up."""
    for _ in range(n):
        outcome(call)
    gc.collect()
    refs, blocks = sys.gettotalrefcount(), sys.getallocatedblocks()
    for _ in range(n):
        outcome(call)
    gc.collect()
    return sys.gettotalrefcount() - refs, sys.getallocatedblocks() - blocks


def main(n):
    if not hasattr(sys, "gettotalrefcount"):
        print("needs a debug build of CPython (sys.gettotalrefcount)")
        return 2
    import qirex

    assert qirex.__file__.endswith("d-x86_64-linux-gnu.so"), qirex.__file__  # the debug build
    warnings.simplefilter("ignore")
    allowed = n // 20  # a leak of one reference or block per call gives n
    leaking = []
    for name, call, _ in CALLS:
        refs, blocks = growth(call, n)
        if refs > allowed or blocks > allowed:
            leaking.append((name, refs, blocks))
        print(f"{name:45} refs {refs:+6}  blocks {blocks:+6}")
    print(f"{len(CALLS)} call paths x {n} calls: {len(leaking)} leaking")
    for name, refs, blocks in leaking:
        print(f"  LEAK {name}: {refs:+} references, {blocks:+} blocks")
    return 1 if leaking else 0


if __name__ == "__main__":
    sys.exit(main(int(sys.argv[1]) if len(sys.argv) > 1 else 3000))
