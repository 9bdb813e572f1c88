import platform

import pytest

IS_PYPY = platform.python_implementation() == "PyPy"


def pypy_difference(reason):
    """Marks a test of behaviour that PyPy cannot show: a platform gap, listed in the README."""
    return pytest.mark.skipif(IS_PYPY, reason=f"known PyPy difference: {reason}")
