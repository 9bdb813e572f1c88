"""Records and enumeration members through pickle, copy and deepcopy.

`import qirex` registers a reduction with copyreg for each class: a record pickles as its class
name and field values and unpickles through qirex_factory's maker of its class; a member, or a
value read from a field, unpickles as the member itself. The pickles that earlier releases made
(tests/python/data/pickles/) still load.
"""

import copy
import dataclasses
import importlib.metadata
import inspect
import io
import pickle
import subprocess
import sys
import textwrap
import warnings
from datetime import datetime, timezone

import pytest

import qirex
import qirex_factory
from conftest import protocol_0_floats
from pickle_samples import FIELDS, MAKERS, PICKLES, pickle_path, readings, samples
from qirex_factory import _unpickle

PROTOCOLS = range(pickle.HIGHEST_PROTOCOL + 1)
# The samples hold nan and inf, which not every unpickler reads back from protocol 0's text.
LOADED_PROTOCOLS = [pytest.param(p, marks=protocol_0_floats) if p == 0 else p for p in PROTOCOLS]
SAMPLES = samples()
RECORDS = [record for _, _, record in SAMPLES["records"]]
MEMBERS = [(member, member) for _, _, member in SAMPLES["members"]]
# Values read from fields, each beside the member it equals.
READ = [(value, getattr(getattr(qirex, c), m)) for c, m, value in SAMPLES["read"]]
ORDER = SAMPLES["records"][3][1]  # the arguments of an Order
CANDLE = SAMPLES["records"][1][1]


def replaced(arguments, place, value):
    return arguments[:place] + (value,) + arguments[place + 1 :]


def test_samples_list_every_field_in_declared_order():
    for name, maker in MAKERS.items():
        assert tuple(inspect.signature(maker).parameters) == FIELDS[name]


@pytest.mark.parametrize("protocol", LOADED_PROTOCOLS)
def test_a_record_unpickles_as_a_new_record_with_the_same_fields(protocol):
    for record in RECORDS:
        got = pickle.loads(pickle.dumps(record, protocol))
        assert type(got) is type(record) and got is not record
        assert readings(got) == readings(record)


@pytest.mark.parametrize("protocol", LOADED_PROTOCOLS)
def test_a_member_or_a_read_value_unpickles_as_the_member(protocol):
    for value, member in MEMBERS + READ:
        assert pickle.loads(pickle.dumps(value, protocol)) is member
    # Within one pickle too, beside records and other members.
    values = [value for value, _ in MEMBERS + READ]
    got = pickle.loads(pickle.dumps([RECORDS, values, values], protocol))
    assert all(g is m for g, (_, m) in zip(got[1], MEMBERS + READ))
    assert got[2] == got[1] and [readings(r) for r in got[0]] == [readings(r) for r in RECORDS]


def test_copies_of_a_member_are_the_member():
    for value, member in MEMBERS + READ:
        assert copy.copy(value) is member
        assert copy.deepcopy(value) is member


def test_copies_of_a_record_are_new_records_with_the_same_fields():
    for record in RECORDS:
        for made in (copy.copy(record), copy.deepcopy(record)):
            assert type(made) is type(record) and made is not record
            assert readings(made) == readings(record)
    # deepcopy copies a record once, however often the copied object holds it.
    order = RECORDS[3]
    state = {"orders": [order, order], "last": order, "status": order.status}
    copied = copy.deepcopy(state)
    assert copied["orders"][0] is copied["orders"][1] is copied["last"] is not order
    assert copied["status"] is qirex.OrderStatus.PartialFilled


def test_a_leap_second_pickles_as_the_second_it_reads_as():
    # 2016-12-31T23:59:60.5Z: a datetime holds it only when rebuilt from its pickled state.
    leap = datetime(b"\x07\xe0\x0c\x1f\x17\x3b\x3b\x16\xe3\x60", timezone.utc)
    candle = qirex_factory.new_candle(*replaced(CANDLE, 3, leap))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        got = pickle.loads(pickle.dumps(candle))
    assert [str(w.message) for w in caught] == [
        "ignored leap-second, `datetime` does not support leap-seconds"
    ]
    assert got.open_time == datetime(2016, 12, 31, 23, 59, 59, 500000, timezone.utc)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert got.open_time.second == 59  # the copy holds second 59 itself: no warning


