"""qirex_factory: makes qirex records (Pair, Candle, Order, Position).

qirex's record classes refuse construction; this package makes their instances, from Python
(new_pair, new_candle, new_order, new_position: every field by keyword or by position, in declared
order) and from native code, through the C API in the capsule `_C_API` (the header is in
get_include(), the CMake package in get_cmake_dir()). Both paths run the same native functions.
An engine may also hand records over in batches, as a record source that read() reads.
"""

import os
from typing import Generic, TypeVar

from . import _native
from ._native import _C_API as _C_API
from ._native import new_candle, new_order, new_pair, new_position

__all__ = [
    "new_pair",
    "new_candle",
    "new_order",
    "new_position",
    "read",
    "RecordSource",
    "get_include",
    "get_cmake_dir",
]

_R = TypeVar("_R")


class RecordSource(Generic[_R]):
    """The type of a record source of records of class _R, for type checkers and an engine's
    stubs (`def candle_source(code: str, n: int) -> RecordSource[qirex.Candle]: ...`). A source
    itself is the capsule that an engine makes with the C API (QirexFactory_NewSource); this class
    has no instances."""

    __slots__ = ()

    def __new__(cls, *args, **kwargs):
        raise TypeError("a record source is made by an engine, through qirex_factory's C API")


def read(source, batch=256):
    """An iterator of the records of a record source, each a new record of its class.

    `source` is the capsule that an engine made with the C API (QirexFactory_NewSource); it is
    read once. The engine fills up to `batch` records (1 to 65536) at a time, without the
    interpreter lock; the iterator hands them out one a step. A record that the makers would
    refuse raises their error with "record <n>: " in front, n its position in the source from 0;
    a fill that fails raises RuntimeError with the engine's message; either ends the iteration.
    """
    return _native.read(source, batch)


_HERE = os.path.dirname(os.path.abspath(__file__))


def get_include() -> str:
    """The folder that holds qirex_factory.h, for a compiler's -I."""
    return os.path.join(_HERE, "include")


def get_cmake_dir() -> str:
    """The folder of the CMake package qirex_factory (target qirex_factory::headers)."""
    return os.path.join(_HERE, "cmake")
