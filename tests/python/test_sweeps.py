"""Back-test sweeps: the example's back-tests (examples/sweep.py) run in worker processes, which
make records with the example engine (examples/engine/, C++ through qirex_factory's C API) and
with qirex_factory's makers and hand them back by pickle; the driver reads every field of every
record against the same back-tests run in its own process. multiprocessing with the spawn and fork
start methods and concurrent.futures on both interpreters; Dask distributed (a LocalCluster of
worker processes) on CPython."""

import multiprocessing
import pathlib
import re
import subprocess
import sys

import pytest

import qirex
from conftest import pypy_difference
from pickle_samples import readings

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples"
sys.path.insert(0, str(ROOT / "tests" / "consumers"))
from consumer_build import BuildError, cmake_build, find_tool  # noqa: E402

sys.path.remove(str(ROOT / "tests" / "consumers"))

GRID = [(2, 6), (3, 8), (5, 12)]
DASK = pytest.mark.skipif(
    sys.version_info >= (3, 15), reason="Dask distributed supports CPython 3.9 to 3.14"
)
NO_DASK_ON_PYPY = pypy_difference(
    "Dask distributed's scheduler and workers fail at start on PyPy 7.3: distributed/gc.py reads "
    "gc.callbacks, which PyPy lacks (and psutil's newest releases need PyErr_FormatV)"
)


@pytest.fixture(scope="module")
def engine_dir():
    """The example engine built for this interpreter; its folder."""
    if find_tool("cmake") is None or find_tool("ninja") is None:
        pytest.skip("cmake and ninja are needed to build the example engine")
    try:
        return str(cmake_build(EXAMPLES / "engine", "example-engine"))
    except BuildError as failure:
        pytest.fail(str(failure))


@pytest.fixture(scope="module")
def sweep(engine_dir):
    """examples/sweep.py, importable here and in the workers, which take this sys.path with them
    (spawn) or inherit it (fork)."""
    sys.path[:0] = [engine_dir, str(EXAMPLES)]
    import sweep

    yield sweep
    del sys.path[:2]


@pytest.fixture(scope="module")
def expected(sweep, engine_dir):
    """The grid's back-tests run in this process."""
    return [sweep.backtest(engine_dir, fast, slow) for fast, slow in GRID]


def check(got, expected):
    """Every result as its back-test in this process made it, every field of every record read."""
    assert len(got) == len(expected)
    for result, want in zip(got, expected):
        assert (result["fast"], result["slow"], result["profit"]) == (
            want["fast"],
            want["slow"],
            want["profit"],
        )
        assert type(result["position"]) is qirex.Position
        assert readings(result["position"]) == readings(want["position"])
        for kind, cls in (("orders", qirex.Order), ("bars", qirex.Candle)):
            assert result[kind] and all(type(r) is cls for r in result[kind])
            assert [readings(r) for r in result[kind]] == [readings(r) for r in want[kind]]


@pytest.mark.parametrize("start_method", ["fork", "spawn"])
def test_multiprocessing_pool(start_method, sweep, engine_dir, expected):
    with multiprocessing.get_context(start_method).Pool(2) as pool:
        got = pool.starmap_async(sweep.backtest, [(engine_dir, f, s) for f, s in GRID])
        check(got.get(timeout=300), expected)


def test_process_pool_executor(sweep, engine_dir, expected):
    check(sweep.sweep_with_futures(engine_dir, GRID, workers=2), expected)


@NO_DASK_ON_PYPY
@DASK
def test_dask_local_cluster(sweep, engine_dir, expected):
    check(sweep.sweep_with_dask(engine_dir, GRID, workers=2), expected)


def run_example(engine_dir, *options):
    done = subprocess.run(
        [
            sys.executable,
            str(EXAMPLES / "sweep.py"),
            "--engine-dir",
            engine_dir,
            "--workers",
            "2",
            *options,
        ],
        check=False,
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert done.returncode == 0, done.stderr
    return done.stdout


def best_line(sweep, engine_dir):
    results = [sweep.backtest(engine_dir, fast, slow) for fast, slow in sweep.GRID]
    best = max(results, key=lambda r: r["profit"])
    return (
        f"best: fast={best['fast']} slow={best['slow']}, profit {best['profit']:.2f} "
        f"from {len(best['orders'])} orders"
    )


# As a script its back-test function lives in __main__: Dask's cloudpickle sends it by value.
@pytest.mark.parametrize(
    "options",
    [
        (),
        pytest.param(("--dask",), marks=[NO_DASK_ON_PYPY, DASK]),
    ],
    ids=["futures", "dask"],
)
def test_the_sweep_example_prints_the_best_parameters(options, sweep, engine_dir):
    out = run_example(engine_dir, *options)
    lines = out.splitlines()
    assert lines[-1] == best_line(sweep, engine_dir)
    rows = [line for line in lines if re.match(r"\s*\d+\s+\d+\s+\d+\s", line)]
    assert len(rows) == len(sweep.GRID)
