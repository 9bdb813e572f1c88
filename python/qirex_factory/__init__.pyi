"""Type information for qirex_factory, which makes qirex records.

Every field is required, by keyword or by position in declared order. An enumeration field takes a
member of its class or its int value; a float field a float or an int; an int field an int; a text
field a str; a date field an aware datetime in datetime.timezone.utc.
"""

from datetime import datetime
from typing import Union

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

__all__ = ["new_pair", "new_candle", "new_order", "new_position", "get_include", "get_cmake_dir"]

# The C API's table, for native consumers (qirex_factory.h).
_C_API: object

def new_pair(
    kind: Union[TradeKind, int],
    code: str,
    base: str,
    quote: str,
    min_volume: float,
    min_price: float,
    min_amount: float,
) -> Pair: ...
def new_candle(
    kind: Union[TradeKind, int],
    code: str,
    interval: Union[CandleInterval, int],
    open_time: datetime,
    close_time: datetime,
    open: float,
    high: float,
    low: float,
    close: float,
    volume: float,
    amount: float,
    trades: int,
) -> Candle: ...
def new_order(
    id: str,
    kind: Union[TradeKind, int],
    type: Union[TradeType, int],
    side: Union[TradeSide, int],
    code: str,
    status: Union[OrderStatus, int],
    volume: float,
    price: float,
    filled_volume: float,
    filled_price: float,
    fee: float,
    create_time: datetime,
) -> Order: ...
def new_position(
    kind: Union[TradeKind, int],
    code: str,
    side: Union[TradeSide, int],
    volume: float,
    price: float,
    leverage: int,
) -> Position: ...
def get_include() -> str: ...
def get_cmake_dir() -> str: ...
