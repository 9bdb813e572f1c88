"""What a strategy pays for each record when an engine hands its records over as a record source.

    python bench/sources.py --c-engine-dir DIR --out RESULTS/sources-NAME.json

`make bench` (or `make bench-sources` alone) runs it under PyPy and under CPython, with the C++
example engine (examples/engine/) built for that interpreter. Every case hands the same 10^6
records of the made-up series (the engine's make_candles, and its series of orders) to a strategy
in one process, in the ways an engine can:

- "source": `for c in qirex_factory.read(engine.candle_source(code, n)): strategy(c)`, the engine
  filling qirex's buffer in batches (order_source for the orders);
- "callback": the engine's `make_candles(code, n, strategy)`, which makes each candle through the
  C API's table and calls the strategy with it (today's makers; candles only);
- "python": a pure-Python engine making the same values as `__slots__` objects (IntEnum members,
  str, datetime, float, int) and calling the strategy with each.

Each with a strategy that reads every field (comparisons and arithmetic, as strategy code does)
and with one that does nothing. Each case runs in code compiled for it alone (PyPy's JIT
specialises a shared loop on the first objects it meets), is warmed up, then timed in interleaved
repeats of the process's CPU time; a figure is the median ns per record. PyPy runs with its
default JIT settings. Before anything is timed, the source's records are checked against the
makers' (every field), and every strategy's answer is checked to be the same on every path.

The targets, each a ratio of two figures of the same run: on PyPy, the source against the
pure-Python engine, at most 0.5 with the strategy reading every field (candles, and orders) and
0.4 with the strategy doing nothing; on CPython, the source at most 1.1 times the callback.
"""

import argparse
import gc
import json
import statistics
import sys
import time
import types
from datetime import datetime, timedelta, timezone

import qirex
import qirex_factory
from engines import iqr
from records import interpreter
from strategy import (
    CandleInterval,
    OrderStatus,
    SlotsCandle,
    SlotsOrder,
    TradeKind,
    TradeSide,
    TradeType,
)

PYPY = hasattr(sys, "pypy_version_info")
RECORDS = 10**6
CODE = "BTCUSDT"
UTC = timezone.utc
START = datetime(2024, 1, 1, tzinfo=UTC)

# The strategies, compiled once per case. Each returns what it found, so that nothing it reads can
# be dropped, and so that every path can be checked to give the same answer.
STRATEGIES = '''
class CandleStrategy:
    """Reads every field of each candle."""

    def __init__(self, Kind, Interval):
        self.Kind, self.Interval = Kind, Interval
        self.total, self.count, self.latest = 0.0, 0, None

    def __call__(self, c):
        if c.kind == self.Kind.Spot and c.interval == self.Interval.Hour1:
            self.count += 1
        if c.code == "ETH-USDT":
            self.count -= 1
        opened = c.open_time
        if self.latest is None or opened > self.latest:
            self.latest = opened
        if c.close_time < opened:
            self.count -= 1
        self.total += (c.close - c.open) * c.volume + (c.high - c.low) + c.amount / (c.trades + 1)

    def answer(self):
        return self.total, self.count, self.latest


class OrderStrategy:
    """Reads every field of each order."""

    def __init__(self, Kind, Type, Side, Status):
        self.Kind, self.Type, self.Side, self.Status = Kind, Type, Side, Status
        self.total, self.count, self.latest = 0.0, 0, None

    def __call__(self, o):
        status = o.status
        if status == self.Status.Filled or status == self.Status.PartialFilled:
            self.count += 1
        if o.side == self.Side.Long and o.type == self.Type.Limit and o.kind == self.Kind.Future:
            self.count += 1
        if o.id == "none" or o.code == "none":
            self.count -= 1
        self.total += o.filled_volume * o.filled_price - o.fee + o.volume * o.price
        created = o.create_time
        if self.latest is None or created > self.latest:
            self.latest = created

    def answer(self):
        return self.total, self.count, self.latest


class Nothing:
    """Does nothing with each record."""

    def __init__(self, *enums):
        self.count = 0

    def __call__(self, record):
        pass

    def answer(self):
        return None


def read_source(source, strategy):
    for record in read(source):
        strategy(record)


def python_candles(code, n, strategy):
    hour = timedelta(hours=1)
    last = timedelta(seconds=3599, microseconds=999000)
    for i in range(n):
        opened = START + hour * i
        open_ = 40000.0 + (i % 1000) * 0.5
        close = open_ + 3.0
        volume = 1.0 + (i % 7)
        strategy(PlainCandle(TradeKind.Spot, code, CandleInterval.Hour1, opened, opened + last,
                             open_, open_ + 12.5, open_ - 7.25, close, volume, volume * close, i))


def python_orders(code, n, strategy):
    minute = timedelta(minutes=1)
    millisecond = timedelta(milliseconds=1)
    kinds, types, sides, statuses = tuple(TradeKind), tuple(TradeType), tuple(TradeSide), tuple(
        OrderStatus)
    for i in range(n):
        volume = 1.0 + (i % 5) * 0.25
        price = 40000.0 + (i % 1000) * 0.5
        filled_volume = volume / 2
        filled_price = price - 1.5
        strategy(PlainOrder("order-%d" % i, kinds[i % 2], types[i // 2 % 2], sides[i // 4 % 2],
                            code, statuses[i % 6], volume, price,
                            filled_volume, filled_price, filled_volume * filled_price * 0.001,
                            START + minute * i + millisecond * (i % 1000)))
'''


