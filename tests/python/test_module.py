"""The module object: registration order, function attributes, the one exported symbol."""

import importlib
import shutil
import subprocess
import sys

import pytest

import qirex
from conftest import pypy_difference

# Classes first, then functions, each in their fixed place.
REGISTRATION_ORDER = [
    "RunMode",
    "TradeKind",
    "TradeType",
    "TradeSide",
    "OrderStatus",
    "CandleInterval",
    "EventType",
    "Pair",
    "Candle",
    "Order",
    "Position",
    "safe_float",
    "truncate_to_day",
    "str_to_date",
    "date_to_str",
    "ms_to_date",
    "now_date",
    "now_ms",
]

FUNCTIONS = [
    # name, text signature, docstring
    ("safe_float", "(value, decimals)", "安全浮点数"),
    ("truncate_to_day", "(date)", "截断日期到天"),
    ("str_to_date", "(s)", "字符串转日期"),
    ("date_to_str", "(d)", "日期转字符串"),
    ("ms_to_date", "(ts)", "时间戳转日期"),
    ("now_date", "()", "获取当前时间"),
    ("now_ms", "()", "获取当前时间戳"),
]

STANDARD_MODULE_NAMES = {"__doc__", "__file__", "__loader__", "__name__", "__package__", "__spec__"}


def test_all_lists_the_registered_names_in_order():
    assert qirex.__all__ == REGISTRATION_ORDER


def test_dir_shows_only_registered_names_and_standard_attributes():
    assert set(dir(qirex)) == set(REGISTRATION_ORDER) | {"__all__"} | STANDARD_MODULE_NAMES


def test_module_docstring_is_empty():
    assert qirex.__doc__ == ""


@pytest.mark.parametrize("name, signature, doc", FUNCTIONS)
def test_function_attributes(name, signature, doc):
    function = getattr(qirex, name)
    assert function.__name__ == name
    assert function.__module__ == "qirex"
    assert function.__text_signature__ == signature
    assert function.__doc__ == doc


@pypy_difference("its functions are built-ins made from Python, whose __self__ is None")
@pytest.mark.parametrize("name", [f[0] for f in FUNCTIONS])
def test_function_self_is_the_module(name):
    assert getattr(qirex, name).__self__ is qirex


@pypy_difference("PyInit_* never runs twice; PyPy rebuilds the module from a snapshot")
def test_second_initialisation_returns_the_cached_module():
    saved = qirex.safe_float
    qirex.marker_added_by_test = 1
    del qirex.safe_float
    try:
        del sys.modules["qirex"]
        again = importlib.import_module("qirex")
        assert again is qirex
        assert again.marker_added_by_test == 1
        assert not hasattr(again, "safe_float")
        assert again.__all__ == REGISTRATION_ORDER
    finally:
        sys.modules["qirex"] = qirex
        del qirex.marker_added_by_test
        qirex.safe_float = saved


@pytest.mark.skipif(shutil.which("nm") is None, reason="needs binutils' nm")
@pytest.mark.parametrize(
    "module, entry", [("qirex", "PyInit_qirex"), ("qirex_factory._native", "PyInit__native")]
)
def test_each_shared_object_exports_exactly_one_symbol(module, entry):
    path = importlib.import_module(module).__file__
    out = subprocess.run(
        ["nm", "-D", "--defined-only", path], check=True, capture_output=True, text=True
    ).stdout
    symbols = [line.split()[-1] for line in out.splitlines() if line.strip()]
    assert symbols == [entry]
