"""The four record classes: read-only documented fields, read through instances made by
qirex_factory (qirex itself never creates a record), and what the factory refuses."""

import enum
import inspect
import math
import pydoc
import subprocess
import sys
import warnings
import weakref
from datetime import datetime, timedelta, timezone
from decimal import Decimal
from fractions import Fraction

import pytest

import qirex
import qirex_factory as factory
from conftest import IS_PYPY, pypy_difference

UTC = timezone.utc
OPEN = datetime(2024, 5, 17, 8, 30, 15, 123456, tzinfo=UTC)
CLOSE = datetime(2024, 5, 17, 8, 31, tzinfo=UTC)
CREATED = datetime(1999, 12, 31, 23, 59, 59, 999999, tzinfo=UTC)
INT64_MAX = 2**63 - 1

K, I, T, S, O = (
    qirex.TradeKind,
    qirex.CandleInterval,
    qirex.TradeType,
    qirex.TradeSide,
    qirex.OrderStatus,
)

RECORDS = {
    # class name: (docstring, maker, fields in declared order as
    #              (attribute, docstring, argument, value read back, type read back))
    "Pair": (
        "交易对",
        factory.new_pair,
        [
            ("kind", "交易品种", 1, K.Future, K),
            ("code", "交易代码", "BTC-USDT", "BTC-USDT", str),
            ("base", "基础货币", "BTC", "BTC", str),
            ("quote", "计价货币", "泰达币", "泰达币", str),
            ("min_volume", "最小下单数量", 0.001, 0.001, float),
            ("min_price", "最小下单价格", math.nan, math.nan, float),
            ("min_amount", "最小下单金额", 5, 5.0, float),
        ],
    ),
    "Candle": (
        "K线",
        factory.new_candle,
        [
            ("kind", "交易品种", 0, K.Spot, K),
            ("code", "交易代码", "ETH-USDT", "ETH-USDT", str),
            ("interval", "K线周期", 4, I.Day1, I),
            ("open_time", "开盘时间", OPEN, OPEN, datetime),
            ("close_time", "收盘时间", CLOSE, CLOSE, datetime),
            ("open", "开盘价", 1.5, 1.5, float),
            ("high", "最高价", math.inf, math.inf, float),
            ("low", "最低价", -0.0, -0.0, float),
            ("close", "收盘价", 2.25, 2.25, float),
            ("volume", "成交量", 1e308, 1e308, float),
            ("amount", "成交额", 5e-324, 5e-324, float),
            ("trades", "交易笔数", INT64_MAX, INT64_MAX, int),
        ],
    ),
    "Order": (
        "订单",
        factory.new_order,
        [
            ("id", "订单ID", "订单-0001-🚀", "订单-0001-🚀", str),
            ("kind", "交易品种", 1, K.Future, K),
            ("type", "交易类型", 1, T.Market, T),
            ("side", "交易方向", 1, S.Short, S),
            ("code", "交易代码", "BTC-USDT-SWAP", "BTC-USDT-SWAP", str),
            ("status", "订单状态", 2, O.PartialFilled, O),
            ("volume", "下单数量", 3.0, 3.0, float),
            ("price", "下单价格", 64000.5, 64000.5, float),
            ("filled_volume", "已成交数量", 1.0, 1.0, float),
            ("filled_price", "已成交均价", 63999.75, 63999.75, float),
            ("fee", "交易手续费", 0.02, 0.02, float),
            ("create_time", "下单时间", CREATED, CREATED, datetime),
        ],
    ),
    "Position": (
        "持仓",
        factory.new_position,
        [
            ("kind", "交易品种", 1, K.Future, K),
            ("code", "交易代码", "", "", str),
            ("side", "交易方向", 0, S.Long, S),
            ("volume", "持仓数量", 2.5, 2.5, float),
            ("price", "持仓均价", 100.0, 100.0, float),
            ("leverage", "杠杆倍率", -20, -20, int),
        ],
    ),
}
FIELDS = [(cls, *field) for cls, (_, _, fields) in RECORDS.items() for field in fields]
FIELD_IDS = [f"{f[0]}.{f[1]}" for f in FIELDS]