QIREX_CANDLE_ENUMS = (qirex.TradeKind, qirex.CandleInterval)
PLAIN_CANDLE_ENUMS = (TradeKind, CandleInterval)
QIREX_ORDER_ENUMS = (qirex.TradeKind, qirex.TradeType, qirex.TradeSide, qirex.OrderStatus)
PLAIN_ORDER_ENUMS = (TradeKind, TradeType, TradeSide, OrderStatus)


def compiled(label):
    """The strategies and engines' loops, compiled for the case `label` alone, in a module's
    namespace (PyPy's JIT folds a module's globals into constants, not a plain dict's)."""
    namespace = types.ModuleType(f"sources_{label}").__dict__
    namespace.update(
        {
            "read": qirex_factory.read,
            "START": START,
            "timedelta": timedelta,
            "PlainCandle": SlotsCandle,
            "PlainOrder": SlotsOrder,
            "TradeKind": TradeKind,
            "TradeType": TradeType,
            "TradeSide": TradeSide,
            "OrderStatus": OrderStatus,
            "CandleInterval": CandleInterval,
        }
    )
    exec(compile(STRATEGIES, f"<sources {label}>", "exec"), namespace)
    return namespace


def cases(engine):
    """Each case: (records, path, strategy) -> (run(n) -> the strategy's answer)."""
    made = {}
    for records, strategy in (
        ("candles", "every field"),
        ("candles", "nothing"),
        ("orders", "every field"),
        ("orders", "nothing"),
    ):
        paths = ("source", "python") + (("callback",) if records == "candles" else ())
        for path in paths:
            ns = compiled(f"{records} {path} {strategy}")
            plain = path == "python"
            if records == "candles":
                enums = PLAIN_CANDLE_ENUMS if plain else QIREX_CANDLE_ENUMS
                cls = ns["CandleStrategy"] if strategy == "every field" else ns["Nothing"]
            else:
                enums = PLAIN_ORDER_ENUMS if plain else QIREX_ORDER_ENUMS
                cls = ns["OrderStrategy"] if strategy == "every field" else ns["Nothing"]
            made[records, path, strategy] = runner(engine, ns, records, path, cls, enums)
    return made


def runner(engine, ns, records, path, cls, enums):
    def run(n):
        strategy = cls(*enums)
        if path == "source":
            make = engine.candle_source if records == "candles" else engine.order_source
            ns["read_source"](make(CODE, n), strategy)
        elif path == "callback":
            engine.make_candles(CODE, n, strategy)
        else:
            ns["python_" + records](CODE, n, strategy)
        return strategy.answer()

    return run


