"""Type information for qirex_factory, which makes qirex records.

Every field is required, by keyword or by position in declared order. An enumeration field takes a
member of its class or its int value; a float field a real number: a float or an int (their
subclasses by their own value), or any other object with __float__ or __index__ (Decimal,
Fraction, NumPy scalars), never text; an int field an int or an object with __index__; a text
field a str; a date field an aware datetime in datetime.timezone.utc.
"""

from collections.abc import Iterator
from datetime import datetime
from typing import Generic, NoReturn, SupportsFloat, SupportsIndex, TypeVar

from typing_extensions import TypeAlias

from qirex import (
    Candle,
    CandleInterval,
    Order,
    OrderStatus,
    Pair,
    Position,
    TradeKind,
    TradeSide,
    TradeType,
)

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

# The C API's table, for native consumers (qirex_factory.h).
_C_API: object

# What a float field takes: what float() converts as a number (float and int included).
_Real: TypeAlias = SupportsFloat | SupportsIndex

def new_pair(
    kind: TradeKind | int,
    code: str,
    base: str,
    quote: str,
    min_volume: _Real,
    min_price: _Real,
    min_amount: _Real,
) -> Pair: ...
def new_candle(
    kind: TradeKind | int,
    code: str,
    interval: CandleInterval | int,
    open_time: datetime,
    close_time: datetime,
    open: _Real,
    high: _Real,
    low: _Real,
    close: _Real,
    volume: _Real,
    amount: _Real,
    trades: SupportsIndex,
) -> Candle: ...
def new_order(
    id: str,
    kind: TradeKind | int,
    type: TradeType | int,
    side: TradeSide | int,
    code: str,
    status: OrderStatus | int,
    volume: _Real,
    price: _Real,
    filled_volume: _Real,
    filled_price: _Real,
    fee: _Real,
    create_time: datetime,
) -> Order: ...
def new_position(
    kind: TradeKind | int,
    code: str,
    side: TradeSide | int,
    volume: _Real,
    price: _Real,
    leverage: SupportsIndex,
) -> Position: ...

# The record class a source delivers.
_R = TypeVar("_R", Pair, Candle, Order, Position)

class RecordSource(Generic[_R]):
    """A record source of records of class _R: at run time the capsule an engine made with the C
    API (an engine's stubs declare what it returns as RecordSource[Candle], say)."""

    def __new__(cls, *args: object, **kwargs: object) -> NoReturn: ...

def read(source: RecordSource[_R], batch: SupportsIndex = 256) -> Iterator[_R]: ...
def get_include() -> str: ...
def get_cmake_dir() -> str: ...