def make(cls_name, **overrides):
    _, maker, fields = RECORDS[cls_name]
    return maker(*[overrides.get(f[0], f[2]) for f in fields])


@pytest.mark.parametrize("cls_name", RECORDS)
def test_class_attributes(cls_name):
    cls = getattr(qirex, cls_name)
    doc, _, fields = RECORDS[cls_name]
    assert cls.__module__ == "builtins"
    assert cls.__name__ == cls.__qualname__ == cls_name
    assert cls.__doc__ == doc
    assert cls.__bases__ == (object,)
    assert {k for k in vars(cls) if not k.startswith("__")} == {f[0] for f in fields}


@pytest.mark.parametrize("cls_name, field, doc, argument, value, kind", FIELDS, ids=FIELD_IDS)
def test_field_docstrings(cls_name, field, doc, argument, value, kind):
    assert getattr(qirex, cls_name).__dict__[field].__doc__ == doc


# CPython reads every field through a getset descriptor; on PyPy, whose record classes are Python
# classes, every field is a field_descriptor, a read-only property of the module's own.
def descriptor_type_name(kind):
    return "field_descriptor" if IS_PYPY else "getset_descriptor"


@pytest.mark.parametrize("cls_name, field, doc, argument, value, kind", FIELDS, ids=FIELD_IDS)
def test_reading_on_the_class_gives_a_read_only_data_descriptor(
    cls_name, field, doc, argument, value, kind
):
    cls = getattr(qirex, cls_name)
    descriptor = getattr(cls, field)
    assert descriptor is cls.__dict__[field]
    assert type(descriptor).__name__ == descriptor_type_name(kind)
    assert inspect.isdatadescriptor(descriptor)
    assert descriptor.__get__(None, cls) is descriptor
    got = descriptor.__get__(make(cls_name), cls)
    assert type(got) is kind
    with pytest.raises(AttributeError):
        descriptor.__doc__ = "changed"
    assert descriptor.__doc__ == doc


def no_attribute_message(type_name):
    """The interpreter's own text for setting an unknown attribute 'note' on an instance of a type
    without __dict__ (CPython 3.13 added "and no __dict__ for setting new attributes")."""
    with pytest.raises(AttributeError) as info:
        object().note = 1
    return str(info.value).replace("'object'", f"'{type_name}'", 1)


@pytest.mark.parametrize("cls_name, field, doc, argument, value, kind", FIELDS, ids=FIELD_IDS)
def test_descriptors_cannot_be_made_extended_or_subclassed(
    cls_name, field, doc, argument, value, kind
):
    descriptor = getattr(qirex, cls_name).__dict__[field]
    name = descriptor_type_name(kind)
    with pytest.raises(TypeError):
        type(descriptor)()
    with pytest.raises(AttributeError) as info:
        descriptor.note = 1
    assert str(info.value) == no_attribute_message(name)
    with pytest.raises(TypeError) as info:
        type("Sub", (type(descriptor),), {})
    assert str(info.value) == f"type '{name}' is not an acceptable base type"


@pytest.mark.parametrize("cls_name", RECORDS)
def test_help_lists_every_field_with_its_docstring(cls_name):
    text = pydoc.render_doc(getattr(qirex, cls_name), renderer=pydoc.plaintext)
    lines = [line.strip(" |") for line in text.splitlines()]
    for field, doc, *_ in RECORDS[cls_name][2]:
        assert lines[lines.index(field) + 1].strip() == doc


# A descriptor reads only instances of its own class: anything else would be read as if it had
# that class's layout.
OTHERS = {
    "another record": lambda cls_name: make("Order" if cls_name == "Pair" else "Pair"),
    "an enumeration member": lambda cls_name: qirex.OrderStatus.Filled,
    "a plain object": lambda cls_name: object(),
}


@pytest.mark.parametrize("cls_name, field, doc, argument, value, kind", FIELDS, ids=FIELD_IDS)
@pytest.mark.parametrize("other", OTHERS)
def test_a_descriptor_refuses_instances_of_other_classes(
    cls_name, field, doc, argument, value, kind, other
):
    instance = OTHERS[other](cls_name)
    descriptor = getattr(qirex, cls_name).__dict__[field]
    with pytest.raises(TypeError):
        descriptor.__get__(instance, type(instance))


