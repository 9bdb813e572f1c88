"""Datetimes into and out of the module: UTC only, never converted, results carry timezone.utc.

Arguments are converted by truncate_to_day (parameter `date`), results come from truncate_to_day,
ms_to_date and now_date.
"""

import datetime as dt
from datetime import date, datetime, timedelta, timezone, tzinfo

import pytest

import qirex
from argument_kinds import UtcSubclass
from conftest import IS_PYPY

UTC = timezone.utc


class OffsetZeroZone(tzinfo):
    """A zone with offset 0 that does not compare equal to timezone.utc (identity equality)."""

    def utcoffset(self, d):
        return timedelta(0)

    def dst(self, d):
        return timedelta(0)

    def tzname(self, d):
        return "UTC"


class EqualsEverything(OffsetZeroZone):
    def __eq__(self, other):
        return 1  # truthy, not a bool: only its truth value counts

    __hash__ = tzinfo.__hash__


class CompareFailed(Exception):
    pass


class EqRaises(OffsetZeroZone):
    def __init__(self, exc):
        self.exc = exc

    def __eq__(self, other):
        raise self.exc

    __hash__ = tzinfo.__hash__


class Falsy:
    def __bool__(self):
        raise CompareFailed("no truth value")


class EqGivesUntestable(OffsetZeroZone):
    def __eq__(self, other):
        return Falsy()

    __hash__ = tzinfo.__hash__


def _local_class_instance():
    class Local:
        pass

    return Local()


# Refusals, in the order the rules apply; the argument prefix goes on TypeError only.
REFUSALS = [
    # not a datetime.datetime
    (
        date(2024, 1, 1),
        TypeError,
        "argument 'date': 'date' object cannot be converted to 'PyDateTime'",
    ),
    (5, TypeError, "argument 'date': 'int' object cannot be converted to 'PyDateTime'"),
    ("2024-01-01", TypeError, "argument 'date': 'str' object cannot be converted to 'PyDateTime'"),
    (None, TypeError, "argument 'date': 'NoneType' object cannot be converted to 'PyDateTime'"),
    (
        dt.time(1, 2, tzinfo=UTC),
        TypeError,
        "argument 'date': 'time' object cannot be converted to 'PyDateTime'",
    ),
    (
        _local_class_instance(),
        TypeError,
        "argument 'date': '_local_class_instance.<locals>.Local' "
        "object cannot be converted to 'PyDateTime'",
    ),
    # naive
    (datetime(2024, 1, 1), TypeError, "argument 'date': expected a datetime with non-None tzinfo"),
    (
        UtcSubclass(2024, 1, 1),
        TypeError,
        "argument 'date': expected a datetime with non-None tzinfo",
    ),
    # aware, not equal to timezone.utc: refused, not shifted
    (
        datetime(2024, 1, 1, 8, tzinfo=timezone(timedelta(hours=8))),
        ValueError,
        "expected datetime.timezone.utc",
    ),
    (
        UtcSubclass(2024, 1, 1, 8, tzinfo=timezone(timedelta(hours=8))),
        ValueError,
        "expected datetime.timezone.utc",
    ),
    (
        datetime(2024, 1, 1, tzinfo=timezone(-timedelta(microseconds=1))),
        ValueError,
        "expected datetime.timezone.utc",
    ),
    (datetime(2024, 1, 1, tzinfo=OffsetZeroZone()), ValueError, "expected datetime.timezone.utc"),
    # the comparison's own exceptions pass as raised; an exact TypeError gets the prefix
    (datetime(2024, 1, 1, tzinfo=EqRaises(CompareFailed("boom"))), CompareFailed, "boom"),
    (
        datetime(2024, 1, 1, tzinfo=EqRaises(TypeError("eq failed"))),
        TypeError,
        "argument 'date': eq failed",
    ),
    (datetime(2024, 1, 1, tzinfo=EqGivesUntestable()), CompareFailed, "no truth value"),
]


@pytest.mark.parametrize("value, cls, message", REFUSALS)
def test_refusals(value, cls, message):
    with pytest.raises(cls) as info:
        qirex.truncate_to_day(value)
    assert type(info.value) is cls
    assert info.value.args == (message,)


def test_keyword_argument_gets_the_same_prefix():
    with pytest.raises(TypeError) as info:
        qirex.truncate_to_day(date=date(2024, 1, 1))
    assert str(info.value) == "argument 'date': 'date' object cannot be converted to 'PyDateTime'"


