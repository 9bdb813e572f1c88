"""safe_float converts both arguments, then always fails with PanicException."""

import math

import pytest

import qirex

PANIC = "not yet implemented"


class FloatLike:
    def __float__(self):
        return 2.5


class IndexLike:
    def __index__(self):
        return 7


@pytest.mark.parametrize(
    "args",
    [
        (1.23456, 2),
        (3, True),
        (math.nan, 4294967295),
        (math.inf, 0),
        (FloatLike(), IndexLike()),
        (float("-0.0"), False),
    ],
)
def test_converted_arguments_end_in_panic(args):
    with pytest.raises(BaseException) as info:
        qirex.safe_float(*args)
    assert type(info.value).__name__ == "PanicException"
    assert info.value.args == (PANIC,)


@pytest.mark.parametrize("decimals", [-1, 4294967296, -(2**63)])
def test_decimals_outside_u32(decimals):
    with pytest.raises(OverflowError) as info:
        qirex.safe_float(1.0, decimals)
    assert type(info.value) is OverflowError
    assert str(info.value) == "out of range integral type conversion attempted"


def test_decimals_beyond_64_bits_is_the_interpreters_overflow():
    with pytest.raises(OverflowError) as info:
        qirex.safe_float(1.0, 2**64)
    assert not str(info.value).startswith("argument")
    assert str(info.value) != "out of range integral type conversion attempted"


@pytest.mark.parametrize(
    "value, decimals, parameter",
    [
        ("1.0", 2, "value"),
        (None, 2, "value"),
        (1.0, 2.0, "decimals"),
        (1.0, "2", "decimals"),
    ],
)
def test_unconvertible_arguments(value, decimals, parameter):
    with pytest.raises(TypeError) as info:
        qirex.safe_float(value, decimals)
    assert type(info.value) is TypeError
    assert str(info.value).startswith(f"argument '{parameter}': ")