@pytest.mark.parametrize("cls_name, field, doc, argument, value, kind", FIELDS, ids=FIELD_IDS)
def test_field_reads(cls_name, field, doc, argument, value, kind):
    record = make(cls_name)
    assert type(record) is getattr(qirex, cls_name)
    got = getattr(record, field)
    assert type(got) is kind
    if isinstance(value, float) and math.isnan(value):
        assert math.isnan(got)
    else:
        assert got == value
        if isinstance(value, float):
            assert math.copysign(1.0, got) == math.copysign(1.0, value)  # -0.0 stays negative


# Numbers and the empty text are left out: whether equal ones are identical is the interpreter's
# business (small ints and "" are shared; PyPy compares numbers by value under `is`). On PyPy a
# text field keeps the str it was made with, and every read gives that same str.
OBJECT_FIELDS = [
    pytest.param(
        *f,
        id=i,
        marks=[pypy_difference("a text field gives back the same str each time")]
        if f[5] is str
        else [],
    )
    for i, f in zip(FIELD_IDS, FIELDS)
    if f[5] not in (int, float) and f[4] != ""
]


@pytest.mark.parametrize("cls_name, field, doc, argument, value, kind", OBJECT_FIELDS)
def test_every_read_builds_a_new_object(cls_name, field, doc, argument, value, kind):
    record = make(cls_name)
    first, second = getattr(record, field), getattr(record, field)
    assert first == second
    assert first is not second
    if kind in (K, I, T, S, O):
        assert first == value and first is not value  # equal to the member, not the member


def test_enumeration_value_compares_with_members_by_equality_only():
    order = make("Order", status=3)
    assert order.status == qirex.OrderStatus.Filled
    assert order.status is not qirex.OrderStatus.Filled
    assert order.status != qirex.OrderStatus.Canceled
    assert order.status == 3
    assert repr(order.status) == "OrderStatus.Filled"


def leap_second(year, month, day):
    """23:59:60.5 UTC: what a datetime can hold only when rebuilt from its pickled state."""
    return datetime(bytes([year >> 8, year & 255, month, day, 23, 59, 59, 0x16, 0xE3, 0x60]), UTC)


# The dates read anew on every read, the first and the later ones: the ordinary ones at every
# edge of the ranges they are read in, and a leap second, which loses its extra second with a
# warning, on every read.
@pytest.mark.parametrize(
    "stored, read, warns",
    [
        (datetime(1, 1, 1, tzinfo=UTC), datetime(1, 1, 1, tzinfo=UTC), False),
        (
            datetime(9999, 12, 31, 23, 59, 59, 999999, tzinfo=UTC),
            datetime(9999, 12, 31, 23, 59, 59, 999999, tzinfo=UTC),
            False,
        ),
        (datetime(2024, 2, 29, 12, tzinfo=UTC), datetime(2024, 2, 29, 12, tzinfo=UTC), False),
        (leap_second(2016, 12, 31), datetime(2016, 12, 31, 23, 59, 59, 500000, tzinfo=UTC), True),
    ],
)
def test_date_fields_on_every_read(stored, read, warns):
    candle = make("Candle", open_time=stored)
    for _ in range(3):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            got = candle.open_time
        assert got == read and got.tzinfo is UTC and type(got) is datetime
        assert [str(w.message) for w in caught] == (
            ["ignored leap-second, `datetime` does not support leap-seconds"] if warns else []
        )


@pytest.mark.parametrize("field", ["open_time", "close_time"])
def test_dates_come_back_in_utc(field):
    got = getattr(make("Candle"), field)
    assert got.tzinfo is timezone.utc
    assert got.fold == 0


@pytest.mark.parametrize(
    "cls_name, field, argument",
    [
        ("Candle", "trades", INT64_MAX),
        ("Candle", "trades", -(2**63)),
        ("Candle", "trades", 0),
        ("Position", "leverage", 2**31 - 1),
        ("Position", "leverage", -(2**31)),
        ("Position", "leverage", -1),
    ],
)
def test_integer_fields_read_exactly_at_their_limits(cls_name, field, argument):
    got = getattr(make(cls_name, **{field: argument}), field)
    assert type(got) is int and got == argument


