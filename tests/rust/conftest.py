"""Where `make rust-example` built the two engines for the interpreter running the tests."""
import platform
import sys

import pytest

IS_PYPY = platform.python_implementation() == "PyPy"


def pytest_addoption(parser):
    parser.addoption("--rust-engine-dir", required=True,
                     help="the folder holding qirex_rust_engine built for this interpreter")
    parser.addoption("--c-engine-dir", required=True,
                     help="the folder holding qirex_example_engine (examples/engine/) built for "
                          "this interpreter")


def load(folder, name):
    sys.path.insert(0, folder)
    try:
        return __import__(name)
    finally:
        sys.path.remove(folder)


@pytest.fixture(scope="session")
def rust_engine_dir(request):
    return request.config.getoption("--rust-engine-dir")


@pytest.fixture(scope="session")
def engines(request, rust_engine_dir):
    """The Rust engine and the C++ one."""
    return (load(rust_engine_dir, "qirex_rust_engine"),
            load(request.config.getoption("--c-engine-dir"), "qirex_example_engine"))


def pypy_difference(reason):
    """Marks a test of behaviour that PyPy cannot show: a platform gap, listed in the README."""
    return pytest.mark.skipif(IS_PYPY, reason=f"known PyPy difference: {reason}")