class Crafted:
    """Pickles as a call of `function` with `arguments`: what a crafted pickle can hold."""

    def __init__(self, function, *arguments):
        self.function, self.arguments = function, arguments

    def __reduce__(self):
        return self.function, self.arguments


# What the makers refuse, a crafted pickle cannot make: the maker's own error, unchanged.
REFUSED_BY_THE_MAKER = {
    "status out of range": ("Order", replaced(ORDER, 5, 6)),
    "interval out of range": ("Candle", replaced(CANDLE, 2, 5)),
    "a member of another enumeration": ("Order", replaced(ORDER, 1, qirex.TradeSide.Short)),
    "a naive datetime": ("Order", replaced(ORDER, 11, datetime(2024, 1, 1))),
    "text for a float": ("Order", replaced(ORDER, 6, "3.0")),
    "leverage beyond 32 bits": ("Position", (0, "X", 0, 1.0, 1.0, 2**31)),
    "a field missing": ("Order", ORDER[:-1]),
    "a field too many": ("Position", (0, "X", 0, 1.0, 1.0, 1, 1)),
}


@pytest.mark.parametrize("case", REFUSED_BY_THE_MAKER)
def test_a_crafted_record_is_refused_as_its_maker_refuses_it(case):
    name, arguments = REFUSED_BY_THE_MAKER[case]
    with pytest.raises(Exception) as by_maker:
        MAKERS[name](*arguments)
    crafted = pickle.dumps(Crafted(_unpickle.record, name, *arguments))
    with pytest.raises(type(by_maker.value)) as unpickled:
        pickle.loads(crafted)
    assert str(unpickled.value) == str(by_maker.value)


NOT_RECONSTRUCTED = [
    (_unpickle.record, ("Orders", *ORDER), "'Orders' is not a qirex record class"),
    (_unpickle.record, ("OrderStatus", 3), "'OrderStatus' is not a qirex record class"),
    (_unpickle.record, (["Order"], *ORDER), "['Order'] is not a qirex record class"),
    (_unpickle.record, (), None),  # the interpreter's TypeError: no class name
    (_unpickle.member, ("OrderStatus", "Finished"), "'Finished' is not a member of OrderStatus"),
    (_unpickle.member, ("OrderStatus", "__doc__"), "'__doc__' is not a member of OrderStatus"),
    (_unpickle.member, ("OrderStatus", "__eq__"), "'__eq__' is not a member of OrderStatus"),
    (_unpickle.member, ("OrderStatus", 3), "3 is not a member of OrderStatus"),
    (_unpickle.member, ("Order", "id"), "'Order' is not a qirex enumeration"),
    (_unpickle.member, ("date_to_str", "x"), "'date_to_str' is not a qirex enumeration"),
    (_unpickle.member, (qirex.OrderStatus, "Filled"), None),  # a class is not pickled by name
]


@pytest.mark.parametrize(
    "function, arguments, message",
    NOT_RECONSTRUCTED,
    ids=[f"{f.__name__}{a!r:.40}" for f, a, _ in NOT_RECONSTRUCTED],
)
def test_a_crafted_pickle_names_no_other_class_or_attribute(function, arguments, message):
    try:
        crafted = pickle.dumps(Crafted(function, *arguments))
    except pickle.PicklingError:
        assert message is None  # the class itself cannot even be pickled
        return
    with pytest.raises((pickle.UnpicklingError, TypeError)) as info:
        pickle.loads(crafted)
    if message is None:
        assert type(info.value) is TypeError
    else:
        assert type(info.value) is pickle.UnpicklingError and str(info.value) == message


def frozen_slotted_dataclass(name, fields):
    """A frozen dataclass with __slots__ that pickles, as dataclass(frozen=True, slots=True) makes
    one on Python 3.10 and later (written out for 3.9, which lacks slots=True)."""
    namespace = {
        "__slots__": fields,
        "__annotations__": dict.fromkeys(fields, object),
        "__getstate__": lambda self: [getattr(self, f) for f in fields],
        "__setstate__": lambda self, state: [
            object.__setattr__(self, f, v) for f, v in zip(fields, state)
        ],
    }
    cls = dataclasses.dataclass(frozen=True)(type(name, (), namespace))
    cls.__module__ = __name__
    return cls


DataCandle = frozen_slotted_dataclass("DataCandle", FIELDS["Candle"])


