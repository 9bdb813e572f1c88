"""Calls into every entry point of qirex, on the success path and on each error path, shared by
the reliability checks (recursion-depth scan, thread stress, reference-leak check).

Each call is a (name, function, expected exception class or None) row. A call that should succeed
returns its result; the checks compare results and exception texts between runs, so every call
is deterministic (now_ms and now_date are reduced to their types).
"""

import datetime as dt
import os
import sys
from datetime import datetime, timedelta, timezone, tzinfo

import qirex

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "python"))
import qirex_factory as factory
from argument_kinds import Index, IndexRaises, UtcSubclass  # found through the path above

UTC = timezone.utc
T = datetime(2024, 5, 17, 8, 30, 15, 123456, tzinfo=UTC)


class OffsetZero(tzinfo):
    def utcoffset(self, d):
        return timedelta(0)


class EqualsUtc(OffsetZero):
    def __eq__(self, other):
        return other is UTC

    __hash__ = tzinfo.__hash__


def _records():
    t = T
    return [
        factory.new_pair(1, "BTC-USDT", "BTC", "泰达币", 0.001, 0.01, 5.0),
        factory.new_candle(0, "ETH-USDT", 4, t, t, 1.0, 2.0, 0.5, 1.5, 10.0, 15.0, 2**63 - 1),
        factory.new_order("订单-1", 1, 1, 1, "BTC-USDT", 3, 3.0, 64000.5, 1.0, 63999.75, 0.02, t),
        factory.new_position(1, "BTC-USDT", 0, 2.5, 100.0, -20),
    ]


RECORDS = _records()
PANIC = "PanicException"  # its class is not reachable by name: rows compare the class name

# (name, call, expected exception: None, an exception class or PANIC)
CALLS = [
    # ms_to_date: success, an __index__ object, and each error path
    ("ms_to_date", lambda: qirex.ms_to_date(1_700_000_000_123), None),
    ("ms_to_date negative", lambda: qirex.ms_to_date(-1), None),
    ("ms_to_date __index__", lambda: qirex.ms_to_date(Index(86_400_000)), None),
    ("ms_to_date keyword", lambda: qirex.ms_to_date(ts=0), None),
    ("ms_to_date str", lambda: qirex.ms_to_date("0"), TypeError),
    ("ms_to_date float", lambda: qirex.ms_to_date(1.5), TypeError),
    ("ms_to_date 2**70", lambda: qirex.ms_to_date(2**70), OverflowError),
    ("ms_to_date __index__ raises", lambda: qirex.ms_to_date(IndexRaises()), ValueError),
    ("ms_to_date year 10000", lambda: qirex.ms_to_date(253_402_300_800_000), ValueError),
    ("ms_to_date out of range", lambda: qirex.ms_to_date(2**63 - 1), RuntimeError),
    ("ms_to_date missing", lambda: qirex.ms_to_date(), TypeError),
    ("ms_to_date two", lambda: qirex.ms_to_date(1, 2), TypeError),
    ("ms_to_date bad keyword", lambda: qirex.ms_to_date(t=1), TypeError),
    ("ms_to_date twice", lambda: qirex.ms_to_date(1, ts=1), TypeError),
    # str_to_date
    ("str_to_date", lambda: qirex.str_to_date("2024-03-05T14:30:00.123456789+08:00"), None),
    ("str_to_date leap second", lambda: qirex.str_to_date("2016-12-31T23:59:60Z"), None),
    ("str_to_date unparsable", lambda: qirex.str_to_date("2024-03-05"), RuntimeError),
    ("str_to_date int", lambda: qirex.str_to_date(5), TypeError),
    ("str_to_date surrogate", lambda: qirex.str_to_date("2024\ud800"), UnicodeEncodeError),
    ("str_to_date year 0", lambda: qirex.str_to_date("0000-01-01T00:00:00Z"), ValueError),
    # date_to_str
    ("date_to_str", lambda: qirex.date_to_str(T), None),
    ("date_to_str subclass", lambda: qirex.date_to_str(UtcSubclass(2024, 1, 2, tzinfo=UTC)), None),
    ("date_to_str equal zone", lambda: qirex.date_to_str(T.replace(tzinfo=EqualsUtc())), None),
    ("date_to_str naive", lambda: qirex.date_to_str(datetime(2024, 1, 1)), TypeError),
    (
        "date_to_str +08:00",
        lambda: qirex.date_to_str(datetime(2024, 1, 1, tzinfo=timezone(timedelta(hours=8)))),
        ValueError,
    ),
    ("date_to_str date", lambda: qirex.date_to_str(dt.date(2024, 1, 1)), TypeError),
    # truncate_to_day
    ("truncate_to_day", lambda: qirex.truncate_to_day(T), None),
    ("truncate_to_day str", lambda: qirex.truncate_to_day("2024-01-01"), TypeError),
    (
        "truncate_to_day other zone",
        lambda: qirex.truncate_to_day(T.replace(tzinfo=OffsetZero())),
        ValueError,
    ),
    # clock: the values change, their types do not
    ("now_ms", lambda: type(qirex.now_ms()), None),
    ("now_date", lambda: type(qirex.now_date()), None),
    ("now_ms argument", lambda: qirex.now_ms(1), TypeError),
    # safe_float: conversion errors, then the fault
    ("safe_float", lambda: qirex.safe_float(1.5, 2), PANIC),
    ("safe_float str", lambda: qirex.safe_float("x", 2), TypeError),
    ("safe_float decimals", lambda: qirex.safe_float(1.5, "2"), TypeError),
    # enumerations: every slot
    ("enum repr", lambda: repr(qirex.OrderStatus.PartialFilled), None),
    ("enum int", lambda: int(qirex.EventType.OrderChange), None),
    ("enum == int", lambda: qirex.RunMode.Live == 2, None),
    ("enum != member", lambda: qirex.RunMode.Live != qirex.RunMode.Backtest, None),
    ("enum == __index__", lambda: qirex.RunMode.Live == Index(2), None),
    ("enum == raising __index__", lambda: qirex.RunMode.Live == IndexRaises(), None),
    ("enum == 2**70", lambda: qirex.RunMode.Live == 2**70, None),
    ("enum < member", lambda: qirex.RunMode.Live < qirex.RunMode.Live, TypeError),
    ("enum hash", lambda: hash(qirex.RunMode.Live), TypeError),
    ("enum constructor", lambda: qirex.RunMode(), TypeError),
    ("record constructor", lambda: qirex.Order(1, 2), TypeError),
]

