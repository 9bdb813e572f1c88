"""Writes examples/data/candles.csv: a small, reproducible sample of 30-minute candles.

    python tools/make_sample_candles.py

240 candles (five days' worth) from 2024-02-27T18:00:00Z: they fall on six UTC dates, the first
and last only partly covered, across the leap day and the end of February. Prices come from a
seeded random walk. Columns: open_time as
milliseconds since the Unix epoch, then open, high, low, close and volume. Re-running the script
gives the same file byte for byte.
"""

import csv
import pathlib
import random
from datetime import datetime, timezone

SEED = 20240229
START = datetime(2024, 2, 27, 18, tzinfo=timezone.utc)
INTERVAL_MS = 30 * 60 * 1000
ROWS = 240  # 48 candles a day
OUT = pathlib.Path(__file__).resolve().parent.parent / "examples" / "data" / "candles.csv"


def candles(rng):
    start_ms = int(START.timestamp()) * 1000
    price = 51234.5
    for i in range(ROWS):
        open_ = price
        # a few ticks inside the candle make its high, low and close
        ticks = [open_]
        for _ in range(6):
            ticks.append(ticks[-1] * (1 + rng.gauss(0, 0.0015)))
        close = ticks[-1]
        high = max(ticks) * (1 + abs(rng.gauss(0, 0.0004)))
        low = min(ticks) * (1 - abs(rng.gauss(0, 0.0004)))
        volume = rng.lognormvariate(3.0, 0.6)
        yield (
            start_ms + i * INTERVAL_MS,
            f"{open_:.2f}",
            f"{high:.2f}",
            f"{low:.2f}",
            f"{close:.2f}",
            f"{volume:.4f}",
        )
        price = close


def main():
    OUT.parent.mkdir(parents=True, exist_ok=True)
    with OUT.open("w", newline="") as f:
        writer = csv.writer(f, lineterminator="\n")
        writer.writerow(["open_time", "open", "high", "low", "close", "volume"])
        writer.writerows(candles(random.Random(SEED)))
    print(f"wrote {ROWS} candles to {OUT}")


if __name__ == "__main__":
    main()