@pytest.mark.parametrize("text", ["", "a", "交易代码", "e\u0301", "🚀" * 1000, "nul\x00inside"])
def test_text_fields_keep_any_text(text):
    order = make("Order", id=text, code=text)
    assert order.id == text and order.code == text


def refusal(action):
    with pytest.raises(AttributeError) as info:
        action()
    assert type(info.value) is AttributeError
    return str(info.value)


@pytest.mark.parametrize("cls_name, field, doc, argument, value, kind", FIELDS, ids=FIELD_IDS)
def test_fields_cannot_be_assigned_or_deleted(cls_name, field, doc, argument, value, kind):
    record = make(cls_name)
    descriptor = getattr(qirex, cls_name).__dict__[field]
    messages = {
        refusal(lambda: setattr(record, field, argument)),
        refusal(lambda: delattr(record, field)),
        refusal(lambda: descriptor.__set__(record, argument)),
        refusal(lambda: descriptor.__delete__(record)),
    }
    # One wording per field; the class name in it is "builtins.Pair" on CPython, "Pair" on PyPy.
    (message,) = messages
    assert message.startswith(f"attribute '{field}' of '")
    assert message.endswith(f"{cls_name}' objects is not writable")
    got = getattr(record, field)
    assert math.isnan(got) if isinstance(value, float) and math.isnan(value) else got == value


@pytest.mark.parametrize("cls_name", RECORDS)
def test_no_other_attribute_can_be_added(cls_name):
    record = make(cls_name)
    with pytest.raises(AttributeError):
        record.note = 1
    assert not hasattr(record, "note")
    other = qirex.Order if cls_name != "Order" else qirex.Pair
    with pytest.raises((AttributeError, TypeError)):  # refused by PyPy's __class__ member
        object.__setattr__(record, "__class__", other)
    assert record.__class__ is type(record) is getattr(qirex, cls_name)


@pytest.mark.parametrize("cls_name", RECORDS)
def test_records_have_no_dict(cls_name):
    record = make(cls_name)
    assert not hasattr(record, "__dict__")
    with pytest.raises(AttributeError):
        object.__setattr__(record, "note", 1)


@pypy_difference("every object accepts weak references")
@pytest.mark.parametrize("cls_name", RECORDS)
def test_records_accept_no_weak_references(cls_name):
    with pytest.raises(TypeError):
        weakref.ref(make(cls_name))


@pypy_difference("object.__new__ makes an instance of a Python class without its constructor")
@pytest.mark.parametrize("cls_name", RECORDS)
def test_object_new_cannot_bypass_the_constructor(cls_name):
    with pytest.raises(TypeError):
        object.__new__(getattr(qirex, cls_name))


# PyPy: an instance made by object.__new__ holds no value at all; reading any field raises a
# Python exception, in a process of its own in case it would not.
EMPTY_READS = """
import qirex
for name in ("Pair", "Candle", "Order", "Position"):
    cls = getattr(qirex, name)
    record = object.__new__(cls)
    for field in sorted(k for k in vars(cls) if not k.startswith("__")):
        try:
            print(name, field, repr(getattr(record, field)))
        except AttributeError:
            print(name, field, "AttributeError")
"""


@pytest.mark.skipif(not IS_PYPY, reason="CPython refuses object.__new__ on these classes")
def test_empty_instances_raise_when_read():
    run = subprocess.run(
        [sys.executable, "-c", EMPTY_READS], capture_output=True, text=True, timeout=120
    )
    assert run.returncode == 0, run.stderr
    assert sorted(run.stdout.splitlines()) == sorted(
        f"{cls} {field} AttributeError" for cls, field, *_ in FIELDS
    )


def test_records_compare_by_identity_and_hash_by_identity():
    a, b = make("Position"), make("Position")
    assert a == a and a != b  # noqa: PLR0124 - a record equals itself
    assert {a: 1, b: 2}[a] == 1
    assert "Position object at 0x" in repr(a)


