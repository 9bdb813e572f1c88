"""str_to_date reads RFC 3339 texts into UTC datetimes; date_to_str writes them back."""

import warnings
from datetime import date, datetime, timedelta, timezone

import pytest
from hypothesis import given
from hypothesis import strategies as st

import qirex

UTC = timezone.utc
PREMATURE = "premature end of input"
INVALID = "input contains invalid characters"
RANGE = "input is out of range"
TRAILING = "trailing input"
LEAP_WARNING = "ignored leap-second, `datetime` does not support leap-seconds"


def utc(*fields):
    return datetime(*fields, tzinfo=UTC)


@pytest.mark.parametrize(
    "text, expected",
    [
        ("2024-03-05T14:30:00+08:00", utc(2024, 3, 5, 6, 30)),
        ("2024-03-05 14:30:00+08:00", utc(2024, 3, 5, 6, 30)),
        ("2024-03-05t14:30:00+08:00", utc(2024, 3, 5, 6, 30)),
        ("2024-03-05T14:30:00Z", utc(2024, 3, 5, 14, 30)),
        ("2024-03-05t14:30:00z", utc(2024, 3, 5, 14, 30)),
        ("2024-03-05T14:30:00-00:00", utc(2024, 3, 5, 14, 30)),
        ("2024-03-05T14:30:00+00:00", utc(2024, 3, 5, 14, 30)),
        ("2024-01-01T00:00:00\u221205:00", utc(2024, 1, 1, 5)),  # U+2212 MINUS SIGN
        ("2024-01-01T00:00:00-05:00", utc(2024, 1, 1, 5)),
        ("2024-01-01T00:30:00+01:00", utc(2023, 12, 31, 23, 30)),  # back across a year end
        ("2024-02-28T23:30:00-01:00", utc(2024, 2, 29, 0, 30)),  # forward onto a leap day
        ("2024-03-05T14:30:00.5Z", utc(2024, 3, 5, 14, 30, 0, 500000)),
        ("2024-03-05T14:30:00.123456789Z", utc(2024, 3, 5, 14, 30, 0, 123456)),  # cut, not rounded
        ("2024-03-05T14:30:00.1234567890123Z", utc(2024, 3, 5, 14, 30, 0, 123456)),
        ("2024-03-05T14:30:00.99999999999999999999Z", utc(2024, 3, 5, 14, 30, 0, 999999)),
        ("2024-02-29T00:00:00Z", utc(2024, 2, 29)),
        ("2000-02-29T00:00:00Z", utc(2000, 2, 29)),
        ("2024-03-05T00:00:00+23:59", utc(2024, 3, 4, 0, 1)),
        ("2024-03-05T00:00:00-23:59", utc(2024, 3, 5, 23, 59)),
        ("0001-01-01T00:00:00Z", utc(1, 1, 1)),
        ("9999-12-31T23:59:59.999999Z", utc(9999, 12, 31, 23, 59, 59, 999999)),
    ],
)
def test_accepted_texts(text, expected):
    result = qirex.str_to_date(text)
    assert result == expected
    assert type(result) is datetime and result.tzinfo is UTC and result.fold == 0


