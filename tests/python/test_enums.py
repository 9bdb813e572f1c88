"""The seven enumeration classes, and how the class objects of the module are created."""

import operator
import weakref

import pytest

import qirex
from argument_kinds import Index, IndexRaises, IntSubclass
from conftest import IS_PYPY, pypy_difference

ENUMS = [
    # class name, docstring, members in declared order
    ("RunMode", "运行模式", ["Backtest", "Simulation", "Live"]),
    ("TradeKind", "交易品种", ["Spot", "Future"]),
    ("TradeType", "交易类型", ["Limit", "Market"]),
    ("TradeSide", "交易方向", ["Long", "Short"]),
    (
        "OrderStatus",
        "订单状态",
        ["Created", "Submitted", "PartialFilled", "Filled", "Canceled", "Rejected"],
    ),
    ("CandleInterval", "K线周期", ["Min1", "Min5", "Min15", "Hour1", "Day1"]),
    (
        "EventType",
        "事件类型",
        [
            "Initialize",
            "Start",
            "Stop",
            "Daily",
            "Hourly",
            "Minutely",
            "Secondly",
            "Tick",
            "QuoteChange",
            "AccountChange",
            "PositionChange",
            "OrderChange",
        ],
    ),
]
CLASS_NAMES = [name for name, _, _ in ENUMS]

# Every member with its value: its position in declared order, whatever the name says.
MEMBERS = [
    (cls_name, member, value)
    for cls_name, _, members in ENUMS
    for value, member in enumerate(members)
]


@pytest.mark.parametrize("cls_name, member, value", MEMBERS)
def test_member_value_and_text(cls_name, member, value):
    cls = getattr(qirex, cls_name)
    m = getattr(cls, member)
    assert type(m) is cls
    assert m is getattr(cls, member)  # created once, with the class
    assert int(m) == value and type(int(m)) is int
    assert repr(m) == str(m) == f"{m}" == f"{cls_name}.{member}"
    assert bool(m) is True  # no truth test of its own, value 0 included


@pytest.mark.parametrize("cls_name, doc, members", ENUMS)
def test_class_attributes(cls_name, doc, members):
    cls = getattr(qirex, cls_name)
    assert cls.__module__ == "builtins"
    assert cls.__name__ == cls.__qualname__ == cls_name
    assert cls.__doc__ == doc
    assert [k for k, v in vars(cls).items() if isinstance(v, cls)] == members
    assert cls.__bases__ == (object,)


def test_members_are_reachable_through_an_instance():
    assert qirex.RunMode.Live.Backtest is qirex.RunMode.Backtest


R, O = qirex.RunMode, qirex.OrderStatus


class Overriding(int):
    """An int whose conversions lie: it must be compared by the value it holds."""

    def __int__(self):
        return 2

    def __index__(self):
        return 2


EQUALITY = [
    # left, right, equal
    (R.Live, R.Live, True),
    (R.Live, R.Backtest, False),
    (R.Live, 2, True),
    (R.Live, 1, False),
    (R.Live, -254, False),  # no wrap-around to 8 bits
    (R.Simulation, True, True),
    (R.Backtest, False, True),
    (R.Live, IntSubclass(2), True),
    (R.Live, Overriding(2), True),  # an int subclass is read by its value, never its overrides
    (R.Live, Overriding(2**63), False),
    (R.Live, Overriding(-(2**63) - 1), False),
    (O.Filled, Index(3), True),
    (O.Filled, Index(4), False),
    (R.Live, 2**70, False),
    (R.Live, -(2**70), False),
    (R.Live, Index(2**70), False),
    (R.Live, 2**64 + 2, False),
    (R.Live, IndexRaises(), False),
    (R.Live, 2.0, False),
    (R.Live, "2", False),
    (R.Live, None, False),
    (R.Simulation, qirex.TradeKind.Future, False),  # same value, other class
    (qirex.EventType.OrderChange, 11, True),
    (qirex.CandleInterval.Min5, 5, False),
    (qirex.CandleInterval.Min5, 1, True),
]


@pytest.mark.parametrize("left, right, equal", EQUALITY)
def test_equality_from_both_sides(left, right, equal):
    assert (left == right) is equal
    assert (right == left) is equal
    assert (left != right) is not equal
    assert (right != left) is not equal