@pytest.mark.parametrize("protocol", LOADED_PROTOCOLS)
def test_a_candle_pickles_no_larger_than_a_frozen_slotted_dataclass(protocol):
    for candle in RECORDS[1:3]:
        data = DataCandle(*[getattr(candle, f) for f in FIELDS["Candle"]])
        assert readings(pickle.loads(pickle.dumps(data, protocol)), "Candle") == readings(candle)
        assert len(pickle.dumps(candle, protocol)) <= len(pickle.dumps(data, protocol))


# A fresh process: `import qirex` imports no qirex_factory (which imports qirex); a pickler made
# before any reduction ran keeps copyreg's table as the import left it (multiprocessing's copies it
# for every pickle), and still pickles every object with it; the pickles load in another fresh
# process, which imports qirex and qirex_factory as it loads them.
MAKE = textwrap.dedent("""
    import io, sys
    from multiprocessing.reduction import ForkingPickler
    import qirex
    assert "qirex_factory" not in sys.modules
    early = ForkingPickler(buffer := io.BytesIO(), 4)
    early.dump(qirex.OrderStatus.Filled)
    assert "qirex_factory" in sys.modules
    sys.path.insert(0, {tests!r})
    from pickle_samples import samples
    early.dump([samples(), samples()])
    sys.stdout.buffer.write(buffer.getvalue())
""")
LOAD = textwrap.dedent("""
    import pickle, sys
    assert "qirex" not in sys.modules
    unpickler = pickle.Unpickler(sys.stdin.buffer)
    member, (first, second) = unpickler.load(), unpickler.load()
    import qirex
    assert member is qirex.OrderStatus.Filled
    sys.path.insert(0, {tests!r})
    from pickle_samples import readings, samples
    expected = samples()
    for got in (first, second):
        assert [readings(r) for _, _, r in got["records"]] == [
            readings(r) for _, _, r in expected["records"]]
        assert all(g is e for (_, _, g), (_, _, e) in zip(got["members"], expected["members"]))
        assert all(v is getattr(getattr(qirex, c), m) for c, m, v in got["read"])
    print("loaded")
""")


def test_pickles_cross_fresh_processes():
    tests = str(PICKLES.parent.parent)
    made = subprocess.run(
        [sys.executable, "-c", MAKE.format(tests=tests)],
        check=False,
        capture_output=True,
        timeout=120,
    )
    assert made.returncode == 0, made.stderr.decode()
    loaded = subprocess.run(
        [sys.executable, "-c", LOAD.format(tests=tests)],
        input=made.stdout,
        check=False,
        capture_output=True,
        timeout=120,
    )
    assert loaded.returncode == 0, loaded.stderr.decode()
    assert loaded.stdout.decode().split() == ["loaded"]


class StableNames(pickle.Unpickler):
    """Loads only what names the reconstructors and datetime's own classes: the pickled form."""

    NAMES = {
        ("qirex_factory._unpickle", "record"),
        ("qirex_factory._unpickle", "member"),
        ("datetime", "datetime"),
        ("datetime", "timezone"),
        ("datetime", "timedelta"),
        ("_codecs", "encode"),
    }  # protocols 0 and 1 write a datetime's bytes with it

    def find_class(self, module, name):
        if (module, name) not in self.NAMES:
            raise pickle.UnpicklingError(f"{module}.{name} is not part of the pickled form")
        return super().find_class(module, name)


COMMITTED = sorted(PICKLES.glob("*.pickle"))


def test_this_release_committed_its_pickles():
    version = importlib.metadata.version("qirex")
    missing = [p.name for p in (pickle_path(version, n) for n in PROTOCOLS) if not p.exists()]
    assert not missing, f"run python tests/python/pickle_samples.py to write {missing}"


@pytest.mark.parametrize(
    "path",
    [
        pytest.param(p, id=p.stem, marks=protocol_0_floats)
        if p.stem.endswith("-protocol-0")
        else pytest.param(p, id=p.stem)
        for p in COMMITTED
    ],
)
def test_a_committed_pickle_loads_as_it_was_made(path):
    loaded = StableNames(io.BytesIO(path.read_bytes())).load()
    assert loaded["records"] and loaded["members"] and loaded["read"]
    for name, arguments, record in loaded["records"]:
        assert type(record) is getattr(qirex, name)
        assert readings(record) == readings(MAKERS[name](*arguments))
    for class_name, member_name, value in loaded["members"] + loaded["read"]:
        assert value is getattr(getattr(qirex, class_name), member_name)