@pytest.mark.parametrize("cls_name", RECORDS)
@pytest.mark.parametrize("args", [(), (1, 2)])
def test_constructor_is_refused(cls_name, args):
    with pytest.raises(TypeError) as info:
        getattr(qirex, cls_name)(*args)
    assert info.value.args == (f"No constructor defined for {cls_name}",)


@pytest.mark.parametrize("cls_name", RECORDS)
def test_subclassing_is_refused(cls_name):
    with pytest.raises(TypeError):
        type("Sub", (getattr(qirex, cls_name),), {})


# ---- What qirex_factory refuses: values a record cannot hold, each error with the field's name
# in front.

PLUS_EIGHT = timezone(timedelta(hours=8))


@pytest.mark.parametrize(
    "cls_name, overrides, error, message",
    [
        ("Pair", {"kind": 2}, ValueError, "kind: 2 is outside the values of TradeKind (0 to 1)"),
        ("Pair", {"kind": -1}, ValueError, "kind: -1 is outside the values of TradeKind (0 to 1)"),
        (
            "Pair",
            {"kind": 2**70},
            ValueError,
            f"kind: {2**70} is outside the values of TradeKind (0 to 1)",
        ),
        (
            "Candle",
            {"interval": 5},
            ValueError,
            "interval: 5 is outside the values of CandleInterval (0 to 4)",
        ),
        (
            "Order",
            {"status": 6},
            ValueError,
            "status: 6 is outside the values of OrderStatus (0 to 5)",
        ),
        (
            "Order",
            {"status": K.Future},
            TypeError,
            "status: 'TradeKind' object cannot be converted to 'OrderStatus'",
        ),
        (
            "Pair",
            {"kind": 1.0},
            TypeError,
            "kind: 'float' object cannot be converted to 'TradeKind'",
        ),
        ("Pair", {"kind": "1"}, TypeError, "kind: 'str' object cannot be converted to 'TradeKind'"),
        (
            "Position",
            {"leverage": 2**31},
            ValueError,
            "leverage: 2147483648 is outside the signed 32-bit range",
        ),
        (
            "Position",
            {"leverage": -(2**31) - 1},
            ValueError,
            "leverage: -2147483649 is outside the signed 32-bit range",
        ),
        (
            "Position",
            {"leverage": 1.0},
            TypeError,
            "leverage: 'float' object cannot be interpreted as an integer",
        ),
        (
            "Candle",
            {"trades": 2**63},
            OverflowError,
            "trades: Python int too large to convert to C long",
        ),
        (
            "Pair",
            {"code": b"BTC"},
            TypeError,
            "code: 'bytes' object cannot be converted to 'PyString'",
        ),
        ("Order", {"id": 1}, TypeError, "id: 'int' object cannot be converted to 'PyString'"),
        (
            "Pair",
            {"code": "\udcff"},
            UnicodeEncodeError,
            "'utf-8' codec can't encode character '\\udcff' in position 0: code: surrogates not "
            "allowed",
        ),
        ("Pair", {"min_price": "1"}, TypeError, "min_price: must be real number, not str"),
        (
            "Candle",
            {"open_time": datetime(2024, 1, 1)},
            TypeError,
            "open_time: expected a datetime with non-None tzinfo",
        ),
        (
            "Candle",
            {"close_time": datetime(2024, 1, 1, tzinfo=PLUS_EIGHT)},
            ValueError,
            "close_time: expected datetime.timezone.utc",
        ),
        (
            "Order",
            {"create_time": 0},
            TypeError,
            "create_time: 'int' object cannot be converted to 'PyDateTime'",
        ),
    ],
)
def test_factory_refuses_what_a_record_cannot_hold(cls_name, overrides, error, message):
    with pytest.raises(error) as info:
        make(cls_name, **overrides)
    assert type(info.value) is error
    assert str(info.value) == message


TEXT_FIELDS = [(cls, field) for cls, field, _, _, _, kind in FIELDS if kind is str]


