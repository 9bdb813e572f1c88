# pyright: strict
"""Strategy-shaped code typed against qirex's installed type information.

mypy --strict and pyright (strict) must report nothing here, and assert_type pins what they infer
for every function, enumeration member and record field. The script also runs under both
interpreters, with records made by qirex_factory.
"""

from __future__ import annotations

import enum
from collections.abc import Iterator
from datetime import datetime, timezone
from decimal import Decimal
from fractions import Fraction
from typing import TYPE_CHECKING

import qirex
import qirex_factory
from qirex import CandleInterval, EventType, OrderStatus, RunMode, TradeKind, TradeSide, TradeType

if TYPE_CHECKING:
    from typing_extensions import assert_type
else:

    def assert_type(value, _expected):
        return value


FINAL: tuple[OrderStatus, ...] = (OrderStatus.Filled, OrderStatus.Canceled, OrderStatus.Rejected)


class Leverage(enum.IntEnum):
    LOW = 1
    HIGH = 10


def dates() -> None:
    d = assert_type(qirex.str_to_date("2024-03-05T14:30:00+08:00"), datetime)
    assert d == datetime(2024, 3, 5, 6, 30, tzinfo=timezone.utc)
    assert assert_type(qirex.date_to_str(d), str) == "2024-03-05T06:30:00+00:00"
    assert assert_type(qirex.truncate_to_day(date=d), datetime).hour == 0
    assert assert_type(qirex.ms_to_date(ts=0), datetime).year == 1970
    assert assert_type(qirex.now_date(), datetime).tzinfo is timezone.utc
    assert assert_type(qirex.now_ms(), int) > 0


def safe_float_text() -> str:
    try:
        qirex.safe_float(value=1.5, decimals=2)
    except BaseException as exc:  # PanicException derives from BaseException
        return str(exc)


def enumerations() -> None:
    assert assert_type(int(CandleInterval.Min5), int) == 1
    assert assert_type(OrderStatus.Filled == 3, bool)
    assert assert_type(OrderStatus.Filled != OrderStatus.Created, bool)
    assert OrderStatus.Filled in FINAL
    members = (
        assert_type(RunMode.Backtest, RunMode),
        assert_type(RunMode.Simulation, RunMode),
        assert_type(RunMode.Live, RunMode),
        assert_type(TradeKind.Spot, TradeKind),
        assert_type(TradeKind.Future, TradeKind),
        assert_type(TradeType.Limit, TradeType),
        assert_type(TradeType.Market, TradeType),
        assert_type(TradeSide.Long, TradeSide),
        assert_type(TradeSide.Short, TradeSide),
        assert_type(OrderStatus.Created, OrderStatus),
        assert_type(OrderStatus.Submitted, OrderStatus),
        assert_type(OrderStatus.PartialFilled, OrderStatus),
        assert_type(OrderStatus.Filled, OrderStatus),
        assert_type(OrderStatus.Canceled, OrderStatus),
        assert_type(OrderStatus.Rejected, OrderStatus),
        assert_type(CandleInterval.Min1, CandleInterval),
        assert_type(CandleInterval.Min5, CandleInterval),
        assert_type(CandleInterval.Min15, CandleInterval),
        assert_type(CandleInterval.Hour1, CandleInterval),
        assert_type(CandleInterval.Day1, CandleInterval),
        assert_type(EventType.Initialize, EventType),
        assert_type(EventType.Start, EventType),
        assert_type(EventType.Stop, EventType),
        assert_type(EventType.Daily, EventType),
        assert_type(EventType.Hourly, EventType),
        assert_type(EventType.Minutely, EventType),
        assert_type(EventType.Secondly, EventType),
        assert_type(EventType.Tick, EventType),
        assert_type(EventType.QuoteChange, EventType),
        assert_type(EventType.AccountChange, EventType),
        assert_type(EventType.PositionChange, EventType),
        assert_type(EventType.OrderChange, EventType),
    )
    assert [int(m) for m in members[-12:]] == list(range(12))


