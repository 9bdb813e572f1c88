"""Eight threads call every entry point of qirex for a while and compare each outcome with the
answer of a single thread: any difference (a wrong result, a different exception or text) fails.

    python tests/reliability/thread_stress.py [SECONDS]     # default 20
"""

import sys
import threading
import time
import warnings

from calls import CALLS, outcome

THREADS = 8


def main(seconds):
    warnings.simplefilter("ignore")
    expected = {name: outcome(call) for name, call, _ in CALLS}
    deadline = time.monotonic() + seconds
    wrong = []
    counts = [0] * THREADS
    sys.setswitchinterval(1e-5)  # switch threads as often as the interpreter allows

    def worker(index):
        start = index * len(CALLS) // THREADS  # each thread starts elsewhere in the table
        order = CALLS[start:] + CALLS[:start]
        while time.monotonic() < deadline:
            for name, call, _ in order:
                got = outcome(call)
                if got != expected[name]:
                    wrong.append((name, got, expected[name]))
                counts[index] += 1

    threads = [threading.Thread(target=worker, args=(i,)) for i in range(THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print(f"{sum(counts):,} calls in {THREADS} threads over {seconds} s, {len(wrong)} wrong")
    for name, got, want in wrong[:10]:
        print(f"  {name}: {got!r} instead of {want!r}")
    return 1 if wrong or min(counts) == 0 else 0


if __name__ == "__main__":
    sys.exit(main(float(sys.argv[1]) if len(sys.argv) > 1 else 20.0))
