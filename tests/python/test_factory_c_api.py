"""qirex_factory's C API, called through the capsule's table with ctypes: every field reads back
exactly, and every value a record cannot hold gets its exception with the field's name.

(The C and C++ consumers built against the installed header test the same from native code, under
both interpreters.)"""

import ctypes
import math
from datetime import datetime, timezone

import pytest

import qirex
import qirex_factory
from conftest import IS_PYPY, pypy_difference

pytestmark = pypy_difference("ctypes has no pythonapi to take the table out of the capsule")

UTC = timezone.utc


class Text(ctypes.Structure):
    _fields_ = [("data", ctypes.c_void_p), ("size", ctypes.c_size_t)]


class Time(ctypes.Structure):
    _fields_ = [("seconds", ctypes.c_int64), ("nanoseconds", ctypes.c_uint32)]


I64, F64 = ctypes.c_int64, ctypes.c_double


class Order(ctypes.Structure):
    _fields_ = [
        ("id", Text),
        ("kind", I64),
        ("type", I64),
        ("side", I64),
        ("code", Text),
        ("status", I64),
        ("volume", F64),
        ("price", F64),
        ("filled_volume", F64),
        ("filled_price", F64),
        ("fee", F64),
        ("create_time", Time),
    ]


class Position(ctypes.Structure):
    _fields_ = [
        ("kind", I64),
        ("code", Text),
        ("side", I64),
        ("volume", F64),
        ("price", F64),
        ("leverage", ctypes.c_int32),
    ]


def maker(struct):
    return ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.POINTER(struct))


class Api(ctypes.Structure):
    _fields_ = [
        ("major", ctypes.c_uint32),
        ("minor", ctypes.c_uint32),
        ("size", ctypes.c_size_t),
        ("new_pair", ctypes.c_void_p),
        ("new_candle", ctypes.c_void_p),
        ("new_order", maker(Order)),
        ("new_position", maker(Position)),
        ("new_enum", ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.c_int, ctypes.c_int64)),
        ("new_source", ctypes.c_void_p),
    ]


@pytest.fixture(scope="module")
def api():
    if IS_PYPY:  # pragma: no cover - skipped there
        pytest.skip("no pythonapi")
    get = ctypes.pythonapi.PyCapsule_GetPointer
    get.restype, get.argtypes = ctypes.c_void_p, [ctypes.py_object, ctypes.c_char_p]
    return Api.from_address(get(qirex_factory._C_API, b"qirex_factory._C_API"))


KEEP = []  # the bytes the Text structs point into, alive through each test


def text(value):
    if value is None:
        return Text(None, 0)
    buffer = ctypes.create_string_buffer(value, len(value))
    KEEP.append(buffer)
    return Text(ctypes.cast(buffer, ctypes.c_void_p), len(value))


def order(**changes):
    fields = dict(
        id=text("订单\0-1".encode()),
        kind=1,
        type=1,
        side=0,
        code=text(b"BTC-USDT"),
        status=3,
        volume=math.nan,
        price=math.inf,
        filled_volume=-0.0,
        filled_price=5e-324,
        fee=1e308,
        create_time=Time(1715934615, 123456789),
    )
    fields.update(changes)
    return Order(**fields)


def test_the_table_is_version_1_1(api):
    assert (api.major, api.minor, api.size) == (1, 1, ctypes.sizeof(Api))


def test_every_field_reads_back(api):
    made = api.new_order(ctypes.byref(order()))
    assert type(made) is qirex.Order
    assert made.id == "订单\0-1" and made.code == "BTC-USDT"
    assert (made.kind, made.type, made.side, made.status) == (
        qirex.TradeKind.Future,
        qirex.TradeType.Market,
        qirex.TradeSide.Long,
        qirex.OrderStatus.Filled,
    )
    assert math.isnan(made.volume) and made.price == math.inf
    assert math.copysign(1, made.filled_volume) == -1
    assert (made.filled_price, made.fee) == (5e-324, 1e308)
    assert made.create_time == datetime(2024, 5, 17, 8, 30, 15, 123456, tzinfo=UTC)
    position = api.new_position(ctypes.byref(Position(0, text(None), 1, 1.5, 2.0, -(2**31))))
    assert (position.code, position.leverage, position.side) == (
        "",
        -(2**31),
        qirex.TradeSide.Short,
    )


