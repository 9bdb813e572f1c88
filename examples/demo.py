"""A tour of qirex: daily bars from a sample of 30-minute candles, then how calls report errors.

The candles (examples/data/candles.csv, made by tools/make_sample_candles.py) carry their open
time as milliseconds since the Unix epoch. ms_to_date turns each into a UTC datetime and
truncate_to_day gives the start of its UTC day, which groups the candles into daily bars.

The order updates (examples/data/order_updates.csv) come as venues report them: RFC 3339 texts
with Z, +08:00 or -05:00 (written with U+2212) and fractions of any length. str_to_date reads
each into a UTC datetime, date_to_str writes it back in one normal form, and the order statuses
map onto OrderStatus members.
"""

import csv
import pathlib
from datetime import datetime, timedelta, timezone

import qirex

DATA = pathlib.Path(__file__).resolve().parent / "data"
CANDLES = DATA / "candles.csv"
ORDER_UPDATES = DATA / "order_updates.csv"
# A strategy stops tracking an order once it reaches one of these (a tuple: members have no hash).
FINAL_STATUSES = (qirex.OrderStatus.Filled, qirex.OrderStatus.Canceled, qirex.OrderStatus.Rejected)


class DailyBar:
    __slots__ = ("day", "first", "last", "open", "high", "low", "close", "volume", "candles")

    def __init__(self, day, opened_at, open_):
        self.day = day
        self.first = self.last = opened_at
        self.open = self.high = self.low = self.close = open_
        self.volume = 0.0
        self.candles = 0

    def add(self, opened_at, high, low, close, volume):
        self.last = opened_at
        self.high = max(self.high, high)
        self.low = min(self.low, low)
        self.close = close
        self.volume += volume
        self.candles += 1


def daily_bars(path):
    """Candles in time order, folded into one bar per UTC day."""
    bars = {}
    with path.open(newline="") as f:
        for row in csv.DictReader(f):
            opened_at = qirex.ms_to_date(int(row["open_time"]))
            day = qirex.truncate_to_day(opened_at)
            bar = bars.get(day)
            if bar is None:
                bar = bars[day] = DailyBar(day, opened_at, float(row["open"]))
            bar.add(
                opened_at,
                float(row["high"]),
                float(row["low"]),
                float(row["close"]),
                float(row["volume"]),
            )
    return list(bars.values())


def print_bars(bars):
    print(
        f"{'day (UTC)':10}  {'candles':>7}  {'first':>5}-{'last':5}  {'open':>9}  {'high':>9}  "
        f"{'low':>9}  {'close':>9}  {'volume':>9}"
    )
    for b in bars:
        print(
            f"{b.day:%Y-%m-%d}  {b.candles:7d}  {b.first:%H:%M}-{b.last:%H:%M}  {b.open:9.2f}  "
            f"{b.high:9.2f}  {b.low:9.2f}  {b.close:9.2f}  {b.volume:9.2f}"
        )


def order_timeline(path):
    """The updates of each order in UTC, with its last known status."""
    print(f"{'order':7} {'status':26} {'reported as':35} UTC, normal form")
    last_status = {}
    with path.open(newline="", encoding="utf-8") as f:
        for row in csv.DictReader(f):
            status = getattr(qirex.OrderStatus, row["status"])
            try:
                at = qirex.str_to_date(row["reported_at"])
            except RuntimeError as exc:  # the reader's message says what is wrong with the text
                print(f"{row['order_id']:7} {status!r:26} {row['reported_at']:35} refused: {exc}")
                continue
            last_status[row["order_id"]] = status
            print(
                f"{row['order_id']:7} {status!r:26} {row['reported_at']:35} {qirex.date_to_str(at)}"
            )
    open_orders = [o for o, s in last_status.items() if s not in FINAL_STATUSES]
    print(
        f"still open: {', '.join(open_orders) or 'none'}; "
        f"filled: {sum(s == qirex.OrderStatus.Filled for s in last_status.values())}"
    )


def show(expression, call):
    try:
        result = call()
    except BaseException as exc:  # PanicException derives from BaseException only
        print(f"  {expression} -> {type(exc).__name__}: {exc}")
    else:
        print(f"  {expression} -> {result!r}")


def main():
    print("qirex exports:", ", ".join(qirex.__all__))

    bars = daily_bars(CANDLES)
    print(f"\n{sum(b.candles for b in bars)} candles from {CANDLES.name}, by UTC day:")
    print_bars(bars)
    interval = qirex.CandleInterval.Day1
    print(f"(bars of {interval!r}: value {int(interval)}, its place in the enumeration)")

    print(f"\nOrder updates from {ORDER_UPDATES.name}:")
    order_timeline(ORDER_UPDATES)

    now = qirex.now_date()
    print(
        f"\nnow: {now.isoformat()} ({qirex.now_ms()} ms), "
        f"today began {qirex.truncate_to_day(now).isoformat()}"
    )

    print("\nOnly UTC crosses the boundary; other zones are refused, never converted:")
    show("ms_to_date(-1500)", lambda: qirex.ms_to_date(-1500))
    show(
        "truncate_to_day(<naive datetime>)", lambda: qirex.truncate_to_day(datetime(2024, 2, 29, 8))
    )
    show(
        "truncate_to_day(<datetime at +08:00>)",
        lambda: qirex.truncate_to_day(
            datetime(2024, 2, 29, 8, tzinfo=timezone(timedelta(hours=8)))
        ),
    )
    show(
        "truncate_to_day(<year 1500>)",
        lambda: qirex.truncate_to_day(datetime(1500, 1, 1, tzinfo=timezone.utc)),
    )
    show("ms_to_date(2**62)", lambda: qirex.ms_to_date(2**62))

    print("\nsafe_float checks its arguments, then always fails:")
    show("safe_float(1.5, -1)", lambda: qirex.safe_float(1.5, -1))
    show("safe_float(1.23456, 2)", lambda: qirex.safe_float(1.23456, 2))


if __name__ == "__main__":
    main()
