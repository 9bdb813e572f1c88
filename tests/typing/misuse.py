# pyright: strict
"""Misuse of qirex that the type information must flag.

Every line marked `# error` must get an error from both checkers, a line marked
`# error: pyright` from pyright only (mypy does not check that rule), and no other line any.
"""

from datetime import date, datetime

import qirex
import qirex_factory
from qirex import CandleInterval, OrderStatus


def wrong_arguments(d: datetime) -> None:
    qirex.str_to_date(5)  # error
    qirex.str_to_date(b"2024-01-01T00:00:00Z")  # error
    qirex.str_to_date(text="2024-01-01T00:00:00Z")  # error
    qirex.date_to_str("2024-01-01")  # error
    qirex.truncate_to_day(date(2024, 1, 1))  # error
    qirex.ms_to_date(1.5)  # error
    qirex.now_ms(d)  # error


# safe_float never returns, so each call gets a function of its own: code after it is unreachable,
# and checkers do not look at unreachable code.
def safe_float_value() -> None:
    qirex.safe_float("1.5", 2)  # error


def safe_float_decimals() -> None:
    qirex.safe_float(1.5, 2.0)  # error


def safe_float_missing() -> None:
    qirex.safe_float(1.5)  # error


def wrong_results() -> None:
    text: str = qirex.now_ms()  # error
    when: datetime = qirex.date_to_str(qirex.now_date())  # error
    print(text, when)


def assignment_to_fields(
    order: qirex.Order, candle: qirex.Candle, position: qirex.Position
) -> None:
    order.status = OrderStatus.Filled  # error
    order.price = 1.0  # error
    candle.trades = 5  # error
    position.leverage = 10  # error
    del order.id  # error: pyright


def enumerations_are_not_ints(order: qirex.Order, candle: qirex.Candle) -> None:
    status: int = order.status  # error
    minutes: int = CandleInterval.Min5  # error
    print(status, minutes)
    print(candle.interval + 1)  # error
    print([0, 1][OrderStatus.Submitted])  # error
    print(OrderStatus.Created < OrderStatus.Filled)  # error
    print({OrderStatus.Filled})  # error: pyright
    print(OrderStatus.Done)  # error


def no_constructor_and_no_subclass() -> None:
    qirex.Order()  # error
    qirex.RunMode(0)  # error


class MyStatus(OrderStatus):  # error
    pass


def factory_misuse(t: datetime) -> None:
    qirex_factory.new_position(1, "x", 0, 1.0, 1.0)  # error
    qirex_factory.new_position(1, "x", 0, 1.0, 1.0, 2.5)  # error
    qirex_factory.new_position(OrderStatus.Filled, "x", 0, 1.0, 1.0, 2)  # error
    qirex_factory.new_pair(1, b"x", "a", "b", 1.0, 1.0, 1.0)  # error
    qirex_factory.new_pair(1, "x", "a", "b", "0.001", 1.0, 1.0)  # error
    qirex_factory.new_pair(1, "x", "a", "b", 1.0, None, 1.0)  # error
    qirex_factory.new_order("o", 0, 0, 0, "x", 0, 1.0, 1.0, 0.0, 0.0, 0.0, "2024-01-01")  # error
    qirex_factory.new_candle(0, "x", 0, t, t, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, trade=1)  # error


def source_misuse(candles: qirex_factory.RecordSource[qirex.Candle]) -> None:
    qirex_factory.read(5)  # error
    qirex_factory.read(candles, batch="256")  # error
    qirex_factory.RecordSource[int]  # error
    for candle in qirex_factory.read(candles):
        print(candle.status)  # error
