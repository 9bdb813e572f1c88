"""A strategy's loop: every field of a Candle and of an Order read once per event, with the
comparisons and arithmetic strategy code does, on qirex's records and on `__slots__` objects
holding the same values (IntEnum members, str, datetime, float, int).

    .venv-pypy/bin/python bench/strategy.py [EVENTS [REPEATS]] [--json PATH]

Each event reads all twelve fields of a Candle (the kind and interval compared with constants, the
code with a str, a running maximum of the open time, arithmetic on the prices) and all twelve of
an Order (status, side, type and kind compared, ids compared, the fill's value and fee added up,
the creation time compared with the candle's). Records come from a pool of 64 of each, so no read
is loop-invariant; the loop's results are returned, so none can be dropped. One loop is compiled
per implementation (PyPy's JIT specialises a shared loop on the first objects it meets). Figures
are medians of interleaved repeats of the process's CPU time, in nanoseconds per event; the ratio
is qirex against the `__slots__` objects on the same machine in the same process.
"""
import gc
import json
import statistics
import sys
import time
from datetime import datetime, timedelta, timezone
from enum import IntEnum

import qirex_factory
import qirex

POOL = 64
UTC = timezone.utc

LOOP = """
def run(candles, orders, n, Kind, Interval, Status, Side, Type):
    total = 0.0
    filled = 0
    latest = None
    for i in range(n):
        c = candles[i & 63]
        o = orders[i & 63]
        if c.kind == Kind.Spot and c.interval == Interval.Min1:
            filled += 1
        if c.code == "ETH-USDT":
            filled += 1
        opened = c.open_time
        if latest is None or opened > latest:
            latest = opened
        if c.close_time < opened:
            filled -= 1
        total += (c.close - c.open) * c.volume + (c.high - c.low) + c.amount / (c.trades + 1)
        status = o.status
        if status == Status.Filled or status == Status.PartialFilled:
            filled += 1
        if o.side == Side.Long and o.type == Type.Limit and o.kind == Kind.Future:
            filled += 1
        if o.id == "none" or o.code == "none":
            filled -= 1
        total += o.filled_volume * o.filled_price - o.fee + o.volume * o.price
        if o.create_time > opened:
            filled += 1
    return total, filled, latest
"""


class TradeKind(IntEnum):
    Spot = 0
    Future = 1


class TradeType(IntEnum):
    Limit = 0
    Market = 1


class TradeSide(IntEnum):
    Long = 0
    Short = 1


class OrderStatus(IntEnum):
    Created = 0
    Submitted = 1
    PartialFilled = 2
    Filled = 3
    Canceled = 4
    Rejected = 5


class CandleInterval(IntEnum):
    Min1 = 0
    Min5 = 1
    Min15 = 2
    Hour1 = 3
    Day1 = 4


class Plain:
    """A __slots__ object whose fields are given in the order of its subclass's __slots__."""
    __slots__ = ()

    def __init__(self, *values):
        for name, value in zip(self.__slots__, values):
            setattr(self, name, value)


class PlainCandle(Plain):
    __slots__ = ("kind", "code", "interval", "open_time", "close_time", "open", "high", "low",
                 "close", "volume", "amount", "trades")


class PlainOrder(Plain):
    __slots__ = ("id", "kind", "type", "side", "code", "status", "volume", "price",
                 "filled_volume", "filled_price", "fee", "create_time")


def candle_values(i):
    start = datetime(2024, 1, 1, tzinfo=UTC) + timedelta(minutes=i)
    return (i % 2, "ETH-USDT" if i % 3 else "BTC-USDT", i % 5, start, start + timedelta(minutes=1),
            100.0 + i, 101.5 + i, 99.0 + i, 100.5 + i, 10.0 + i, 1000.0 + i, 50 + i)


def order_values(i):
    created = datetime(2024, 1, 1, tzinfo=UTC) + timedelta(minutes=i, seconds=30)
    return (f"订单-{i:04d}" if i % 2 else f"order-{i:04d}", i % 2, (i // 2) % 2, (i // 4) % 2,
            "BTC-USDT-SWAP", i % 6, 1.0 + i, 64000.5 + i, 0.5, 63999.75, 0.02, created)


def plain(cls, values, enums):
    """`values` with the enumeration positions given as IntEnum members."""
    return cls(*(enums[k](v) if k in enums else v for k, v in enumerate(values)))


def implementations():
    candles = [qirex_factory.new_candle(*candle_values(i)) for i in range(POOL)]
    orders = [qirex_factory.new_order(*order_values(i)) for i in range(POOL)]
    plain_candles = [plain(PlainCandle, candle_values(i), {0: TradeKind, 2: CandleInterval})
                     for i in range(POOL)]
    plain_orders = [plain(PlainOrder, order_values(i),
                          {1: TradeKind, 2: TradeType, 3: TradeSide, 5: OrderStatus})
                    for i in range(POOL)]
    return {
        "qirex": (candles, orders, (qirex.TradeKind, qirex.CandleInterval, qirex.OrderStatus,
                                    qirex.TradeSide, qirex.TradeType)),
        "__slots__": (plain_candles, plain_orders,
                      (TradeKind, CandleInterval, OrderStatus, TradeSide, TradeType)),
    }


def compile_loop(label):
    namespace = {}
    exec(compile(LOOP, f"<strategy {label}>", "exec"), namespace)
    return namespace["run"]


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--json")]
    json_path = next((a.split("=", 1)[1] for a in sys.argv[1:] if a.startswith("--json=")), None)
    n = int(args[0]) if args else 1_000_000
    repeats = int(args[1]) if len(args) > 1 else 9

    cases = {label: (compile_loop(label), impl) for label, impl in implementations().items()}
    results = {label: run(*impl[:2], 2_000, *impl[2]) for label, (run, impl) in cases.items()}
    if results["qirex"] != results["__slots__"]:
        sys.exit(f"the loops disagree: {results}")
    for run, (candles, orders, enums) in cases.values():  # warm up: both traced before timing
        run(candles, orders, n // 4, *enums)
    samples = {label: [] for label in cases}
    for _ in range(repeats):
        for label, (run, (candles, orders, enums)) in cases.items():
            gc.collect()
            start = time.process_time_ns()
            run(candles, orders, n, *enums)
            samples[label].append((time.process_time_ns() - start) / n)
    median = {label: statistics.median(values) for label, values in samples.items()}
    ratio = median["qirex"] / median["__slots__"]

    name = f"{sys.implementation.name} {sys.version.split()[0]}"
    print(f"{name}: ns per event (a Candle and an Order, every field), median of {repeats}"
          f" interleaved repeats of {n} events")
    for label, ns in median.items():
        print(f"  {label:<10}{ns:>10.1f}")
    print(f"  qirex / __slots__ = {ratio:.2f}")
    if json_path:
        with open(json_path, "w") as f:
            json.dump({"interpreter": name, "events": n, "repeats": repeats, "ns": median,
                       "ratio": ratio}, f, indent=1)


if __name__ == "__main__":
    main()