@pytest.mark.parametrize("other", [O.Filled, 3, Index(3), 3.0])
@pytest.mark.parametrize("op", [operator.lt, operator.le, operator.gt, operator.ge])
def test_ordering_is_refused(op, other):
    with pytest.raises(TypeError):
        op(O.Created, other)
    with pytest.raises(TypeError):
        op(other, O.Created)


class CountedIndex:
    def __init__(self, value):
        self.value, self.calls = value, 0

    def __index__(self):
        self.calls += 1
        return self.value


@pytest.mark.parametrize(
    "op", [operator.eq, operator.ne, operator.lt, operator.le, operator.gt, operator.ge]
)
def test_every_comparison_reads_the_other_side_through_its_index_once(op):
    for left_is_member in (True, False):
        other = CountedIndex(3)
        operands = (O.Filled, other) if left_is_member else (other, O.Filled)
        if op in (operator.eq, operator.ne):
            assert op(*operands) is (op is operator.eq)
        else:
            with pytest.raises(TypeError):
                op(*operands)
        assert other.calls == 1


def test_an_int_subclass_from_index_is_read_with_the_interpreters_warning():
    # The warning names the line of the comparison, as a C slot's does.
    with pytest.warns(DeprecationWarning) as caught:  # noqa: PT031 - a warning from each line
        assert (R.Simulation == Index(True)) is True
        with pytest.raises(TypeError):
            R.Simulation < Index(True)  # noqa: B015
    with pytest.warns(DeprecationWarning) as expected:
        operator.index(Index(True))
    assert [str(w.message) for w in caught] == [str(expected[0].message)] * 2
    assert {w.filename for w in caught} == {__file__}


def test_comparison_never_raises_and_leaves_no_error_behind():
    # An __index__ that raises, and an int beyond 64 bits, both just make the member unequal.
    assert R.Live.__eq__(IndexRaises()) is NotImplemented
    assert R.Live.__eq__(2**70) is NotImplemented
    assert R.Live.__lt__(2) is NotImplemented
    assert R.Live.__eq__(2) is True


@pytest.mark.parametrize("cls_name", CLASS_NAMES)
def test_hash_is_refused(cls_name):
    cls = getattr(qirex, cls_name)
    member = next(v for v in vars(cls).values() if isinstance(v, cls))
    assert cls.__hash__ is None
    with pytest.raises(TypeError):
        hash(member)
    with pytest.raises(TypeError):
        {member}  # noqa: B018 - the displays hash the member
    with pytest.raises(TypeError):
        {member: 1}  # noqa: B018


def test_no_index_and_no_arithmetic():
    with pytest.raises(TypeError):
        ["a", "b", "c"][R.Live]
    with pytest.raises(TypeError):
        operator.index(R.Live)
    with pytest.raises(TypeError):
        R.Live + 1
    with pytest.raises(TypeError):
        float(R.Live)


@pytest.mark.parametrize("cls_name", CLASS_NAMES)
@pytest.mark.parametrize("args, kwargs", [((), {}), ((2,), {}), ((), {"value": 1})])
def test_constructor_is_refused(cls_name, args, kwargs):
    with pytest.raises(TypeError) as info:
        getattr(qirex, cls_name)(*args, **kwargs)
    assert info.value.args == (f"No constructor defined for {cls_name}",)


@pypy_difference("object.__new__ makes an instance of a Python class without its constructor")
@pytest.mark.parametrize("cls_name", CLASS_NAMES)
def test_object_new_cannot_bypass_the_constructor(cls_name):
    with pytest.raises(TypeError, match="is not safe"):
        object.__new__(getattr(qirex, cls_name))


@pytest.mark.skipif(not IS_PYPY, reason="CPython refuses object.__new__ on these classes")
@pytest.mark.parametrize("cls_name, first", [(name, members[0]) for name, _, members in ENUMS])
def test_object_new_makes_an_instance_without_a_value(cls_name, first):
    # It holds no member's value: whatever reads it raises, and it equals no member.
    cls = getattr(qirex, cls_name)
    made = object.__new__(cls)
    member = getattr(cls, first)
    assert made is not member and type(made) is cls
    for read in (int, repr, lambda m: m == member, lambda m: m == 0, lambda m: member != m):
        with pytest.raises(AttributeError):
            read(made)