@pytest.mark.parametrize(
    "text, message",
    [
        ("", PREMATURE),
        ("202", PREMATURE),  # too short for the year, whatever the bytes
        ("2024-03-05", PREMATURE),  # a date alone
        ("2024-03-05T14:30:00", PREMATURE),  # no offset
        ("2023-02-30T10:00:00", PREMATURE),  # the missing offset is met before the calendar check
        ("2024-03-05T14:30:00.", PREMATURE),
        ("2024-03-05T14:30:00+08", PREMATURE),
        ("2024-03-05T14:30Z", INVALID),  # no seconds
        (" 2024-03-05T14:30:00Z", INVALID),
        ("2024/03/05T14:30:00Z", INVALID),
        ("2024-03-05T14:30:00,5Z", INVALID),
        ("2024-03-05T14:30:00.Z", INVALID),
        ("2024-03-05T14:30:00+0800", INVALID),
        ("2024-03-05T14:30:00+8:00", INVALID),
        ("20245-03-05T14:30:00Z", INVALID),
        ("2024-03-05T14:30:00+05:6x", INVALID),
        ("2024-03-05X14:30:00Z", INVALID),
        ("2024-03-05T14:30:00\u00b105:00", INVALID),  # a plus-minus sign is not a sign here
        ("2024-00-05T14:30:00Z", RANGE),
        ("2024-13-05T14:30:00Z", RANGE),
        ("2024-03-00T14:30:00Z", RANGE),
        ("2024-03-32T14:30:00Z", RANGE),
        ("2024-03-05T24:00:00Z", RANGE),
        ("2024-03-05T14:60:00Z", RANGE),
        ("2024-03-05T12:34:61Z", RANGE),
        ("2024-13-xx", RANGE),  # the range check runs before anything further is scanned
        ("2024-03-05T14:30:00+24:00", RANGE),
        ("2024-03-05T14:30:00-99:00", RANGE),
        ("2024-03-05T14:30:00+05:60", RANGE),
        ("2023-02-29T00:00:00Z", RANGE),
        ("1900-02-29T00:00:00Z", RANGE),
        ("2024-04-31T00:00:00Z", RANGE),
        ("2024-03-05T14:30:00Z\n", TRAILING),
        ("2024-03-05T14:30:00+08:00 ", TRAILING),
    ],
)
def test_refused_texts(text, message):
    with pytest.raises(RuntimeError) as info:
        qirex.str_to_date(text)
    assert type(info.value) is RuntimeError
    assert info.value.args == (message,)


def constructor_error(year):
    """The datetime constructor's own error for a year it does not hold (worded per interpreter)."""
    with pytest.raises(ValueError) as info:
        datetime(year, 1, 1, tzinfo=timezone.utc)
    return info.value


@pytest.mark.parametrize(
    "text, utc_year",
    [
        ("0000-01-01T00:00:00Z", 0),
        ("0000-02-29T00:00:00Z", 0),  # a leap day of year 0: parses, but no datetime holds it
        ("9999-12-31T23:59:59-01:00", 10000),
        ("0001-01-01T00:00:00+00:01", 0),
    ],
)
def test_instants_outside_python_years_get_the_constructors_error(text, utc_year):
    # The text parses; building the datetime fails, and that error reaches the caller as raised.
    with pytest.raises(ValueError) as info:
        qirex.str_to_date(text)
    expected = constructor_error(utc_year)
    assert type(info.value) is ValueError and info.value.args == expected.args


@pytest.mark.parametrize(
    "text, expected",
    [
        ("2016-12-31T23:59:60Z", utc(2016, 12, 31, 23, 59, 59)),
        ("2024-03-05T12:34:60.25Z", utc(2024, 3, 5, 12, 34, 59, 250000)),
        ("2024-03-05T12:34:60+01:00", utc(2024, 3, 5, 11, 34, 59)),
    ],
)
def test_leap_second_becomes_second_59_with_a_warning(text, expected):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert qirex.str_to_date(text) == expected
    assert [(w.category, str(w.message)) for w in caught] == [(UserWarning, LEAP_WARNING)]


def test_leap_second_warning_as_error_goes_to_the_unraisable_hook(monkeypatch):
    seen = []
    monkeypatch.setattr("sys.unraisablehook", seen.append)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        result = qirex.str_to_date("2016-12-31T23:59:60Z")
    assert result == utc(2016, 12, 31, 23, 59, 59)
    assert len(seen) == 1 and isinstance(seen[0].exc_value, UserWarning)


def test_str_subclass_is_accepted():
    class Text(str):
        pass

    assert qirex.str_to_date(Text("2024-03-05T14:30:00Z")) == utc(2024, 3, 5, 14, 30)