def check_records(engine):
    """The source's records are the makers' and the pure-Python engine's, field for field."""
    n = 3000
    made = []
    engine.make_candles(CODE, n, made.append)
    read = list(qirex_factory.read(engine.candle_source(CODE, n), 7))
    plain = []
    compiled("check")["python_candles"](CODE, n, plain.append)
    for got, want, other in zip(read, made, plain):
        for field in SlotsCandle.__slots__:
            a, b, c = (getattr(r, field) for r in (got, want, other))
            if repr(a) != repr(b) or a != c:
                raise SystemExit(f"candle {field}: source {a!r}, makers {b!r}, python {c!r}")
    orders = list(qirex_factory.read(engine.order_source(CODE, n), 7))
    plain = []
    compiled("check")["python_orders"](CODE, n, plain.append)
    for got, other in zip(orders, plain):
        for field in SlotsOrder.__slots__:
            a, c = getattr(got, field), getattr(other, field)
            if a != c:
                raise SystemExit(f"order {field}: source {a!r}, python {c!r}")
    if not (len(read) == len(made) == len(orders) == n):
        raise SystemExit("the sources' records are not the makers'")


def measure(run, n):
    gc.collect()
    start = time.process_time_ns()
    run(n)
    return (time.process_time_ns() - start) / n


TARGETS = [  # (interpreter, what, case, against, at most)
    (
        "pypy",
        "candles, strategy reading every field: source / pure-Python engine",
        ("candles", "source", "every field"),
        ("candles", "python", "every field"),
        0.5,
    ),
    (
        "pypy",
        "candles, strategy doing nothing: source / pure-Python engine",
        ("candles", "source", "nothing"),
        ("candles", "python", "nothing"),
        0.4,
    ),
    (
        "pypy",
        "orders, strategy reading every field: source / pure-Python engine",
        ("orders", "source", "every field"),
        ("orders", "python", "every field"),
        0.5,
    ),
    (
        "cpython",
        "candles, strategy reading every field: source / callback through the makers",
        ("candles", "source", "every field"),
        ("candles", "callback", "every field"),
        1.1,
    ),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--c-engine-dir", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--records", type=int, default=RECORDS)
    parser.add_argument("--repeats", type=int, default=7)
    args = parser.parse_args()
    sys.path.insert(0, args.c_engine_dir)
    import qirex_example_engine as engine

    check_records(engine)
    runs = cases(engine)
    answers = {}
    for key, run in runs.items():
        answers.setdefault(key[::2], set()).add(repr(run(2000)))
    for key, seen in answers.items():
        if len(seen) != 1:
            raise SystemExit(f"the paths disagree for {key}: {seen}")
    for run in runs.values():  # warm-up: the JIT compiles each case, the allocators grow
        run(args.records // 4)
    order = list(runs)
    samples = {key: [] for key in runs}
    for repeat in range(args.repeats):
        for key in order if repeat % 2 == 0 else order[::-1]:
            samples[key].append(measure(runs[key], args.records))
    name = "pypy" if PYPY else "cpython"
    ns = {" / ".join(key): statistics.median(values) for key, values in samples.items()}
    targets = []
    for who, what, case, against, most in TARGETS:
        if who == name:
            ratio = ns[" / ".join(case)] / ns[" / ".join(against)]
            targets.append({"what": what, "ratio": ratio, "at most": most, "met": ratio <= most})
    result = {
        "interpreter": interpreter(),
        "records": args.records,
        "repeats": args.repeats,
        "ns_per_record": ns,
        "iqr": {" / ".join(key): iqr(values) for key, values in samples.items()},
        "targets": targets,
    }
    for key, value in ns.items():
        print(f"{key}: {value:.1f} ns per record", file=sys.stderr)
    for target in targets:
        print(
            f"{target['what']}: {target['ratio']:.2f} (at most {target['at most']}): "
            f"{'met' if target['met'] else 'MISSED'}",
            file=sys.stderr,
        )
    with open(args.out, "w") as f:
        json.dump(result, f, indent=1, sort_keys=True)
        f.write("\n")


if __name__ == "__main__":
    main()
