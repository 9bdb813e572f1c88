"""A Python strategy driven by a native engine, the way qirex's types are meant to be used.

The engine (examples/engine/engine.cpp, the extension qirex_example_engine) is C++ built only
against the installed qirex_factory.h. It reads the sample of 30-minute candles
(examples/data/candles.csv) and folds them into hourly bars, which it hands over as a record
source: the loop below reads them with qirex_factory.read, the engine filling a batch of them at a
time without the interpreter lock, and hands each qirex.Candle to the strategy. The strategy
follows a fast and a slow moving average of the close and, when they cross after its start time,
places a market order: a qirex.Order made with qirex_factory.new_order, as a Python back-test
engine would make it.

    make run            # builds the engine into build/example-engine, then runs this under PyPy
    python examples/engine_demo.py --engine-dir build/example-engine
"""

import argparse
import collections
import pathlib
import sys

import qirex
import qirex_factory

ROOT = pathlib.Path(__file__).resolve().parent.parent
CANDLES = ROOT / "examples" / "data" / "candles.csv"


class CrossoverStrategy:
    """Goes long when the fast average of the close crosses above the slow one, short below."""

    def __init__(self, fast=3, slow=8, start="2024-02-28T00:00:00Z", volume=0.1):
        self.fast, self.slow, self.volume = fast, slow, volume
        self.start = qirex.str_to_date(start)  # no orders before this instant
        self.closes = collections.deque(maxlen=slow)
        self.above = None  # whether the fast average was above the slow one at the last bar
        self.orders = []
        self.days = {}  # midnight UTC -> [bars, first open, last close]
        self.first_open_time = None

    def on_candle(self, candle):
        assert type(candle) is qirex.Candle and candle.interval == qirex.CandleInterval.Hour1
        if self.first_open_time is None:
            self.first_open_time = candle.open_time
        day = self.days.setdefault(
            qirex.truncate_to_day(candle.open_time), [0, candle.open, candle.close]
        )
        day[0] += 1
        day[2] = candle.close

        self.closes.append(candle.close)
        if len(self.closes) < self.slow:
            return
        closes = list(self.closes)
        above = sum(closes[-self.fast :]) / self.fast > sum(closes) / self.slow
        if self.above is not None and above != self.above and candle.close_time >= self.start:
            self.place(candle, qirex.TradeSide.Long if above else qirex.TradeSide.Short)
        self.above = above

    def place(self, candle, side):
        self.orders.append(
            qirex_factory.new_order(
                id=f"x-{len(self.orders) + 1}",
                kind=candle.kind,
                type=qirex.TradeType.Market,
                side=side,
                code=candle.code,
                status=qirex.OrderStatus.Created,
                volume=self.volume,
                price=candle.close,
                filled_volume=0.0,
                filled_price=0.0,
                fee=0.0,
                create_time=candle.close_time,
            )
        )

    def report(self, bars):
        print(
            f"{bars} hourly bars from {CANDLES.name}, the first opening "
            f"{qirex.date_to_str(self.first_open_time)}"
        )
        print(f"{'day (UTC)':26} {'bars':>4} {'open':>9} {'close':>9}")
        for midnight, (count, open_, close) in self.days.items():
            print(f"{qirex.date_to_str(midnight):26} {count:4d} {open_:9.2f} {close:9.2f}")
        print(
            f"\n{len(self.orders)} orders from {self.fast}/{self.slow}-bar crossovers after "
            f"{qirex.date_to_str(self.start)}:"
        )
        for order in self.orders:
            print(
                f"  {order.id:5} {qirex.date_to_str(order.create_time)}  {order.side!r:16} "
                f"{order.type!r:17} {order.volume} {order.code} at {order.price:.2f}"
            )


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument(
        "--engine-dir",
        default=str(ROOT / "build" / "example-engine"),
        help="where the engine extension was built",
    )
    args = parser.parse_args(argv)
    sys.path.insert(0, args.engine_dir)
    import qirex_example_engine

    strategy = CrossoverStrategy()
    bars = 0
    for candle in qirex_factory.read(qirex_example_engine.replay_source(str(CANDLES), "BTCUSDT")):
        strategy.on_candle(candle)
        bars += 1
    strategy.report(bars)
    return strategy


if __name__ == "__main__":
    main()
