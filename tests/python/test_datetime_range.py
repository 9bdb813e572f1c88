"""Datetimes that Python's constructor refuses but its pickled state can still hold.

`datetime(state, tzinfo)` checks only the month of a 10-byte state, so such an object can carry a
year of 0 or beyond 9999, and a microsecond of up to 1,999,999. Every function that takes a
datetime refuses the years outside 1..9999 with ValueError; a microsecond of 1,000,000 or more at
second 59 stands for a leap second, as anywhere a datetime comes in. Each case runs in a child
process, so that a fault that would end the process shows as a failure, not as a lost run.
"""

import subprocess
import sys

import pytest

OUT_OF_RANGE_DATE = "invalid or out-of-range date"

# Builds the datetime from its pickled state: year, month 1, day 1, 00:00:second.microsecond UTC.
PRELUDE = """
from datetime import datetime, timezone
import qirex

def from_state(year, second=0, microsecond=0, month=1, day=1, hour=0, minute=0):
    state = bytes([year >> 8, year & 255, month, day, hour, minute, second,
                   microsecond >> 16, microsecond >> 8 & 255, microsecond & 255])
    return datetime(state, timezone.utc)
"""


def run_child(body):
    """Runs `body` after PRELUDE in a fresh interpreter; returns its standard output."""
    done = subprocess.run(
        [sys.executable, "-c", PRELUDE + body], capture_output=True, text=True, timeout=60
    )
    assert done.returncode == 0, done.stderr
    return done.stdout


def refusals_of(make):
    """What date_to_str and truncate_to_day each raise for the datetime that `make` builds."""
    return run_child(
        f"d = {make}"
        + """
for f in (qirex.date_to_str, qirex.truncate_to_day):
    try:
        f(d)
    except ValueError as e:
        print(type(e).__name__, e.args)
    else:
        print("accepted")
"""
    ).splitlines()


@pytest.mark.parametrize("year", [0, 10000, 12000, 65535])
def test_years_outside_1_to_9999_are_refused(year):
    assert refusals_of(f"from_state({year})") == [f"ValueError {(OUT_OF_RANGE_DATE,)!r}"] * 2


@pytest.mark.parametrize("year", [1, 9999])
def test_the_edge_years_are_written(year):
    out = run_child(f"print(qirex.date_to_str(from_state({year}, second=7)))")
    assert out.split() == [f"{year:04d}-01-01T00:00:07+00:00"]


@pytest.mark.parametrize("microsecond", [1_000_000, 1_500_000, 1_999_999])
def test_a_leap_second_truncates_to_its_midnight(microsecond):
    out = run_child(f"""
d = from_state(2024, second=59, microsecond={microsecond}, month=6, day=30)
assert (d.second, d.microsecond) == (59, {microsecond}), (d.second, d.microsecond)
r = qirex.truncate_to_day(d)
print(r.isoformat(), r.tzinfo is timezone.utc)
""")
    assert out.split() == ["2024-06-30T00:00:00+00:00", "True"]


@pytest.mark.parametrize("second, microsecond", [(58, 1_000_000), (0, 1_999_999), (59, 2_000_000)])
def test_a_long_microsecond_off_second_59_is_refused(second, microsecond):
    out = refusals_of(f"from_state(2024, second={second}, microsecond={microsecond})")
    assert out == ["ValueError ('invalid or out-of-range time',)"] * 2


# Fields the state can hold but no calendar day or clock time has, one per row.
IMPOSSIBLE_FIELDS = [
    ("dict(year=2024, day=0)", "invalid or out-of-range date"),
    ("dict(year=2023, month=2, day=29)", "invalid or out-of-range date"),  # not a leap year
    ("dict(year=2024, month=4, day=31)", "invalid or out-of-range date"),
    ("dict(year=2024, day=32)", "invalid or out-of-range date"),
    ("dict(year=0, day=32, hour=24)", "invalid or out-of-range date"),  # the date is checked first
    ("dict(year=2024, hour=24)", "invalid or out-of-range time"),
    ("dict(year=2024, minute=60)", "invalid or out-of-range time"),
    ("dict(year=2024, second=60)", "invalid or out-of-range time"),
    # bytes with their top bit set, which a test of several fields at once must not wrap past
    ("dict(year=2024, day=255)", "invalid or out-of-range date"),
    ("dict(year=2024, hour=255)", "invalid or out-of-range time"),
    ("dict(year=2024, minute=200, second=59)", "invalid or out-of-range time"),
    ("dict(year=2024, second=128)", "invalid or out-of-range time"),
]


@pytest.mark.parametrize("fields, message", IMPOSSIBLE_FIELDS)
def test_impossible_fields_are_refused(fields, message):
    assert refusals_of(f"from_state(**{fields})") == [f"ValueError {(message,)!r}"] * 2


def test_a_leap_day_passes():
    out = run_child("print(qirex.date_to_str(from_state(2024, month=2, day=29, hour=23)))")
    assert out.split() == ["2024-02-29T23:00:00+00:00"]
