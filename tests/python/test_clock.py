"""now_date(), now_ms() and ms_to_date(ts): the clock and millisecond timestamps, in UTC."""

import os
import shutil
import subprocess
import sys
import time
from datetime import datetime, timedelta, timezone

import pytest
from hypothesis import given
from hypothesis import strategies as st

import qirex
from argument_kinds import Index, IntSubclass

UTC = timezone.utc
EPOCH = datetime(1970, 1, 1, tzinfo=UTC)
CONVERSION_FAILED = "时间戳转换失败"

# Python's datetime covers these milliseconds; the UtcDateTime range goes beyond them on both
# sides, where the datetime constructor refuses the year; beyond that the conversion fails.
FIRST_DATETIME_MS = -62135596800000
LAST_DATETIME_MS = 253402300799999
FIRST_INSTANT_MS = -8334601228800000
LAST_INSTANT_MS = 8210266876799999


@pytest.mark.parametrize(
    "ts, expected",
    [
        (0, datetime(1970, 1, 1, tzinfo=UTC)),
        (1, datetime(1970, 1, 1, 0, 0, 0, 1000, tzinfo=UTC)),
        # negative timestamps are floored, not truncated toward zero
        (-1, datetime(1969, 12, 31, 23, 59, 59, 999000, tzinfo=UTC)),
        (-1000, datetime(1969, 12, 31, 23, 59, 59, tzinfo=UTC)),
        (-1500, datetime(1969, 12, 31, 23, 59, 58, 500000, tzinfo=UTC)),
        (1700000000123, datetime(2023, 11, 14, 22, 13, 20, 123000, tzinfo=UTC)),
        (FIRST_DATETIME_MS, datetime(1, 1, 1, tzinfo=UTC)),
        (LAST_DATETIME_MS, datetime(9999, 12, 31, 23, 59, 59, 999000, tzinfo=UTC)),
        # where CPython's int grows from one 30-bit digit to two
        (2**30 - 1, EPOCH + timedelta(milliseconds=2**30 - 1)),
        (2**30, EPOCH + timedelta(milliseconds=2**30)),
        (-(2**30), EPOCH - timedelta(milliseconds=2**30)),
        (-(2**30) - 1, EPOCH - timedelta(milliseconds=2**30 + 1)),
        # anything with an integer value
        (True, datetime(1970, 1, 1, 0, 0, 0, 1000, tzinfo=UTC)),
        (False, EPOCH),
        (IntSubclass(-1), datetime(1969, 12, 31, 23, 59, 59, 999000, tzinfo=UTC)),
        (Index(86_400_000), datetime(1970, 1, 2, tzinfo=UTC)),
    ],
)
def test_timestamps(ts, expected):
    assert qirex.ms_to_date(ts) == expected
    assert qirex.ms_to_date(ts=ts) == expected


@pytest.mark.parametrize(
    "ts, utc_year",
    [
        (FIRST_DATETIME_MS - 1, 0),
        (LAST_DATETIME_MS + 1, 10000),
        (FIRST_INSTANT_MS, -262143),
        (LAST_INSTANT_MS, 262142),
    ],
)
def test_instants_outside_the_datetime_years_get_the_constructors_value_error(ts, utc_year):
    # The interpreter words it (PyPy and CPython differ): the same error its constructor gives.
    with pytest.raises(ValueError) as expected:
        datetime(utc_year, 1, 1, tzinfo=UTC)
    with pytest.raises(ValueError) as info:
        qirex.ms_to_date(ts)
    assert type(info.value) is ValueError and info.value.args == expected.value.args


@pytest.mark.parametrize(
    "ts",
    [
        FIRST_INSTANT_MS - 1,
        LAST_INSTANT_MS + 1,
        2**60 - 1,  # the largest of two 30-bit digits, then the smallest of three
        2**60,
        -(2**60) + 1,
        -(2**60),
        -(2**63),
        2**63 - 1,
        Index(2**63 - 1),
    ],
)
def test_instants_outside_the_supported_range_fail(ts):
    with pytest.raises(RuntimeError) as info:
        qirex.ms_to_date(ts)
    assert type(info.value) is RuntimeError
    assert info.value.args == (CONVERSION_FAILED,)


@pytest.mark.parametrize("ts", [2**63, -(2**63) - 1, Index(2**64)])
def test_beyond_64_bits_is_the_interpreters_overflow_error(ts):
    with pytest.raises(OverflowError) as info:
        qirex.ms_to_date(ts)
    assert not str(info.value).startswith("argument")


