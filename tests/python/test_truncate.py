"""truncate_to_day(date): midnight UTC of the datetime's own day, in the 64-bit nanosecond range."""

from datetime import datetime, timedelta, timezone

import pytest
from hypothesis import given
from hypothesis import strategies as st

import qirex

UTC = timezone.utc
LIMIT = "timestamp exceeds num_nanoseconds limit"

# Microsecond datetimes whose nanosecond count fits a signed 64-bit integer.
FIRST = datetime(1677, 9, 21, 0, 12, 43, 145225)
LAST = datetime(2262, 4, 11, 23, 47, 16, 854775)
ONE_US = timedelta(microseconds=1)


def utc(*fields):
    return datetime(*fields, tzinfo=UTC)


@pytest.mark.parametrize(
    "value, expected",
    [
        (utc(2024, 5, 17, 8, 30, 15, 123456), utc(2024, 5, 17)),
        (utc(2024, 5, 17), utc(2024, 5, 17)),
        (utc(1970, 1, 1), utc(1970, 1, 1)),
        (utc(1970, 1, 1, 0, 0, 0, 1), utc(1970, 1, 1)),
        # before 1970 the cut still goes back to the start of the day
        (utc(1969, 12, 31, 23, 59, 59, 999999), utc(1969, 12, 31)),
        (utc(1960, 6, 15, 12), utc(1960, 6, 15)),
        # the ends of the range; the first day's midnight itself lies outside it
        (FIRST.replace(tzinfo=UTC), utc(1677, 9, 21)),
        (LAST.replace(tzinfo=UTC), utc(2262, 4, 11)),
    ],
)
def test_truncation(value, expected):
    result = qirex.truncate_to_day(value)
    assert result == expected
    assert type(result) is datetime and result.tzinfo is UTC


def test_midnight_gives_an_equal_new_object():
    midnight = utc(2024, 5, 17)
    result = qirex.truncate_to_day(midnight)
    assert result == midnight and result is not midnight


@pytest.mark.parametrize(
    "value",
    [
        (FIRST - ONE_US).replace(tzinfo=UTC),
        (LAST + ONE_US).replace(tzinfo=UTC),
        utc(1677, 9, 21),
        utc(1500, 1, 1),
        utc(9999, 12, 31),
        datetime.min.replace(tzinfo=UTC),
        datetime.max.replace(tzinfo=UTC),
    ],
)
def test_outside_the_nanosecond_range(value):
    with pytest.raises(RuntimeError) as info:
        qirex.truncate_to_day(value)
    assert type(info.value) is RuntimeError
    assert info.value.args == (LIMIT,)


def test_keyword_binds_like_positional():
    value = utc(2024, 5, 17, 8)
    assert qirex.truncate_to_day(date=value) == qirex.truncate_to_day(value)


@given(st.datetimes(min_value=FIRST, max_value=LAST, timezones=st.just(UTC)))
def test_agrees_with_replace(value):
    assert qirex.truncate_to_day(value) == value.replace(hour=0, minute=0, second=0, microsecond=0)


@given(
    st.one_of(
        st.datetimes(max_value=FIRST - ONE_US, timezones=st.just(UTC)),
        st.datetimes(min_value=LAST + ONE_US, timezones=st.just(UTC)),
    )
)
def test_refuses_everything_outside_the_range(value):
    with pytest.raises(RuntimeError):
        qirex.truncate_to_day(value)
