"""Type information for qirex, the native extension module.

Enumerations: members are class attributes; int() gives the member's place in its declaration;
== and != compare with int (and anything with __index__) and with members of the same class;
there is no ordering and no hash. Records: read-only fields. No class can be called or
subclassed: calling one raises TypeError, so no call of a class type-checks.
"""

from datetime import datetime
from typing import ClassVar, NoReturn, SupportsFloat, SupportsIndex, final

from typing_extensions import Never, Self

__all__ = [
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

@final
class RunMode:
    """运行模式"""

    Backtest: ClassVar[RunMode]
    Simulation: ClassVar[RunMode]
    Live: ClassVar[RunMode]

    def __new__(cls, never: Never, /) -> Self: ...
    def __int__(self) -> int: ...
    def __eq__(self, other: object, /) -> bool: ...
    def __ne__(self, other: object, /) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]

@final
class TradeKind:
    """交易品种"""

    Spot: ClassVar[TradeKind]
    Future: ClassVar[TradeKind]

    def __new__(cls, never: Never, /) -> Self: ...
    def __int__(self) -> int: ...
    def __eq__(self, other: object, /) -> bool: ...
    def __ne__(self, other: object, /) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]

@final
class TradeType:
    """交易类型"""

    Limit: ClassVar[TradeType]
    Market: ClassVar[TradeType]

    def __new__(cls, never: Never, /) -> Self: ...
    def __int__(self) -> int: ...
    def __eq__(self, other: object, /) -> bool: ...
    def __ne__(self, other: object, /) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]

@final
class TradeSide:
    """交易方向"""

    Long: ClassVar[TradeSide]
    Short: ClassVar[TradeSide]

    def __new__(cls, never: Never, /) -> Self: ...
    def __int__(self) -> int: ...
    def __eq__(self, other: object, /) -> bool: ...
    def __ne__(self, other: object, /) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]

@final
class OrderStatus:
    """订单状态"""

    Created: ClassVar[OrderStatus]
    Submitted: ClassVar[OrderStatus]
    PartialFilled: ClassVar[OrderStatus]
    Filled: ClassVar[OrderStatus]
    Canceled: ClassVar[OrderStatus]
    Rejected: ClassVar[OrderStatus]

    def __new__(cls, never: Never, /) -> Self: ...
    def __int__(self) -> int: ...
    def __eq__(self, other: object, /) -> bool: ...
    def __ne__(self, other: object, /) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]

@final
class CandleInterval:
    """K线周期"""

    Min1: ClassVar[CandleInterval]
    Min5: ClassVar[CandleInterval]
    Min15: ClassVar[CandleInterval]
    Hour1: ClassVar[CandleInterval]
    Day1: ClassVar[CandleInterval]

    def __new__(cls, never: Never, /) -> Self: ...
    def __int__(self) -> int: ...
    def __eq__(self, other: object, /) -> bool: ...
    def __ne__(self, other: object, /) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]

@final
class EventType:
    """事件类型"""

    Initialize: ClassVar[EventType]
    Start: ClassVar[EventType]
    Stop: ClassVar[EventType]
    Daily: ClassVar[EventType]
    Hourly: ClassVar[EventType]
    Minutely: ClassVar[EventType]
    Secondly: ClassVar[EventType]
    Tick: ClassVar[EventType]
    QuoteChange: ClassVar[EventType]
    AccountChange: ClassVar[EventType]
    PositionChange: ClassVar[EventType]
    OrderChange: ClassVar[EventType]

    def __new__(cls, never: Never, /) -> Self: ...
    def __int__(self) -> int: ...
    def __eq__(self, other: object, /) -> bool: ...
    def __ne__(self, other: object, /) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]

@final
class Pair:
    """交易对"""

    def __new__(cls, never: Never, /) -> Self: ...
    @property
    def kind(self) -> TradeKind: ...
    @property
    def code(self) -> str: ...
    @property
    def base(self) -> str: ...
    @property
    def quote(self) -> str: ...
    @property
    def min_volume(self) -> float: ...
    @property
    def min_price(self) -> float: ...
    @property
    def min_amount(self) -> float: ...

@final
class Candle:
    """K线"""

    def __new__(cls, never: Never, /) -> Self: ...
    @property
    def kind(self) -> TradeKind: ...
    @property
    def code(self) -> str: ...
    @property
    def interval(self) -> CandleInterval: ...
    @property
    def open_time(self) -> datetime: ...
    @property
    def close_time(self) -> datetime: ...
    @property
    def open(self) -> float: ...
    @property
    def high(self) -> float: ...
    @property
    def low(self) -> float: ...
    @property
    def close(self) -> float: ...
    @property
    def volume(self) -> float: ...
    @property
    def amount(self) -> float: ...
    @property
    def trades(self) -> int: ...

@final
class Order:
    """订单"""

    def __new__(cls, never: Never, /) -> Self: ...
    @property
    def id(self) -> str: ...
    @property
    def kind(self) -> TradeKind: ...
    @property
    def type(self) -> TradeType: ...
    @property
    def side(self) -> TradeSide: ...
    @property
    def code(self) -> str: ...
    @property
    def status(self) -> OrderStatus: ...
    @property
    def volume(self) -> float: ...
    @property
    def price(self) -> float: ...
    @property
    def filled_volume(self) -> float: ...
    @property
    def filled_price(self) -> float: ...
    @property
    def fee(self) -> float: ...
    @property
    def create_time(self) -> datetime: ...

@final
class Position:
    """持仓"""

    def __new__(cls, never: Never, /) -> Self: ...
    @property
    def kind(self) -> TradeKind: ...
    @property
    def code(self) -> str: ...
    @property
    def side(self) -> TradeSide: ...
    @property
    def volume(self) -> float: ...
    @property
    def price(self) -> float: ...
    @property
    def leverage(self) -> int: ...

def safe_float(value: SupportsFloat | SupportsIndex, decimals: SupportsIndex) -> NoReturn:
    """安全浮点数"""

def truncate_to_day(date: datetime) -> datetime:
    """截断日期到天"""

def str_to_date(s: str) -> datetime:
    """字符串转日期"""

def date_to_str(d: datetime) -> str:
    """日期转字符串"""

def ms_to_date(ts: SupportsIndex) -> datetime:
    """时间戳转日期"""

def now_date() -> datetime:
    """获取当前时间"""

def now_ms() -> int:
    """获取当前时间戳"""