# making records: every maker, keywords, each kind of refused field, a missing field
_ORDER = dict(
    id="订单-1",
    kind=1,
    type=1,
    side=qirex.TradeSide.Short,
    code="BTC-USDT",
    status=3,
    volume=3.0,
    price=64000.5,
    filled_volume=1.0,
    filled_price=63999.75,
    fee=0.02,
    create_time=T,
)


def _fields(record):
    """Every field of a new record, read: comparable between runs, as the record is not."""
    return tuple(getattr(record, n) for n in type(record).__dict__ if not n.startswith("__"))


CALLS += [
    (
        "new_pair",
        lambda: _fields(factory.new_pair(1, "BTC-USDT", "BTC", "泰达币", 0.001, 0.01, 5.0)),
        None,
    ),
    (
        "new_candle",
        lambda: _fields(factory.new_candle(0, "ETH", 4, T, T, 1.0, 2.0, 0.5, 1.5, 10.0, 15.0, 7)),
        None,
    ),
    ("new_order by keyword", lambda: _fields(factory.new_order(**_ORDER)), None),
    (
        "new_position",
        lambda: _fields(factory.new_position(1, "BTC-USDT", 0, 2.5, 100.0, -20)),
        None,
    ),
    ("new_order status 6", lambda: factory.new_order(**{**_ORDER, "status": 6}), ValueError),
    ("new_order kind 2**70", lambda: factory.new_order(**{**_ORDER, "kind": 2**70}), ValueError),
    (
        "new_order other enum",
        lambda: factory.new_order(**{**_ORDER, "kind": qirex.RunMode.Live}),
        TypeError,
    ),
    ("new_order id int", lambda: factory.new_order(**{**_ORDER, "id": 1}), TypeError),
    (
        "new_order id surrogate",
        lambda: factory.new_order(**{**_ORDER, "id": "\udcff"}),
        UnicodeEncodeError,
    ),
    (
        "new_order naive time",
        lambda: factory.new_order(**{**_ORDER, "create_time": datetime(2024, 1, 1)}),
        TypeError,
    ),
    (
        "new_order +08:00",
        lambda: factory.new_order(
            **{**_ORDER, "create_time": datetime(2024, 1, 1, tzinfo=timezone(timedelta(hours=8)))}
        ),
        ValueError,
    ),
    (
        "new_order __index__ volume",
        lambda: _fields(factory.new_order(**{**_ORDER, "volume": Index(2)})),
        None,
    ),
    (
        "new_position leverage 2**31",
        lambda: factory.new_position(1, "x", 0, 1.0, 1.0, 2**31),
        ValueError,
    ),
    ("new_position missing", lambda: factory.new_position(1, "x", 0, 1.0, 1.0), TypeError),
    (
        "new_position unknown keyword",
        lambda: factory.new_position(1, "x", 0, 1.0, 1.0, lever=2),
        TypeError,
    ),
]

# every field of every record
for _record in RECORDS:
    for _field in [n for n in type(_record).__dict__ if not n.startswith("__")]:
        CALLS.append(
            (
                f"{type(_record).__name__}.{_field}",
                (lambda r=_record, f=_field: getattr(r, f)),
                None,
            )
        )


def outcome(call):
    """What a call gave, comparable between runs: ('ok', result) or ('raised', class, text)."""
    try:
        return ("ok", call())
    except BaseException as exc:  # PanicException derives from BaseException
        return ("raised", type(exc).__name__, str(exc))


def matches(expected, result):
    """Whether an outcome is the one a row expects (its exception class, or success)."""
    if expected is None:
        return result[0] == "ok"
    name = expected if isinstance(expected, str) else expected.__name__
    return result[0] == "raised" and result[1] == name