def test_argument_errors_of_str_to_date():
    class C:
        pass

    for arg, qualname in [
        (b"2024-03-05T14:30:00Z", "bytes"),
        (None, "NoneType"),
        (5, "int"),
        (C(), "test_argument_errors_of_str_to_date.<locals>.C"),
    ]:
        with pytest.raises(TypeError) as info:
            qirex.str_to_date(arg)
        assert str(info.value) == (
            f"argument 's': '{qualname}' object cannot be converted to 'PyString'"
        )
    assert qirex.str_to_date(s="2024-03-05T14:30:00Z") == utc(2024, 3, 5, 14, 30)


def test_lone_surrogate_is_the_interpreters_encoding_error():
    with pytest.raises(UnicodeEncodeError):
        qirex.str_to_date("2024-03-05T14:30:00\udcff")


@pytest.mark.parametrize(
    "value, text",
    [
        (utc(2024, 1, 2, 3, 4, 5), "2024-01-02T03:04:05+00:00"),
        (utc(2024, 1, 2, 3, 4, 5, 123000), "2024-01-02T03:04:05.123+00:00"),
        (utc(2024, 1, 2, 3, 4, 5, 123456), "2024-01-02T03:04:05.123456+00:00"),
        (utc(2024, 1, 2, 3, 4, 5, 500000), "2024-01-02T03:04:05.500+00:00"),
        (utc(2024, 1, 2, 3, 4, 5, 120000), "2024-01-02T03:04:05.120+00:00"),
        (utc(2024, 1, 2, 3, 4, 5, 100), "2024-01-02T03:04:05.000100+00:00"),
        (utc(2024, 1, 2, 3, 4, 5, 1), "2024-01-02T03:04:05.000001+00:00"),
        (utc(1, 1, 1), "0001-01-01T00:00:00+00:00"),
        (utc(9, 9, 9, 9, 9, 9), "0009-09-09T09:09:09+00:00"),
        (utc(9999, 12, 31, 23, 59, 59, 999999), "9999-12-31T23:59:59.999999+00:00"),
        (datetime(2024, 1, 2, tzinfo=timezone(timedelta(0))), "2024-01-02T00:00:00+00:00"),
        (datetime(2024, 1, 2, fold=1, tzinfo=UTC), "2024-01-02T00:00:00+00:00"),
    ],
)
def test_date_to_str(value, text):
    assert qirex.date_to_str(value) == text
    assert qirex.date_to_str(d=value) == text


@pytest.mark.parametrize(
    "value, exc, message",
    [
        (datetime(2024, 1, 2), TypeError, "argument 'd': expected a datetime with non-None tzinfo"),
        (
            datetime(2024, 1, 2, 8, tzinfo=timezone(timedelta(hours=8))),
            ValueError,
            "expected datetime.timezone.utc",
        ),
        (
            date(2024, 1, 2),
            TypeError,
            "argument 'd': 'date' object cannot be converted to 'PyDateTime'",
        ),
        (
            "2024-01-02T00:00:00+00:00",
            TypeError,
            "argument 'd': 'str' object cannot be converted to 'PyDateTime'",
        ),
    ],
)
def test_date_to_str_refusals(value, exc, message):
    with pytest.raises(exc) as info:
        qirex.date_to_str(value)
    assert type(info.value) is exc
    assert str(info.value) == message


def from_state(year, second=0, microsecond=0):
    """A UTC datetime made from its pickled state, which checks only the month: so the year and
    the microsecond can lie outside what the constructor allows."""
    state = bytes(
        [
            year >> 8,
            year & 255,
            1,
            1,
            0,
            0,
            second,
            microsecond >> 16,
            microsecond >> 8 & 255,
            microsecond & 255,
        ]
    )
    return datetime(state, UTC)