def on_order(order: qirex.Order) -> str:
    assert_type(order.id, str)
    assert_type(order.kind, TradeKind)
    assert_type(order.type, TradeType)
    assert_type(order.side, TradeSide)
    assert_type(order.code, str)
    assert_type(order.status, OrderStatus)
    assert_type(order.volume, float)
    assert_type(order.price, float)
    assert_type(order.filled_volume, float)
    assert_type(order.filled_price, float)
    assert_type(order.fee, float)
    assert_type(order.create_time, datetime)
    done = "done" if order.status in FINAL else "open"
    return f"{order.code} {done} since {qirex.date_to_str(order.create_time)}"


def on_candle(candle: qirex.Candle) -> float:
    assert_type(candle.kind, TradeKind)
    assert_type(candle.code, str)
    assert_type(candle.interval, CandleInterval)
    assert_type(candle.open_time, datetime)
    assert_type(candle.close_time, datetime)
    assert_type(candle.open, float)
    assert_type(candle.high, float)
    assert_type(candle.low, float)
    assert_type(candle.close, float)
    assert_type(candle.volume, float)
    assert_type(candle.amount, float)
    assert_type(candle.trades, int)
    return candle.close - candle.open


def on_pair(pair: qirex.Pair) -> str:
    assert_type(pair.kind, TradeKind)
    assert_type(pair.code, str)
    assert_type(pair.base, str)
    assert_type(pair.quote, str)
    assert_type(pair.min_volume, float)
    assert_type(pair.min_price, float)
    assert_type(pair.min_amount, float)
    return pair.base + "/" + pair.quote


def on_position(position: qirex.Position) -> float:
    assert_type(position.kind, TradeKind)
    assert_type(position.code, str)
    assert_type(position.side, TradeSide)
    assert_type(position.volume, float)
    assert_type(position.price, float)
    assert_type(position.leverage, int)
    sign = 1 if position.side == TradeSide.Long else -1
    return sign * position.volume * position.price * position.leverage


def read_records(
    candles: qirex_factory.RecordSource[qirex.Candle],
    orders: qirex_factory.RecordSource[qirex.Order],
) -> float:
    """A strategy fed by an engine's record sources, as an engine's stubs type them."""
    total = 0.0
    for candle in assert_type(qirex_factory.read(candles), Iterator[qirex.Candle]):
        total += on_candle(candle)
    for order in qirex_factory.read(orders, batch=64):
        total += len(on_order(assert_type(order, qirex.Order)))
    return total


def made_records() -> None:
    """Records made by qirex_factory, as a strategy's unit test makes them, and read back."""
    t = datetime(2024, 5, 17, 8, 30, tzinfo=timezone.utc)
    order = assert_type(
        qirex_factory.new_order(
            id="o-1",
            kind=TradeKind.Spot,
            type=1,
            side=TradeSide.Long,
            code="BTC-USDT",
            status=OrderStatus.Filled,
            volume=1,
            price=64000.5,
            filled_volume=1.0,
            filled_price=64000.5,
            fee=0.0,
            create_time=t,
        ),
        qirex.Order,
    )
    assert on_order(order) != ""
    candle = assert_type(
        qirex_factory.new_candle(
            0, "ETH-USDT", CandleInterval.Min1, t, t, 1.0, 2.0, 0.5, 1.5, 10.0, 15.0, 3
        ),
        qirex.Candle,
    )
    assert candle.trades == 3
    pair = assert_type(
        qirex_factory.new_pair(1, "BTC-USDT", "BTC", "USDT", 0.001, 0.01, 5.0), qirex.Pair
    )
    assert on_pair(pair) == "BTC/USDT"
    position = assert_type(
        qirex_factory.new_position(1, "BTC-USDT", 0, 2.5, 100.0, 3), qirex.Position
    )
    assert on_position(position) == 750.0
    # A float field takes any real number: an exact Decimal or Fraction, an IntEnum member.
    exact = assert_type(
        qirex_factory.new_position(
            TradeKind.Future,
            "BTC-USDT",
            TradeSide.Short,
            Decimal("2.5"),
            Fraction(200, 2),
            Leverage.HIGH,
        ),
        qirex.Position,
    )
    assert on_position(exact) == -2500.0
    try:
        qirex_factory.RecordSource()
    except TypeError:  # sources come from engines
        pass
    assert assert_type(qirex_factory.get_include(), str).endswith("include")
    assert assert_type(qirex_factory.get_cmake_dir(), str).endswith("cmake")


if __name__ == "__main__":
    dates()
    enumerations()
    made_records()
    assert safe_float_text() == "not yet implemented"
    print("typed example ran")