@pytest.mark.parametrize("cls_name, field", TEXT_FIELDS)
@pytest.mark.parametrize(
    "text, start, end",
    [
        ("\udc80", 0, 1),
        ("ok \ud800!", 3, 4),
        ("交易\udfff", 2, 3),
    ],
)
def test_a_lone_surrogate_names_its_field(cls_name, field, text, start, end):
    # No UTF-8 form: the error of encoding it, with the field in front of its reason, so that
    # two text fields of a record can be told apart.
    with pytest.raises(UnicodeEncodeError) as info:
        make(cls_name, **{field: text})
    e = info.value
    assert type(e) is UnicodeEncodeError
    assert (e.encoding, e.object, e.start, e.end, e.reason) == (
        "utf-8",
        text,
        start,
        end,
        f"{field}: surrogates not allowed",
    )
    assert e.args[4] == e.reason and str(e).endswith(f": {field}: surrogates not allowed")


class IntWithOwnInt(int):
    def __int__(self):
        return 0


# ---- Float fields take a real number: floats and ints by their own value, anything else through
# __float__, else __index__, as float() takes numbers; never text.


class FloatWithOwnFloat(float):  # numpy.float64 is a float subclass too
    def __float__(self):
        return 99.0


class IntWithOwnFloat(int):
    def __float__(self):
        return 99.0

    def __index__(self):
        return 98


class OnlyFloat:  # as numpy.float32
    def __float__(self):
        return 2.5


class OnlyIndex:
    def __index__(self):
        return 5


class FloatAndIndex:  # as numpy.int64: __float__ first, as float() does
    def __float__(self):
        return 2.5

    def __index__(self):
        return 7


class FloatOfSubclass:  # its __float__ returns a float subclass: float() warns, and so do makers
    def __float__(self):
        return FloatWithOwnFloat(1.5)


class FloatOfText:
    def __float__(self):
        return "1.5"


class Level(enum.IntEnum):
    HIGH = 3


@pytest.mark.parametrize(
    "argument, value",
    [
        (0.25, 0.25),
        (FloatWithOwnFloat(0.25), 0.25),
        (True, 1.0),
        (-7, -7.0),
        (2**53 + 1, 9007199254740992.0),  # rounded to the nearest float, ties to even
        (2**63 - 1, 9223372036854775808.0),
        (-(2**63), -9223372036854775808.0),
        (2**70 + 1, 1180591620717411303424.0),
        (IntWithOwnFloat(3), 3.0),
        (IntWithOwnFloat(2**70), 1180591620717411303424.0),
        (Level.HIGH, 3.0),
        (Decimal("0.1"), 0.1),
        (Decimal("-Infinity"), -math.inf),
        (Fraction(1, 3), 1 / 3),
        (OnlyFloat(), 2.5),
        (OnlyIndex(), 5.0),
        (FloatAndIndex(), 2.5),
    ],
)
def test_float_fields_take_a_real_number(argument, value):
    order = make("Order", fee=argument, price=argument)
    assert type(order.fee) is float and order.fee == value and order.price == value


def test_a_float_subclass_from_float_is_taken_with_the_interpreters_warning():
    with pytest.warns(DeprecationWarning) as caught:
        order = make("Order", fee=FloatOfSubclass())
    assert type(order.fee) is float and order.fee == 1.5
    with pytest.warns(DeprecationWarning) as expected:
        float(FloatOfSubclass())
    assert [str(w.message) for w in caught] == [str(expected[0].message)]


@pytest.mark.parametrize(
    "argument, value",
    [
        (IntWithOwnInt(5), 5),
        (IntWithOwnFloat(3), 3),
        (OnlyIndex(), 5),
        (Level.HIGH, 3),
        (False, 0),
    ],
)
def test_int_fields_take_an_int_or_an_index(argument, value):
    candle, position = make("Candle", trades=argument), make("Position", leverage=argument)
    assert (candle.trades, position.leverage) == (value, value)
    assert type(candle.trades) is int and type(position.leverage) is int


