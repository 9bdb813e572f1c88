"""Where `make rust-example` built the three engines for the interpreter running the tests."""

import platform
import sys

import pytest

IS_PYPY = platform.python_implementation() == "PyPy"


def pytest_addoption(parser):
    parser.addoption(
        "--rust-engine-dir",
        required=True,
        help="the folder holding qirex_rust_engine built for this interpreter",
    )
    parser.addoption(
        "--pyo3-engine-dir",
        required=True,
        help="the folder holding qirex_pyo3_engine built for this interpreter",
    )
    parser.addoption(
        "--c-engine-dir",
        required=True,
        help="the folder holding qirex_example_engine (examples/engine/) built for "
        "this interpreter",
    )


def load(folder, name):
    sys.path.insert(0, folder)
    try:
        return __import__(name)
    finally:
        sys.path.remove(folder)


# Each engine: its module's name and the option naming its folder. The C++ one, built against
# qirex_factory.h, is what the others are held to.
ENGINES = {
    "Rust": ("qirex_rust_engine", "--rust-engine-dir"),
    "PyO3": ("qirex_pyo3_engine", "--pyo3-engine-dir"),
    "C++": ("qirex_example_engine", "--c-engine-dir"),
}


@pytest.fixture(scope="session")
def engine_dirs(request):
    """Each engine's module name and folder, by engine."""
    return {
        engine: (module, request.config.getoption(option))
        for engine, (module, option) in ENGINES.items()
    }


@pytest.fixture(scope="session")
def engines(engine_dirs):
    """The engines' modules, by engine, the C++ one last."""
    return {engine: load(folder, module) for engine, (module, folder) in engine_dirs.items()}


def pypy_difference(reason):
    """Marks a test of behaviour that PyPy cannot show: a platform gap, listed in docs/pypy.md."""
    return pytest.mark.skipif(IS_PYPY, reason=f"known PyPy difference: {reason}")