@pytest.mark.parametrize(
    "zone",
    [
        UTC,
        timezone(timedelta(0)),
        timezone(timedelta(0), "Zulu"),  # the name does not take part in equality
        EqualsEverything(),
    ],
)
@pytest.mark.parametrize("cls", [datetime, UtcSubclass])
def test_accepted_zones_and_types(zone, cls):
    result = qirex.truncate_to_day(cls(2024, 5, 17, 8, 30, 15, 123456, tzinfo=zone))
    assert type(result) is datetime
    assert result.tzinfo is UTC
    assert (result.year, result.month, result.day) == (2024, 5, 17)
    assert (result.hour, result.minute, result.second, result.microsecond) == (0, 0, 0, 0)


def test_fold_is_ignored_and_results_have_fold_zero():
    plain = datetime(2024, 11, 3, 1, 30, tzinfo=UTC)
    folded = plain.replace(fold=1)
    assert qirex.truncate_to_day(folded) == qirex.truncate_to_day(plain)
    assert qirex.truncate_to_day(folded).fold == 0


@pytest.mark.parametrize(
    "make",
    [
        lambda: qirex.truncate_to_day(datetime(2024, 5, 17, 12, tzinfo=timezone(timedelta(0)))),
        lambda: qirex.ms_to_date(1_700_000_000_123),
        lambda: qirex.ms_to_date(-1),
        lambda: qirex.now_date(),
    ],
    ids=["truncate_to_day", "ms_to_date", "ms_to_date_negative", "now_date"],
)
def test_results_are_plain_datetimes_in_timezone_utc(make):
    result = make()
    assert type(result) is datetime
    assert result.tzinfo is UTC
    assert result.fold == 0


class RaisingYear(datetime):
    @property
    def year(self):
        raise CompareFailed("year unavailable")


class NaiveLooking(datetime):
    @property
    def tzinfo(self):
        return None


def test_subclass_overriding_its_fields():
    # CPython reads the stored fields; PyPy keeps them only as attributes, so it reads those, and
    # their exception is the error (rather than PyPy aborting the process, as its accessors do).
    raising = RaisingYear(2024, 5, 17, 8, tzinfo=UTC)
    naive_looking = NaiveLooking(2024, 5, 17, 8, tzinfo=UTC)
    if IS_PYPY:
        with pytest.raises(CompareFailed, match="year unavailable"):
            qirex.truncate_to_day(raising)
        with pytest.raises(TypeError, match="non-None tzinfo"):
            qirex.truncate_to_day(naive_looking)
    else:
        assert qirex.truncate_to_day(raising) == datetime(2024, 5, 17, tzinfo=UTC)
        assert qirex.truncate_to_day(naive_looking) == datetime(2024, 5, 17, tzinfo=UTC)


def _overriding(field, value):
    return type("Overriding", (datetime,), {field: property(lambda self: value)})(
        2024, 5, 17, 8, 30, tzinfo=UTC
    )


# A subclass overriding a field with a value that is not a usable int (read on PyPy only).
WRONG_FIELDS = [
    ("year", "2024", TypeError, "argument 'date': datetime field 'year' must be an int, not 'str'"),
    (
        "month",
        5.0,
        TypeError,
        "argument 'date': datetime field 'month' must be an int, not 'float'",
    ),
    (
        "microsecond",
        None,
        TypeError,
        "argument 'date': datetime field 'microsecond' must be an int, not 'NoneType'",
    ),
    ("day", 2**64, ValueError, "invalid or out-of-range date"),
    ("second", -(2**80), ValueError, "invalid or out-of-range time"),
    ("hour", 24, ValueError, "invalid or out-of-range time"),
    ("month", 0, ValueError, "invalid or out-of-range date"),
]


@pytest.mark.skipif(not IS_PYPY, reason="CPython reads the stored fields, not the attributes")
@pytest.mark.parametrize("field, value, cls, message", WRONG_FIELDS)
def test_subclass_field_of_the_wrong_type_is_named(field, value, cls, message):
    with pytest.raises(cls) as info:
        qirex.truncate_to_day(_overriding(field, value))
    assert type(info.value) is cls
    assert info.value.args == (message,)


@pytest.mark.skipif(not IS_PYPY, reason="CPython reads the stored fields, not the attributes")
def test_subclass_fields_that_are_int_subclasses_are_read():
    value = _overriding("day", True)  # bool is an int: day 1
    assert qirex.truncate_to_day(value) == datetime(2024, 5, 1, tzinfo=UTC)