@pytest.mark.parametrize(
    "argument, error, message",
    [
        ("1.5", TypeError, "fee: must be real number, not str"),
        (b"1", TypeError, "fee: must be real number, not bytes"),
        (None, TypeError, "fee: must be real number, not NoneType"),
        (2**1024, OverflowError, "fee: int too large to convert to float"),
        (IntWithOwnFloat(2**1024), OverflowError, "fee: int too large to convert to float"),
        (
            type("Huge", (), {"__index__": lambda self: 2**1024})(),
            OverflowError,
            "fee: int too large to convert to float",
        ),
        (FloatOfText(), TypeError, None),  # the wording is the interpreter's
        (Decimal("sNaN"), ValueError, None),  # the wording is the decimal module's
        (Fraction(10**400, 3), OverflowError, None),  # the wording is the interpreter's
    ],
)
def test_float_fields_refuse_what_is_no_real_number(argument, error, message):
    with pytest.raises(error) as info:
        make("Order", fee=argument)
    assert type(info.value) is error
    assert str(info.value) == message if message else str(info.value).startswith("fee: ")


@pytest.mark.parametrize(
    "argument, status",
    [
        (O.Filled, O.Filled),
        (3, O.Filled),
        (True, O.Submitted),
        (IntWithOwnInt(5), O.Rejected),
    ],
)
def test_enumeration_fields_take_a_member_or_an_int_value(argument, status):
    order = make("Order", status=argument)
    assert type(order.status) is O and order.status == status


@pytest.mark.parametrize("cls_name", RECORDS)
def test_every_field_by_keyword_or_position(cls_name):
    _, maker, fields = RECORDS[cls_name]
    arguments = [f[2] for f in fields]
    by_keyword = maker(**{f[0]: f[2] for f in reversed(fields)})
    mixed = maker(*arguments[:2], **{f[0]: f[2] for f in fields[2:]})
    for record in (by_keyword, mixed):
        assert type(record) is getattr(qirex, cls_name)
        for field, _, _, value, kind in fields:
            got = getattr(record, field)
            assert type(got) is kind
            assert got == value or (isinstance(value, float) and math.isnan(value))


MAKER_TYPES = {
    str: ("str", "a str"),
    float: ("float", "a real number"),
    int: ("int", "an int, "),
    datetime: ("datetime", "an aware datetime in datetime.timezone.utc"),
}


@pytest.mark.parametrize("cls_name", RECORDS)
def test_help_of_a_maker_lists_every_field_with_its_type_and_what_it_takes(cls_name):
    doc, maker, fields = RECORDS[cls_name]
    assert list(inspect.signature(maker).parameters) == [f[0] for f in fields]
    text = pydoc.render_doc(maker, renderer=pydoc.plaintext)
    lines = [line.strip() for line in text.splitlines()]
    assert (
        f"A new qirex.{cls_name} ({doc}). Every field is required, by keyword or by position "
        "in this" in lines
    )
    at = 0
    for name, field_doc, _, _, kind in fields:
        type_text, takes = MAKER_TYPES.get(
            kind, (f"{kind.__name__} | int", f"a member of {kind.__name__} or its int value")
        )
        at = lines.index(f"{name}: {type_text}", at)  # in declared order
        assert lines[at + 1].startswith(f"{field_doc}: {takes}"), lines[at + 1]
    rules = " ".join(lines[at + 2 :])
    for rule in (
        "through its __float__, else its __index__",
        "text is refused",
        "An int field takes an int, by its own value, or an object with __index__",
        "never through __int__",
        "MemoryError when memory runs out",
    ):
        assert rule in rules


@pytest.mark.parametrize(
    "call, message",
    [
        (
            lambda: factory.new_position(1, "x", 0, 1.0, 2.0),
            "new_position() missing 1 required positional argument: 'leverage'",
        ),
        (
            lambda: factory.new_pair(),
            "new_pair() missing 7 required positional arguments: 'kind', "
            "'code', 'base', 'quote', 'min_volume', 'min_price', and 'min_amount'",
        ),
        (
            lambda: factory.new_position(1, "x", 0, 1.0, 2.0, 3, leverage=3),
            "new_position() got multiple values for argument 'leverage'",
        ),
        (
            lambda: factory.new_position(1, "x", 0, 1.0, 2.0, lever=3),
            "new_position() got an unexpected keyword argument 'lever'",
        ),
    ],
)
def test_factory_binds_like_a_function(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message