@pytest.mark.parametrize(
    "microsecond, text, read_back",
    [
        (1_000_000, "2024-01-01T00:00:60+00:00", utc(2024, 1, 1, 0, 0, 59)),
        (1_500_000, "2024-01-01T00:00:60.500+00:00", utc(2024, 1, 1, 0, 0, 59, 500000)),
        (1_999_999, "2024-01-01T00:00:60.999999+00:00", utc(2024, 1, 1, 0, 0, 59, 999999)),
        (1_000_001, "2024-01-01T00:00:60.000001+00:00", utc(2024, 1, 1, 0, 0, 59, 1)),
    ],
)
def test_leap_second_is_written_as_second_60(microsecond, text, read_back):
    # A microsecond of a million or more on second 59 is the leap-second form: written as second
    # 60 with the rest as its fraction, and read back, with its warning, onto second 59.
    assert qirex.date_to_str(from_state(2024, 59, microsecond)) == text
    with pytest.warns(UserWarning, match=LEAP_WARNING):
        assert qirex.str_to_date(text) == read_back


def test_microseconds_past_a_second_off_second_59_are_refused():
    with pytest.raises(ValueError) as info:
        qirex.date_to_str(from_state(2024, 58, 1_500_000))
    assert type(info.value) is ValueError
    assert str(info.value) == "invalid or out-of-range time"


@pytest.mark.parametrize("year", [0, 10000, 12000, 65535])
def test_years_outside_1_to_9999_are_refused(year):
    # Never written: year 0 is no datetime year, and no text form holds a fifth year digit.
    with pytest.raises(ValueError) as info:
        qirex.date_to_str(from_state(year))
    assert type(info.value) is ValueError
    assert str(info.value) == "invalid or out-of-range date"


utc_datetimes = st.datetimes(timezones=st.just(UTC))


@given(utc_datetimes)
def test_written_text_reads_back_to_the_same_datetime(value):
    text = qirex.date_to_str(value)
    assert len(text) in (25, 29, 32)
    assert qirex.str_to_date(text) == value


def _normal_form(d):
    us = d.microsecond
    fraction = "" if us == 0 else f".{us // 1000:03d}" if us % 1000 == 0 else f".{us:06d}"
    return (
        f"{d.year:04d}-{d.month:02d}-{d.day:02d}T{d.hour:02d}:{d.minute:02d}:{d.second:02d}"
        f"{fraction}+00:00"
    )


@st.composite
def valid_texts(draw):
    """Accepted texts in every spelling, with the UTC datetime they stand for."""
    local = draw(st.datetimes(min_value=datetime(1, 1, 2), max_value=datetime(9999, 12, 30)))
    minutes = draw(st.integers(-(23 * 60 + 59), 23 * 60 + 59))
    digits = draw(st.integers(0, 12))
    nanos = draw(st.integers(0, 10**9 - 1))
    separator = draw(st.sampled_from("Tt "))
    if minutes == 0 and draw(st.booleans()):
        offset = draw(st.sampled_from("Zz"))
    else:
        sign = "+" if minutes >= 0 else draw(st.sampled_from(["-", "\u2212"]))
        offset = f"{sign}{abs(minutes) // 60:02d}:{abs(minutes) % 60:02d}"
    local = local.replace(microsecond=0)
    fraction = ""
    if digits:
        fraction = "." + f"{nanos:09d}{'7' * 3}"[:digits]
        kept = int(f"{nanos:09d}"[: min(digits, 9)].ljust(9, "0"))
        local = local.replace(microsecond=kept // 1000)
    text = (
        f"{local.year:04d}-{local.month:02d}-{local.day:02d}{separator}"
        f"{local.hour:02d}:{local.minute:02d}:{local.second:02d}{fraction}{offset}"
    )
    return text, (local - timedelta(minutes=minutes)).replace(tzinfo=UTC)


@given(valid_texts())
def test_any_accepted_text_is_rewritten_in_normal_form(case):
    text, expected = case
    parsed = qirex.str_to_date(text)
    assert parsed == expected
    assert qirex.date_to_str(parsed) == _normal_form(expected)
