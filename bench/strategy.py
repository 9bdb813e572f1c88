"""A strategy's loop: every field of a Candle and of an Order read once per event, with the
comparisons and arithmetic strategy code does, on qirex's records and on `__slots__` objects
holding the same values (IntEnum members, str, datetime, float, int).

    python bench/strategy.py [EVENTS [REPEATS]] [--engine-dir DIR] [--json PATH]

Each event reads all twelve fields of a Candle (the kind and interval compared with constants, the
code with a str, a running maximum of the open time, arithmetic on the prices) and all twelve of
an Order (status, side, type and kind compared, ids compared, the fill's value and fee added up,
the creation time compared with the candle's). Three ways of coming by the records:

- pool: a pool of 64 records of each kind, made before the loop, so no read is loop-invariant;
- fresh: every event makes its Candle and Order first, qirex's with qirex_factory's makers, the
  `__slots__` objects with their constructors, from a pool of 64 argument tuples;
- engine (with --engine-dir, the C++ example engine built for this interpreter): the engine's
  make_candles hands each of its candles, made through qirex_factory's C API, to a callback that
  reads every field of the Candle as the loop does; against it, the same series of `__slots__`
  candles made by an engine in Python and handed to the same callback.

The loops' results are returned, so none can be dropped, and qirex's must equal the `__slots__`
objects'. One loop is compiled per implementation and mode (PyPy's JIT specialises a shared loop
on the first objects it meets). Figures are medians of interleaved repeats of the process's CPU
time, in nanoseconds per event; each ratio is qirex against the `__slots__` objects in the same
process. PyPy's JIT runs with its default settings.
"""

import argparse
import gc
import json
import statistics
import sys
import time
import types
from datetime import datetime, timedelta, timezone
from enum import IntEnum

import qirex
import qirex_factory

POOL = 64
UTC = timezone.utc

# What a strategy does with one candle (`c`) and one order (`o`), the enumerations as K(ind),
# I(nterval), S(tatus), Sd (side) and T(ype); `total`, `filled` and `latest` are its state.
CANDLE_STEP = """
        if c.kind == K.Spot and c.interval == I.Min1:
            filled += 1
        if c.code == "ETH-USDT":
            filled += 1
        opened = c.open_time
        if latest is None or opened > latest:
            latest = opened
        if c.close_time < opened:
            filled -= 1
        total += (c.close - c.open) * c.volume + (c.high - c.low) + c.amount / (c.trades + 1)
"""
ORDER_STEP = """
        status = o.status
        if status == S.Filled or status == S.PartialFilled:
            filled += 1
        if o.side == Sd.Long and o.type == T.Limit and o.kind == K.Future:
            filled += 1
        if o.id == "none" or o.code == "none":
            filled -= 1
        total += o.filled_volume * o.filled_price - o.fee + o.volume * o.price
        if o.create_time > opened:
            filled += 1
"""
LOOPS = {
    "pool": """
def run(candles, orders, n, K, I, S, Sd, T):
    total = 0.0
    filled = 0
    latest = None
    for i in range(n):
        c = candles[i & 63]
        o = orders[i & 63]
"""
    + CANDLE_STEP
    + ORDER_STEP
    + """
    return total, filled, latest
""",
    "fresh": """
def run(candles, orders, n, K, I, S, Sd, T):
    total = 0.0
    filled = 0
    latest = None
    for i in range(n):
        c = MakeCandle(*candles[i & 63])
        o = MakeOrder(*orders[i & 63])
"""
    + CANDLE_STEP
    + ORDER_STEP
    + """
    return total, filled, latest
""",
    # The callback's state lives in a list, as a strategy object's would in its attributes.
    "engine": """
def strategy(K, I, state):
    def on_candle(c):
        total, filled, latest = state
"""
    + CANDLE_STEP
    + """
        state[0] = total
        state[1] = filled
        state[2] = latest
    return on_candle
""",
}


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


