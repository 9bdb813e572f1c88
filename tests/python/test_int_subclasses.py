"""An int subclass is read by its own value, never through the __int__ or __index__ it overrides:
none of its Python code runs, and every call gives what an exact int of the same value gives.
(PyPy's PyLong_As* read a subclass beyond 64 bits through its __int__; the module does not.)"""

from datetime import datetime, timezone

import pytest

import qirex
from conftest import IS_PYPY

UTC = timezone.utc
RAN = []


class Big(int):
    def __int__(self):
        RAN.append("__int__")
        return 2  # the value of RunMode.Live

    def __index__(self):
        RAN.append("__index__")
        return 2


class Interrupting(int):
    def __int__(self):
        raise KeyboardInterrupt("from __int__")

    def __index__(self):
        raise KeyboardInterrupt("from __index__")


def _year_date_text(value):
    # PyPy reads a datetime subclass's fields as attributes; CPython reads the stored ones.
    overriding = type("Overriding", (datetime,), {"year": property(lambda self: value)})
    return qirex.date_to_str(overriding(2024, 5, 17, tzinfo=UTC))


CALLS = {
    "ms_to_date": qirex.ms_to_date,
    "RunMode.Live ==": lambda value: qirex.RunMode.Live == value,
    "value == RunMode.Live": lambda value: value == qirex.RunMode.Live,
    "safe_float decimals": lambda value: qirex.safe_float(1.0, value),
    "date_to_str year": _year_date_text,
}

VALUES = [0, 7, 2, 2**62 + 5, 2**63 - 1, 2**63, -(2**63), -(2**63) - 1, 2**100, -(2**100)]


def _outcome(call, value):
    try:
        return ("ok", call(value))
    except BaseException as exc:  # an interrupt from __int__ must show here too
        return (type(exc).__name__, str(exc))


@pytest.fixture(autouse=True)
def _nothing_ran():
    RAN.clear()
    yield
    assert RAN == [], "a subclass's Python code ran"


@pytest.mark.parametrize("subclass", [Big, Interrupting])
@pytest.mark.parametrize("value", VALUES)
@pytest.mark.parametrize("name", CALLS)
def test_a_subclass_gives_what_its_value_gives(name, value, subclass):
    call = CALLS[name]
    assert _outcome(call, subclass(value)) == _outcome(call, value)


OVERFLOW = ("OverflowError", "Python int too large to convert to C long")

# What Big(2**63), whose __int__ says 2, gives: PyPy used to give the result for 2.
BEYOND_64_BITS = [
    ("ms_to_date", OVERFLOW),
    ("RunMode.Live ==", ("ok", False)),
    ("value == RunMode.Live", ("ok", False)),
    ("safe_float decimals", OVERFLOW),
    (
        "date_to_str year",
        ("ValueError", "invalid or out-of-range date")
        if IS_PYPY
        else ("ok", "2024-05-17T00:00:00+00:00"),
    ),
]


@pytest.mark.parametrize("name, expected", BEYOND_64_BITS, ids=[row[0] for row in BEYOND_64_BITS])
def test_beyond_64_bits(name, expected):
    assert _outcome(CALLS[name], Big(2**63)) == expected
