"""The example strategy's back-test over a grid of parameters, each back-test in a worker process.

A back-test replays the sample candles through the example engine (examples/engine/, which makes
each hourly bar a qirex.Candle) into the crossover strategy of engine_demo.py with one pair of
moving-average lengths, fills each of its market orders at the bar's close and hands its result
back to the driver: the bars it traded on (the engine's qirex.Candle records), the filled orders
(qirex.Order, made with qirex_factory.new_order), the final position (qirex.Position) and the
profit. The records cross from the workers to the driver by pickle, as every process pool and
cluster moves results. The driver ranks the back-tests by profit and prints the best parameters.

    python examples/sweep.py --engine-dir build/example-engine           # concurrent.futures
    python examples/sweep.py --engine-dir build/example-engine --dask    # a Dask LocalCluster

With --dask the back-tests run on a LocalCluster of worker processes (Dask distributed must be
installed: `pip install distributed`; it runs on CPython).
"""

import argparse
import concurrent.futures
import itertools
import pathlib
import sys

import qirex
import qirex_factory
from engine_demo import CANDLES, CrossoverStrategy

ROOT = pathlib.Path(__file__).resolve().parent.parent
FEE_RATE = 0.001  # of the traded amount
# The grid: every pair of a fast and a slow moving-average length, the fast one shorter.
FAST = (2, 3, 4, 5)
SLOW = (6, 8, 10, 12)
GRID = [(fast, slow) for fast, slow in itertools.product(FAST, SLOW) if fast < slow]


def backtest(engine_dir, fast, slow):
    """One back-test in this process: the strategy with moving averages of `fast` and `slow` bars
    over the sample, through the example engine built in `engine_dir`. A dict of the parameters,
    the profit and the records made on the way."""
    if engine_dir not in sys.path:  # a worker process finds the engine there too
        sys.path.insert(0, engine_dir)
    import qirex_example_engine

    strategy = CrossoverStrategy(fast=fast, slow=slow)
    bars = []  # every bar, in time order
    traded = {}  # the bar each order was placed on, by order id

    def on_candle(candle):
        bars.append(candle)
        placed = len(strategy.orders)
        strategy.on_candle(candle)
        if len(strategy.orders) > placed:
            traded[strategy.orders[-1].id] = candle

    qirex_example_engine.replay(str(CANDLES), "BTCUSDT", on_candle)
    orders = [fill(order) for order in strategy.orders]
    position, profit = settle(orders, bars[-1])
    return {
        "fast": fast,
        "slow": slow,
        "profit": profit,
        "orders": orders,
        "bars": [traded[order.id] for order in orders],
        "position": position,
    }


def fill(order):
    """The market order filled in full at its price, the fee taken on the amount."""
    return qirex_factory.new_order(
        id=order.id,
        kind=order.kind,
        type=order.type,
        side=order.side,
        code=order.code,
        status=qirex.OrderStatus.Filled,
        volume=order.volume,
        price=order.price,
        filled_volume=order.volume,
        filled_price=order.price,
        fee=order.volume * order.price * FEE_RATE,
        create_time=order.create_time,
    )


def settle(orders, last_bar):
    """The position that the filled orders leave (its price the average entry price) and the
    profit, the position valued at the last bar's close, fees paid."""
    net = average = profit = 0.0  # net > 0: long
    for order in orders:
        signed = order.filled_volume if order.side == qirex.TradeSide.Long else -order.filled_volume
        profit -= order.fee
        if net == 0 or (net > 0) == (signed > 0):  # opens or adds to the position
            average = (average * abs(net) + order.filled_price * abs(signed)) / abs(net + signed)
        else:  # reduces, closes or reverses it
            closed = min(abs(signed), abs(net))
            profit += (order.filled_price - average) * closed * (1 if net > 0 else -1)
            if abs(signed) > abs(net):
                average = order.filled_price
        net += signed
        if abs(net) < 1e-12:
            net = average = 0.0
    profit += net * (last_bar.close - average)
    side = qirex.TradeSide.Long if net >= 0 else qirex.TradeSide.Short
    position = qirex_factory.new_position(
        kind=last_bar.kind,
        code=last_bar.code,
        side=side,
        volume=abs(net),
        price=average,
        leverage=1,
    )
    return position, profit


def sweep_with_futures(engine_dir, grid, workers=None):
    """The back-tests of `grid` in a concurrent.futures process pool, in the grid's order."""
    with concurrent.futures.ProcessPoolExecutor(max_workers=workers) as pool:
        futures = [pool.submit(backtest, engine_dir, fast, slow) for fast, slow in grid]
        return [future.result() for future in futures]


def sweep_with_dask(engine_dir, grid, workers=None):
    """The back-tests of `grid` on a Dask LocalCluster of worker processes, in the grid's order."""
    import logging

    from distributed import Client, LocalCluster

    with (
        LocalCluster(
            n_workers=workers or 2,
            threads_per_worker=1,
            processes=True,
            dashboard_address=None,
            silence_logs=logging.ERROR,
        ) as cluster,
        Client(cluster) as client,
    ):
        futures = [
            client.submit(backtest, engine_dir, fast, slow, pure=False) for fast, slow in grid
        ]
        return client.gather(futures)


def report(results):
    """Prints every back-test, most profitable first, and returns the best."""
    ranked = sorted(results, key=lambda r: r["profit"], reverse=True)
    print(f"{'fast':>4} {'slow':>4} {'orders':>6} {'profit':>9}  final position")
    for r in ranked:
        p = r["position"]
        held = f"{p.side!r} {p.volume:.1f} {p.code} at {p.price:.2f}" if p.volume else "flat"
        print(f"{r['fast']:4d} {r['slow']:4d} {len(r['orders']):6d} {r['profit']:9.2f}  {held}")
    best = ranked[0]
    print(
        f"best: fast={best['fast']} slow={best['slow']}, profit {best['profit']:.2f} "
        f"from {len(best['orders'])} orders"
    )
    return best


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument(
        "--engine-dir",
        default=str(ROOT / "build" / "example-engine"),
        help="where the engine extension was built",
    )
    parser.add_argument("--dask", action="store_true", help="run on a Dask LocalCluster")
    parser.add_argument(
        "--workers", type=int, help="worker processes (default: as the pool or cluster chooses)"
    )
    args = parser.parse_args(argv)
    engine_dir = str(pathlib.Path(args.engine_dir).resolve())
    sweep = sweep_with_dask if args.dask else sweep_with_futures
    return report(sweep(engine_dir, GRID, args.workers))


if __name__ == "__main__":
    main()
