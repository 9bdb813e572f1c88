"""qirex_factory: makes qirex records (Pair, Candle, Order, Position).

qirex's record classes refuse construction; this package makes their instances, from Python
(new_pair, new_candle, new_order, new_position: every field by keyword or by position, in declared
order) and from native code, through the C API in the capsule `_C_API` (the header is in
get_include(), the CMake package in get_cmake_dir()). Both paths run the same native functions.
"""
import os

from ._native import _C_API, new_candle, new_order, new_pair, new_position

__all__ = ["new_pair", "new_candle", "new_order", "new_position", "get_include", "get_cmake_dir"]

_HERE = os.path.dirname(os.path.abspath(__file__))


def get_include() -> str:
    """The folder that holds qirex_factory.h, for a compiler's -I."""
    return os.path.join(_HERE, "include")


def get_cmake_dir() -> str:
    """The folder of the CMake package qirex_factory (target qirex_factory::headers)."""
    return os.path.join(_HERE, "cmake")
