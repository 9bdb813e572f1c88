import pickle
import platform

import pytest

IS_PYPY = platform.python_implementation() == "PyPy"


def pypy_difference(reason):
    """Marks a test of behaviour that PyPy cannot show: a platform gap, listed in docs/pypy.md."""
    return pytest.mark.skipif(IS_PYPY, reason=f"known PyPy difference: {reason}")


def _reads_text_floats_not_finite():
    try:
        return pickle.loads(b"Finf\n.") == float("inf")
    except ValueError:
        return False


# PyPy 8.0's unpickler (_pickle) cannot read the text protocol 0 writes for a float nan or inf
# ("could not convert string to float"); the pure-Python pickle._Unpickler can.
protocol_0_floats = pytest.mark.skipif(
    not _reads_text_floats_not_finite(),
    reason="known PyPy difference: this unpickler cannot read a protocol 0 pickle of a float nan "
    "or inf",
)