@pytest.mark.parametrize("ts", [1.5, 1.0, "1", None, Index(1.5)])
def test_values_without_an_integer_get_the_argument_prefix(ts):
    with pytest.raises(TypeError) as info:
        qirex.ms_to_date(ts)
    assert type(info.value) is TypeError
    assert str(info.value).startswith("argument 'ts': ")


@given(st.integers(FIRST_DATETIME_MS, LAST_DATETIME_MS))
def test_agrees_with_timedelta_arithmetic(ts):
    result = qirex.ms_to_date(ts)
    assert result == EPOCH + timedelta(milliseconds=ts)
    assert result.tzinfo is UTC


def test_now_ms_is_the_floored_clock():
    before = time.time_ns() // 1_000_000
    now = qirex.now_ms()
    after = time.time_ns() // 1_000_000
    assert type(now) is int
    assert before <= now <= after


def test_now_date_is_the_clock_with_its_microseconds_truncated():
    # time_ns, not datetime.now: PyPy's datetime.now rounds to the nearest microsecond.
    before = time.time_ns() // 1000
    now = qirex.now_date()
    after = time.time_ns() // 1000
    assert type(now) is datetime and now.tzinfo is UTC
    assert before <= (now - EPOCH) // timedelta(microseconds=1) <= after


def test_ms_to_date_of_now_ms_is_not_after_now_date():
    stamp = qirex.ms_to_date(qirex.now_ms())
    assert stamp <= qirex.now_date()


# A clock_gettime that reads CLOCK_REALTIME from the environment, preloaded into a subprocess. The
# subprocess sets the reading only once it runs: CPython 3.9 reads the clock while it starts, and
# does not start with a clock past the year 9999.
CLOCK_SHIM = r"""
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
int clock_gettime(clockid_t id, struct timespec* ts) {
    const char* set = getenv("QIREX_TEST_REALTIME");
    if (id == CLOCK_REALTIME && set != NULL) {
        char* end;
        ts->tv_sec = strtoll(set, &end, 10);
        ts->tv_nsec = strtol(end + 1, NULL, 10);
        return 0;
    }
    /* Not through dlsym: the sanitizers' runtime reads clocks inside its allocator. */
    return (int)syscall(SYS_clock_gettime, id, ts);
}
"""

PANIC_BEFORE_1970 = (
    "PanicException",
    "system time before Unix epoch: 12.250000000s before 1970-01-01T00:00:00Z",
)
PANIC_AFTER_262142 = ("PanicException", "the system clock reads beyond the year 262142")
SECONDS_TO_262143 = 8210266876800


@pytest.fixture(scope="module")
def clock_shim(tmp_path_factory):
    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        pytest.skip("no C compiler to build the clock shim")
    source = tmp_path_factory.mktemp("clock") / "clock_shim.c"
    source.write_text(CLOCK_SHIM)
    library = source.with_suffix(".so")
    subprocess.run([compiler, "-shared", "-fPIC", "-o", str(library), str(source)], check=True)
    return library


@pytest.mark.parametrize(
    "reading, function, expected",
    [
        ("-13.750000000", "now_date", PANIC_BEFORE_1970),
        ("-13.750000000", "now_ms", PANIC_BEFORE_1970),
        ("253402300800.0", "now_date", ("ValueError", None)),  # 10000-01-01
        ("253402300800.0", "now_ms", ("ok", "253402300800000")),
        (f"{SECONDS_TO_262143}.0", "now_date", PANIC_AFTER_262142),
        (f"{SECONDS_TO_262143}.0", "now_ms", PANIC_AFTER_262142),
    ],
)
def test_a_clock_outside_the_range(clock_shim, reading, function, expected):
    code = (
        f"import os, qirex\nos.environ['QIREX_TEST_REALTIME'] = '{reading}'\n"
        f"try:\n    print('ok', qirex.{function}())\n"
        "except BaseException as exc:\n    print(type(exc).__name__, exc)\n"
    )
    # After whatever is preloaded already (the sanitizers' runtimes must come first), joined by a
    # colon: valgrind, when it lets a child run without it, takes its own entries out of
    # LD_PRELOAD colon by colon, and an entry joined to its last one by a space would go with it.
    preload = ":".join(filter(None, [os.environ.get("LD_PRELOAD"), str(clock_shim)]))
    env = dict(os.environ, LD_PRELOAD=preload)
    done = subprocess.run(
        [sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=120
    )
    assert done.returncode == 0, done.stderr
    kind, _, message = done.stdout.strip().partition(" ")
    assert kind == expected[0]
    if expected[1] is not None:
        assert message.startswith(expected[1])