@pytest.mark.parametrize(
    "seconds, nanoseconds, read",
    [
        (-62135596800, 0, datetime(1, 1, 1, tzinfo=UTC)),
        (253402300799, 999999999, datetime(9999, 12, 31, 23, 59, 59, 999999, tzinfo=UTC)),
        (-1, 500_000_000, datetime(1969, 12, 31, 23, 59, 59, 500000, tzinfo=UTC)),
        (1719791999, 1_999_999_999, None),  # a leap second: on the 59th second of a minute
    ],
)
def test_dates_of_years_1_to_9999(api, seconds, nanoseconds, read):
    made = api.new_order(ctypes.byref(order(create_time=Time(seconds, nanoseconds))))
    if read is None:
        with pytest.warns(UserWarning, match="leap-second"):  # datetime has no second 60
            got = made.create_time
        assert got == datetime(2024, 6, 30, 23, 59, 59, 999999, tzinfo=UTC)
    else:
        got = made.create_time
        assert got == read
    assert type(got) is datetime and got.tzinfo is UTC


@pytest.mark.parametrize(
    "changes, error, message",
    [
        ({"status": 6}, ValueError, "status: 6 is outside the values of OrderStatus (0 to 5)"),
        ({"kind": -1}, ValueError, "kind: -1 is outside the values of TradeKind (0 to 1)"),
        ({"id": Text(None, 3)}, ValueError, "id: data is NULL but size is 3"),
        (
            {"create_time": Time(253402300800, 0)},
            ValueError,
            "create_time: 253402300800 seconds since 1970 lie outside the years 1 to 9999",
        ),
        (
            {"create_time": Time(-62135596801, 0)},
            ValueError,
            "create_time: -62135596801 seconds since 1970 lie outside the years 1 to 9999",
        ),
        (
            {"create_time": Time(0, 1_000_000_000)},
            ValueError,
            "create_time: 1000000000 nanoseconds are outside 0 to 999999999 (to 1999999999 in the "
            "59th second of a minute, a leap second)",
        ),
        ({"create_time": Time(59, 2_000_000_000)}, ValueError, None),
    ],
)
def test_values_a_record_cannot_hold(api, changes, error, message):
    with pytest.raises(error) as info:
        api.new_order(ctypes.byref(order(**changes)))
    assert type(info.value) is error
    if message is not None:
        assert str(info.value) == message


@pytest.mark.parametrize(
    "data, start, end, reason",
    [
        (b"BTC\xff", 3, 4, "code: invalid start byte"),
        (b"\xed\xa0\x80", 0, 1, "code: invalid continuation byte"),  # a surrogate
        (b"\xe8\xae", 0, 2, "code: unexpected end of data"),
    ],
)
def test_text_that_is_not_utf8(api, data, start, end, reason):
    with pytest.raises(UnicodeDecodeError) as info:
        api.new_order(ctypes.byref(order(code=text(data))))
    e = info.value
    assert (e.encoding, e.object, e.start, e.end, e.reason) == ("utf-8", data, start, end, reason)


def test_new_enum(api):
    made = api.new_enum(4, 3)
    assert type(made) is qirex.OrderStatus and made == qirex.OrderStatus.Filled
    with pytest.raises(ValueError, match=r"^6 is outside the values of OrderStatus \(0 to 5\)$"):
        api.new_enum(4, 6)
    with pytest.raises(ValueError, match=r"^enum_class: 7 is not an enumeration of qirex"):
        api.new_enum(7, 0)


def test_null_fields(api):
    with pytest.raises(ValueError, match="^fields: NULL$"):
        api.new_order(None)
