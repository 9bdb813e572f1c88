"""Times qirex_factory.new_order against a frozen dataclass with hand-written __slots__ (3.9-safe),
both built from the same pre-built arguments, by keyword and by position; and
qirex_factory.new_candle against a plain __slots__ class's constructor (bench/strategy.py's
SlotsCandle), by keyword.

    python bench/factory_speed.py [--repeats R] [--out bench/results/factory-INTERPRETER.json]

The targets: on CPython 3.11, new_order by keyword costs at most 0.6x the dataclass by keyword; on
PyPy, new_candle by keyword at most 4x the __slots__ class's constructor by keyword.
Each case runs in a loop compiled for it alone, first untimed to warm up, then in interleaved
repeats, each after a full collection, every result kept; the figure is the median over the
repeats of the thread's CPU time per call, the empty loop's time subtracted. Read the figures as
ratios on one machine.
"""

import argparse
import dataclasses
import gc
import json
import platform
import statistics
import sys
import time
from datetime import datetime, timezone

import qirex
import qirex_factory
from strategy import CANDLE_ENUMS, QIREX_ENUMS, SlotsCandle, candle_values, with_members


@dataclasses.dataclass(frozen=True)
class DataOrder:
    __slots__ = (
        "id",
        "kind",
        "type",
        "side",
        "code",
        "status",
        "volume",
        "price",
        "filled_volume",
        "filled_price",
        "fee",
        "create_time",
    )
    id: str
    kind: qirex.TradeKind
    type: qirex.TradeType
    side: qirex.TradeSide
    code: str
    status: qirex.OrderStatus
    volume: float
    price: float
    filled_volume: float
    filled_price: float
    fee: float
    create_time: datetime


ARGS = (
    "order-0001",
    qirex.TradeKind.Future,
    qirex.TradeType.Limit,
    qirex.TradeSide.Short,
    "BTC-USDT-SWAP",
    qirex.OrderStatus.Filled,
    3.0,
    64000.5,
    1.0,
    63999.75,
    0.02,
    datetime(2024, 5, 1, 12, 30, 15, 250_000, timezone.utc),
)

CANDLE_ARGS = with_members(candle_values(7), CANDLE_ENUMS, QIREX_ENUMS)

# Each result is kept in a ring of slots, so that PyPy's JIT can neither drop a call nor skip
# building its result.
LOOP = """
def run(n, make, a):
    {unpack}
    ring = [None] * 64
    for i in range(n):
        ring[i & 63] = {call}
    return ring
"""
UNPACK = "a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11 = a"
BY_KEYWORD = (
    "make(id=a0, kind=a1, type=a2, side=a3, code=a4, status=a5, volume=a6, price=a7, "
    "filled_volume=a8, filled_price=a9, fee=a10, create_time=a11)"
)
BY_POSITION = "make(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11)"

CANDLE_BY_KEYWORD = (
    "make(kind=a0, code=a1, interval=a2, open_time=a3, close_time=a4, open=a5, "
    "high=a6, low=a7, close=a8, volume=a9, amount=a10, trades=a11)"
)

# name: (maker, its arguments, the call)
CASES = {
    "dataclass by keyword": (DataOrder, ARGS, BY_KEYWORD),
    "new_order by keyword": (qirex_factory.new_order, ARGS, BY_KEYWORD),
    "dataclass by position": (DataOrder, ARGS, BY_POSITION),
    "new_order by position": (qirex_factory.new_order, ARGS, BY_POSITION),
    "__slots__ class by keyword": (SlotsCandle, CANDLE_ARGS, CANDLE_BY_KEYWORD),
    "new_candle by keyword": (qirex_factory.new_candle, CANDLE_ARGS, CANDLE_BY_KEYWORD),
    "empty loop": (None, ARGS, "a0"),
}


def compiled(call):
    namespace = {}
    exec(LOOP.format(unpack=UNPACK, call=call), namespace)
    return namespace["run"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeats", type=int, default=9)
    parser.add_argument("--calls", type=int, default=200_000)
    parser.add_argument("--out")
    options = parser.parse_args()
    made = qirex_factory.new_order(*ARGS)
    assert type(made) is qirex.Order and made.status == qirex.OrderStatus.Filled
    loops = {name: compiled(call) for name, (_, _, call) in CASES.items()}
    for name, (make, args, _) in CASES.items():
        loops[name](options.calls // 4, make, args)  # warm-up
    times = {name: [] for name in CASES}
    names = list(CASES)
    for r in range(options.repeats):
        for name in names[r % len(names) :] + names[: r % len(names)]:
            gc.collect()
            start = time.thread_time_ns()
            loops[name](options.calls, CASES[name][0], CASES[name][1])
            times[name].append((time.thread_time_ns() - start) / options.calls)
    empty = statistics.median(times["empty loop"])
    ns = {name: statistics.median(t) - empty for name, t in times.items() if name != "empty loop"}
    ratios = {
        "by keyword": ns["new_order by keyword"] / ns["dataclass by keyword"],
        "by position": ns["new_order by position"] / ns["dataclass by position"],
        "new_candle by keyword": ns["new_candle by keyword"] / ns["__slots__ class by keyword"],
    }
    implementation = platform.python_implementation()
    print(
        f"{implementation} {platform.python_version()}, ns per call (median of "
        f"{options.repeats}, empty loop of {empty:.1f} ns subtracted):"
    )
    for name, value in ns.items():
        print(f"  {name:28} {value:8.1f}")
    for kind, ratio in ratios.items():
        against = "__slots__ class" if kind.startswith("new_candle") else "dataclass"
        print(
            f"  {kind.split(' by ')[0] if kind.startswith('new_') else 'new_order'} / {against}"
            f" {kind.split(' ', 1)[-1] if kind.startswith('new_') else kind}: {ratio:.2f}x"
        )
    if options.out:
        with open(options.out, "w", encoding="utf-8") as out:
            json.dump(
                {
                    "interpreter": implementation,
                    "version": platform.python_version(),
                    "ns": ns,
                    "ratios": ratios,
                },
                out,
                indent=2,
            )
            out.write("\n")


if __name__ == "__main__":
    sys.exit(main())