class SlotsCandle:
    """A Candle as a Python engine would write it."""

    __slots__ = (
        "kind",
        "code",
        "interval",
        "open_time",
        "close_time",
        "open",
        "high",
        "low",
        "close",
        "volume",
        "amount",
        "trades",
    )

    def __init__(
        self,
        kind,
        code,
        interval,
        open_time,
        close_time,
        open,
        high,
        low,
        close,
        volume,
        amount,
        trades,
    ):
        self.kind = kind
        self.code = code
        self.interval = interval
        self.open_time = open_time
        self.close_time = close_time
        self.open = open
        self.high = high
        self.low = low
        self.close = close
        self.volume = volume
        self.amount = amount
        self.trades = trades


class SlotsOrder:
    """An Order as a Python engine would write it."""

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

    def __init__(
        self,
        id,
        kind,
        type,
        side,
        code,
        status,
        volume,
        price,
        filled_volume,
        filled_price,
        fee,
        create_time,
    ):
        self.id = id
        self.kind = kind
        self.type = type
        self.side = side
        self.code = code
        self.status = status
        self.volume = volume
        self.price = price
        self.filled_volume = filled_volume
        self.filled_price = filled_price
        self.fee = fee
        self.create_time = create_time


def candle_values(i):
    start = datetime(2024, 1, 1, tzinfo=UTC) + timedelta(minutes=i)
    return (
        i % 2,
        "ETH-USDT" if i % 3 else "BTC-USDT",
        i % 5,
        start,
        start + timedelta(minutes=1),
        100.0 + i,
        101.5 + i,
        99.0 + i,
        100.5 + i,
        10.0 + i,
        1000.0 + i,
        50 + i,
    )


