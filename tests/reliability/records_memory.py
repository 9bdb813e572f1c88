"""Resident memory over 10^7 records made and read, for each way a record is made (a script, not a
test): qirex_factory's makers taking their common case, and the makers handing the call to the C
maker, which makes the record through the C API's table (on PyPy, checked in C and built in
Python from its words). Every field of every record is read, and nothing is kept.

    .venv-pypy/bin/python tests/reliability/records_memory.py [RECORDS]

Each way runs in passes of RECORDS / 4 (default 10^7 in all); the resident memory after each pass
is printed. The first pass grows the heap to its working size; memory that grows again in the
later passes, by more than the allowance, is a leak, and the script exits with 1.
"""

import gc
import sys
from datetime import datetime, timedelta, timezone

import qirex_factory

ALLOWANCE = 8 << 20  # bytes the last three passes may add, together: the allocators' noise
UTC = timezone.utc
TIMES = [datetime(2024, 1, 1, tzinfo=UTC) + timedelta(minutes=i) for i in range(64)]
CODES = ["BTC-USDT", "ETH-USDT", "交易代码", "🚀"]


def rss():
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmRSS")) << 10


def read(candle, order):
    """Every field of both, folded into one value so that none can be dropped."""
    return (
        int(candle.kind)
        + len(candle.code)
        + int(candle.interval)
        + candle.open_time.minute
        + candle.close_time.second
        + candle.open
        + candle.high
        + candle.low
        + candle.close
        + candle.volume
        + candle.amount
        + candle.trades
        + len(order.id)
        + int(order.kind)
        + int(order.type)
        + int(order.side)
        + len(order.code)
        + int(order.status)
        + order.volume
        + order.price
        + order.filled_volume
        + order.filled_price
        + order.fee
        + order.create_time.hour
    )


def made_by_makers(i, volume):
    t = TIMES[i & 63]
    code = CODES[i & 3]
    candle = qirex_factory.new_candle(
        i & 1, code, 3, t, t, 1.0 + i, 2.0, 0.5, 1.5, volume, 100.0, i
    )
    order = qirex_factory.new_order(code, 0, 0, 1, code, 3, volume, 2.0, 1.0, 2.0, 0.01, t)
    return candle, order


# A float field given as an int subclass (bool) is no common case: the C maker takes it.
WAYS = {"makers": 10.0, "C maker and C API": True}


def main():
    records = int(sys.argv[1]) if len(sys.argv) > 1 else 10_000_000
    per_pass = records // 4
    leaked = False
    for way, volume in WAYS.items():
        sizes = []
        total = 0.0
        for _ in range(4):
            for i in range(per_pass):
                total += read(*made_by_makers(i, volume))
            gc.collect()
            sizes.append(rss())
        growth = sizes[-1] - sizes[0]
        print(
            f"{way}: RSS after each pass of {per_pass} "
            + ", ".join(f"{size >> 20} MiB" for size in sizes)
            + f"; the last three added {growth >> 10} KiB"
            f" (checksum {total:.0f})"
        )
        leaked |= growth > ALLOWANCE
    return 1 if leaked else 0


if __name__ == "__main__":
    sys.exit(main())