@pytest.mark.parametrize("cls_name", CLASS_NAMES)
def test_subclassing_is_refused(cls_name):
    cls = getattr(qirex, cls_name)
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    with pytest.raises(TypeError):

        class Sub(cls):
            pass


def test_attributes_cannot_be_added_to_a_member():
    with pytest.raises(AttributeError):
        R.Live.note = "shared by every user of the member"
    with pytest.raises(AttributeError):
        R.Live.Backtest = 1
    with pytest.raises(AttributeError):
        del R.Live.Backtest
    assert not hasattr(R.Live, "note")


def test_members_have_no_dict():
    assert not hasattr(R.Live, "__dict__")


@pypy_difference("every object accepts weak references")
def test_members_accept_no_weak_references():
    with pytest.raises(TypeError):
        weakref.ref(R.Live)


@pypy_difference("repr() of the class leaves out the module 'builtins'")
def test_class_repr_names_builtins():
    assert repr(qirex.OrderStatus) == "<class 'builtins.OrderStatus'>"


# ---- Creation of class objects, shown on throwaway classes that _qirex_testing builds through
# the same scheme.


@pytest.fixture
def testing():
    import _qirex_testing  # built with the tests (make test), never shipped

    return _qirex_testing


def _cause_chain(exc):
    chain = []
    while exc is not None:
        chain.append((type(exc), str(exc)))
        exc = exc.__cause__
    return chain


def test_a_member_that_cannot_be_made_names_class_and_member(testing):
    for _ in range(2):  # a failed creation is retried, and fails the same way
        with pytest.raises(RuntimeError) as info:
            testing.class_with_failing_member()
        assert _cause_chain(info.value) == [
            (RuntimeError, "An error occurred while initializing class MemberFails"),
            (RuntimeError, "An error occurred while initializing `MemberFails.second`"),
            (ValueError, "attribute refused"),
        ]


def test_members_that_cannot_be_stored_name_the_class_dict(testing):
    with pytest.raises(RuntimeError) as info:
        testing.class_with_failing_store()
    chain = _cause_chain(info.value)
    assert chain[:2] == [
        (RuntimeError, "An error occurred while initializing class StoreFails"),
        (RuntimeError, "An error occurred while initializing `StoreFails.__dict__`"),
    ]
    assert chain[2][0] is TypeError  # __name__ is stored an int


@pypy_difference("PyType_FromSpec accepts a name that is not UTF-8")
def test_a_class_that_cannot_be_built_has_the_interpreters_error_as_cause(testing):
    with pytest.raises(RuntimeError) as info:
        testing.class_with_failing_spec()
    assert str(info.value) == "An error occurred while initializing class SpecFails"
    assert isinstance(info.value.__cause__, UnicodeDecodeError)


def test_native_code_asking_for_a_failing_class_panics(testing, capfd):
    with pytest.raises(BaseException) as info:
        testing.instance_of_class_with_failing_member()
    assert type(info.value).__name__ == "PanicException"
    assert info.value.args == ("failed to create type object for MemberFails",)
    err = capfd.readouterr().err
    assert "An error occurred while initializing class MemberFails" in err
    assert "attribute refused" in err


def test_a_class_asked_for_while_its_attributes_are_made_is_handed_out_unfilled(testing):
    cls = testing.class_asking_for_itself()
    assert cls.seen is cls
    assert testing.class_asking_for_itself() is cls


@pytest.mark.parametrize("slot", ["__int__", "__repr__", "__eq__", "__ne__", "__lt__", "__ge__"])
@pytest.mark.parametrize("foreign", [object(), 3, qirex.EventType.Daily, qirex.TradeKind.Future])
def test_slots_refuse_an_object_of_another_class(slot, foreign):
    # PyPy's slot wrappers pass any object on, so the slots check their own self: the memory of
    # a foreign object is never read as a member's value.
    other = () if slot in ("__int__", "__repr__") else (qirex.OrderStatus.Filled,)
    with pytest.raises(TypeError) as info:
        getattr(qirex.OrderStatus, slot)(foreign, *other)
    assert str(info.value).startswith(
        f"descriptor '{slot}' requires a 'builtins.OrderStatus' object but received a '"
    )
    if type(foreign) in (object, int):
        assert str(info.value).endswith(f"received a '{type(foreign).__name__}'")
