"""Records and enumerations on PyPy held to CPython at scale (a script of `make reliability`;
tests/python/test_record_differential.py runs a sample of the same in the pytest suite).

    python tests/reliability/pypy_records.py [CASES [SEED]] [--jobs N] [--other PYTHON]

CASES (10^6) random and edge cases of tests/python/record_differential.py, and every enumeration
operation once, made under PyPy and under CPython with the same seed (a random one unless given)
and compared case by case: records made by qirex_factory's makers (by position, by keyword, bound
wrongly), by the C API from the C consumer extension, through pickle, copy and the reconstructors
a pickle names, each field read back, each error and warning. The cases are cut into N (2) runs
that go side by side, each a PyPy and a CPython process. Runs under either interpreter; the other
is PYTHON, or else the venv the Makefile makes at the repository's root. 0 differences pass;
exits with status 1 otherwise. A case reported can be made again alone, under each interpreter:

    python tests/python/record_differential.py generate SEED CASE 1 CONSUMER_DIR

"""

import argparse
import os
import random
import sys
import time
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "python"))
import record_differential as differential  # found through the path above


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("cases", nargs="?", type=int, default=1_000_000)
    parser.add_argument("seed", nargs="?", type=int, default=None)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--other", help="the python of the other interpreter")
    options = parser.parse_args(argv)
    seed = random.randrange(2**32) if options.seed is None else options.seed
    try:
        pythons = differential.interpreters(options.other)
        consumers = differential.build_consumers(pythons)
    except LookupError as missing:
        print(f"records differential: {missing}")
        return 1
    started = time.monotonic()
    share = -(-options.cases // options.jobs)
    bounds = [
        (first, min(share, options.cases - first)) for first in range(0, options.cases, share)
    ]
    with ThreadPoolExecutor(len(bounds)) as pool:
        runs = list(
            pool.map(
                lambda bound: differential.Run(
                    seed, bound[0], bound[1], bound[0] == 0, pythons, consumers
                ).compare(),
                bounds,
            )
        )
    compared = sum(run.compared for run in runs)
    differing = sum(run.differing for run in runs)
    versions = runs[0].versions
    values = len(differential.enum_ops_cases())
    operations = values * (
        len(differential.UNARY) + 2 * len(differential.BINARY) * len(differential.OPERANDS)
    )
    print(
        f"records differential: {compared:,} cases (seed {seed}): {options.cases:,} random, and "
        f"the enumeration operations of {values} values ({operations:,} operations), under PyPy "
        f"{versions['PyPy']} and CPython {versions['CPython']} in "
        f"{time.monotonic() - started:.0f} s, {differing} differing"
    )
    if differing:
        print(differential.summary(runs))
    complete = compared == options.cases + len(differential.enum_ops_cases())
    return 0 if differing == 0 and complete else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