def order_values(i):
    created = datetime(2024, 1, 1, tzinfo=UTC) + timedelta(minutes=i, seconds=30)
    return (
        f"订单-{i:04d}" if i % 2 else f"order-{i:04d}",
        i % 2,
        (i // 2) % 2,
        (i // 4) % 2,
        "BTC-USDT-SWAP",
        i % 6,
        1.0 + i,
        64000.5 + i,
        0.5,
        63999.75,
        0.02,
        created,
    )


QIREX_ENUMS = (
    qirex.TradeKind,
    qirex.CandleInterval,
    qirex.OrderStatus,
    qirex.TradeSide,
    qirex.TradeType,
)
SLOTS_ENUMS = (TradeKind, CandleInterval, OrderStatus, TradeSide, TradeType)
CANDLE_ENUMS = {0: 0, 2: 1}  # field position -> index into the enumerations above
ORDER_ENUMS = {1: 0, 2: 4, 3: 3, 5: 2}


def with_members(values, places, enums):
    """`values` with the enumeration positions given as members of `enums`' classes (qirex's
    members are read by value through int(), the IntEnum's called with it)."""

    def member(cls, value):
        if cls in SLOTS_ENUMS:
            return cls(value)
        return next(m for m in vars(cls).values() if type(m) is cls and int(m) == value)

    return tuple(member(enums[places[k]], v) if k in places else v for k, v in enumerate(values))


def arguments(enums):
    """The pool of argument tuples of the candles and the orders, with members of `enums`."""
    return (
        [with_members(candle_values(i), CANDLE_ENUMS, enums) for i in range(POOL)],
        [with_members(order_values(i), ORDER_ENUMS, enums) for i in range(POOL)],
    )


def compile_loop(mode, label, **names):
    # A module's namespace, as a strategy's module has: PyPy folds its globals into constants,
    # where a plain dict's stay lookups.
    namespace = types.ModuleType(f"strategy_{mode}_{label.strip('_')}").__dict__
    namespace.update(names)
    exec(compile(LOOPS[mode], f"<strategy {mode} {label}>", "exec"), namespace)
    return namespace["strategy" if mode == "engine" else "run"]


# ---- pool and fresh: one loop per implementation, run over n events.


def loop_cases(mode):
    qirex_args, slots_args = arguments(QIREX_ENUMS), arguments(SLOTS_ENUMS)
    makers = {
        "qirex": (qirex_factory.new_candle, qirex_factory.new_order),
        "__slots__": (SlotsCandle, SlotsOrder),
    }
    cases = {}
    for label, (candle_args, order_args), enums in (
        ("qirex", qirex_args, QIREX_ENUMS),
        ("__slots__", slots_args, SLOTS_ENUMS),
    ):
        make_candle, make_order = makers[label]
        candles, orders = candle_args, order_args
        if mode == "pool":
            candles = [make_candle(*a) for a in candle_args]
            orders = [make_order(*a) for a in order_args]
        run = compile_loop(mode, label, MakeCandle=make_candle, MakeOrder=make_order)
        cases[label] = lambda n, run=run, c=candles, o=orders, e=enums: run(c, o, n, *e)
    return cases


# ---- engine: the C++ engine's candles against the same series made in Python.

SERIES_START = datetime(2024, 1, 1, tzinfo=UTC)


def python_engine(code, n, on_candle):
    """The made-up hourly series of the example engine's make_candles, as __slots__ candles made
    in Python and handed to on_candle."""
    hour = timedelta(hours=1)
    last_millisecond = timedelta(seconds=3599, milliseconds=999)
    opened = SERIES_START
    for i in range(n):
        open_ = 40000.0 + (i % 1000) * 0.5
        close = open_ + 3.0
        volume = 1.0 + i % 7
        on_candle(
            SlotsCandle(
                TradeKind.Spot,
                code,
                CandleInterval.Hour1,
                opened,
                opened + last_millisecond,
                open_,
                open_ + 12.5,
                open_ - 7.25,
                close,
                volume,
                volume * close,
                i,
            )
        )
        opened += hour
    return n


def engine_cases(engine):
    cases = {}
    for label, make, enums in (
        ("qirex", engine.make_candles, QIREX_ENUMS),
        ("__slots__", python_engine, SLOTS_ENUMS),
    ):
        strategy = compile_loop("engine", label)

        def case(n, make=make, strategy=strategy, enums=enums):
            state = [0.0, 0, None]
            made = make("ETH-USDT", n, strategy(enums[0], enums[1], state))
            assert made == n, made
            return tuple(state)

        cases[label] = case
    return cases


def measure(cases, n, repeats):
    """Median ns per event of each case, interleaved, after both agree and have been traced."""
    results = {label: case(2_000) for label, case in cases.items()}
    if results["qirex"] != results["__slots__"]:
        sys.exit(f"the loops disagree: {results}")
    for case in cases.values():
        case(n // 4)
    samples = {label: [] for label in cases}
    for _ in range(repeats):
        for label, case in cases.items():
            gc.collect()
            start = time.process_time_ns()
            case(n)
            samples[label].append((time.process_time_ns() - start) / n)
    median = {label: statistics.median(values) for label, values in samples.items()}
    return {"ns": median, "ratio": median["qirex"] / median["__slots__"]}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("events", type=int, nargs="?", default=1_000_000)
    parser.add_argument("repeats", type=int, nargs="?", default=9)
    parser.add_argument("--engine-dir", help="where the C++ example engine is built")
    parser.add_argument("--modes", default="pool,fresh,engine")
    parser.add_argument("--json")
    args = parser.parse_args()
    modes = {}
    for mode in args.modes.split(","):
        if mode == "engine":
            if not args.engine_dir:
                continue
            sys.path.insert(0, args.engine_dir)
            import qirex_example_engine

            cases = engine_cases(qirex_example_engine)
        else:
            cases = loop_cases(mode)
        modes[mode] = measure(cases, args.events, args.repeats)

    name = f"{sys.implementation.name} {sys.version.split()[0]}"
    print(f"{name}: ns per event, median of {args.repeats} interleaved repeats of {args.events}")
    for mode, result in modes.items():
        cells = "  ".join(f"{label} {ns:.1f}" for label, ns in result["ns"].items())
        print(f"  {mode:<7} {cells}  qirex / __slots__ = {result['ratio']:.2f}")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(
                {
                    "interpreter": name,
                    "events": args.events,
                    "repeats": args.repeats,
                    "modes": modes,
                },
                f,
                indent=1,
            )


if __name__ == "__main__":
    main()
