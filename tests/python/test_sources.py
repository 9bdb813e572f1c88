"""Record sources: an engine's fill function hands records over in batches, and
qirex_factory.read() makes them records, one a step.

The sources come from the C consumer (tests/consumers/c, built against the installed header
only): of records given as the makers' arguments, handed out as a test asks, and of a series of
candles computed in C. Each read record must be what the C API's maker makes of the same struct,
field for field; each record the maker refuses must raise the maker's very error with the record's
position in front; a fill that fails or breaks its contract must raise and end the read; every
source must be released exactly once; and a fill must run without the interpreter lock. The
example engine's sources (examples/engine/) must hand over what its callbacks do.
"""

import contextlib
import gc
import sys
import threading
import time
import traceback
import warnings

import pytest

import qirex
import qirex_factory
from test_consumers import (
    EDGES,
    EDGES_BELOW,
    ORDINARY,
    RECORDS,
    ROOT,
    assert_reads_back,
    build_c_consumer,
    built,
    cmake_build,
    enum_cases,
    text_cases,
    time_cases,
)

sys.path.insert(0, str(ROOT / "tests" / "consumers"))
from consumer_build import series_candle

sys.path.remove(str(ROOT / "tests" / "consumers"))

KINDS = {"pair": 0, "candle": 1, "order": 2, "position": 3}
CANDLE_FIELDS = [name for name, _ in RECORDS["candle"][1]]
ORDER_FIELDS = [name for name, _ in RECORDS["order"][1]]


@pytest.fixture(scope="module")
def consumer():
    build = str(built(build_c_consumer))
    sys.path.insert(0, build)
    try:
        import qirex_consumer_c
    finally:
        sys.path.remove(build)
    return qirex_consumer_c


def arguments(record, fields):
    return tuple(fields[name] for name, _ in RECORDS[record][1])


def collect():
    """Until PyPy, which frees cpyext objects at collections, has run the capsules' destructors."""
    for _ in range(3):
        gc.collect()


def same_fields(a, b, names):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # a leap second warns on each read
        return all(repr(getattr(a, n)) == repr(getattr(b, n)) for n in names)


# --- every field reads back, as the makers make it ---


@pytest.mark.parametrize("record", sorted(KINDS))
@pytest.mark.parametrize("batch", [1, 2, 256])
def test_every_field_reads_back(consumer, record, batch):
    sets = [values[record] for values in (ORDINARY, EDGES, EDGES_BELOW) if record in values]
    records = [arguments(record, fields) for fields in sets] * 3
    # the engine hands out two a fill, so that records cross fills and batches both
    read = list(qirex_factory.read(consumer.source(KINDS[record], records, per_fill=2), batch))
    assert len(read) == len(records)
    names = [name for name, _ in RECORDS[record][1]]
    for made, fields, args in zip(read, sets * 3, records):
        assert_reads_back(record, fields, made)
        assert same_fields(made, getattr(consumer, record)(*args), names)


def test_an_empty_source_and_the_end(consumer):
    reader = qirex_factory.read(consumer.source(1, []))
    assert list(reader) == []
    with pytest.raises(StopIteration):
        next(reader)
    assert iter(reader) is reader


# --- each record a maker refuses is its error, its position in front ---


@pytest.mark.parametrize(
    "record, field, value, error", [*enum_cases(), *text_cases(), *time_cases()]
)
def test_refused_record_is_the_makers_error(consumer, record, field, value, error):
    good = arguments(record, ORDINARY[record])
    bad = arguments(record, dict(ORDINARY[record], **{field: value}))
    error = error[0] if isinstance(error, tuple) else error
    with pytest.raises(error) as by_maker:
        getattr(consumer, record)(*bad)
    reader = qirex_factory.read(consumer.source(KINDS[record], [good, good, good, bad, good]), 2)
    assert [type(r).__name__ for r in (next(reader), next(reader), next(reader))] == [
        RECORDS[record][0]
    ] * 3
    with pytest.raises(error) as by_source:
        next(reader)
    want, got = by_maker.value, by_source.value
    assert type(got) is type(want)
    if error is UnicodeDecodeError:
        assert got.reason == f"record 3: {want.reason}"
        assert (got.object, got.start, got.end) == (want.object, want.start, want.end)
    else:
        assert str(got) == f"record 3: {want}"
    assert list(reader) == []  # the read ends at the error


# --- a fill that fails or breaks its contract ---

CANDLES = [arguments("candle", ORDINARY["candle"])] * 10


@pytest.mark.parametrize(
    "options, error, message",
    [
        (
            {"claim_at": 1, "claim": 5},
            ValueError,
            "record 4: fill returned 5, more than the 4 records it had room for",
        ),
        (
            {"claim_at": 1, "claim": 2**62},
            ValueError,
            f"record 4: fill returned {2**62}, more than the 4 records it had room for",
        ),
        (
            {"claim_at": 1, "claim": -2},
            ValueError,
            "record 4: fill returned -2, which is neither a count nor QIREX_FILL_FAILED (-1)",
        ),
        (
            {"claim_at": 1, "claim": -(2**63)},
            ValueError,
            f"record 4: fill returned {-(2**63)}, which is neither a count nor "
            "QIREX_FILL_FAILED (-1)",
        ),
        ({"fail_at": 1, "message": b"feed lost: 503"}, RuntimeError, "feed lost: 503"),
        ({"fail_at": 1, "message": "断线 \x00 ok".encode()}, RuntimeError, "断线 \x00 ok"),
        ({"fail_at": 1, "message": b"bad \xff\xe6\x97 end"}, RuntimeError, "bad \ufffd\ufffd end"),
        ({"fail_at": 1}, RuntimeError, "the record source failed and gave no message"),
        (
            {"fail_at": 1, "message": b""},
            RuntimeError,
            "the record source failed and gave no message",
        ),
    ],
)
def test_fill_failures(consumer, options, error, message):
    reader = qirex_factory.read(consumer.source(1, CANDLES, **options), 4)
    assert len([next(reader) for _ in range(4)]) == 4  # the first fill's records
    with pytest.raises(error) as raised:
        next(reader)
    assert type(raised.value) is error and str(raised.value) == message
    # raised from next() itself, as from a C iterator: no frame of qirex's own in between
    frames = traceback.extract_tb(raised.value.__traceback__)
    assert [f.filename for f in frames if f.filename.startswith("<qirex")] == []
    assert list(reader) == []


# --- every source is released once: read, dropped half-read, never read, or refused ---


def releases(consumer):
    return consumer.counts()["releases"]


@pytest.mark.parametrize(
    "how", ["read to the end", "dropped half-read", "never read", "ended by an error"]
)
def test_released_once(consumer, how):
    collect()
    before = releases(consumer)
    source = consumer.source(1, CANDLES, fail_at=1 if how == "ended by an error" else -1)
    if how != "never read":
        reader = qirex_factory.read(source, 3)
        if how == "dropped half-read":
            next(reader)
        else:
            failing = how == "ended by an error"
            with pytest.raises(RuntimeError) if failing else contextlib.nullcontext():
                list(reader)
        del reader
    assert releases(consumer) == before  # the source lives while Python holds it
    del source
    collect()
    assert releases(consumer) == before + 1
    collect()
    assert releases(consumer) == before + 1


@pytest.mark.parametrize(
    "kind, with_fill, message",
    [
        (4, True, "kind: 4 is not a record kind of qirex (0 to 3)"),
        (-1, True, "kind: -1 is not a record kind of qirex (0 to 3)"),
        (2**62, True, f"kind: {2**62} is not a record kind of qirex (0 to 3)"),
        (1, False, "fill: NULL"),
    ],
)
def test_refused_source_is_released_at_once(consumer, kind, with_fill, message):
    before = releases(consumer)
    with pytest.raises(ValueError) as raised:
        consumer.raw_source(kind, with_fill)
    assert str(raised.value) == message
    assert releases(consumer) == before + 1


def test_null_source(consumer):
    with pytest.raises(ValueError, match="^source: NULL$"):
        consumer.raw_source(None)


def test_a_table_without_sources(consumer):
    """An extension built for 1.0 that runs with a qirex of 1.0: no sources, said clearly."""
    build = str(built(build_c_consumer))
    sys.path.insert(0, build)
    try:
        import qirex_consumer_c_v1_0 as old
    finally:
        sys.path.remove(build)
    assert old.abi()["table"][:2] == (1, 0)
    assert type(old.candle(*CANDLES[0])) is qirex.Candle  # its 1.0 entries work
    before = releases(consumer)
    with pytest.raises(
        RuntimeError,
        match=r"^qirex_factory C API is version 1\.0, which has no "
        r"record sources \(1\.1\): upgrade qirex$",
    ):
        old.raw_source(1)
    assert releases(consumer) == before  # old's own count, not this module's
    assert old.counts()["releases"] == 1


# --- what read() takes ---


def test_a_source_is_read_once(consumer):
    source = consumer.source(1, CANDLES)
    first = qirex_factory.read(source)
    with pytest.raises(
        ValueError, match="^this record source has been read already: a source is read once$"
    ):
        qirex_factory.read(source)
    assert len(list(first)) == len(CANDLES)


@pytest.mark.parametrize(
    "source, batch, error, message",
    [
        (
            5,
            256,
            TypeError,
            "argument 'source': 'int' object cannot be converted to 'RecordSource'",
        ),
        (
            qirex_factory._C_API,
            256,
            TypeError,
            "argument 'source': 'PyCapsule' object cannot be converted to 'RecordSource'",
        ),
        ("source", 0, ValueError, "batch: 0 is outside 1 to 65536"),
        ("source", 65537, ValueError, "batch: 65537 is outside 1 to 65536"),
        ("source", -1, ValueError, "batch: -1 is outside 1 to 65536"),
        ("source", 2**64, OverflowError, None),
        ("source", 2.0, TypeError, None),
    ],
)
def test_read_refuses(consumer, source, batch, error, message):
    made = consumer.source(1, CANDLES) if source == "source" else source
    with pytest.raises(error) as raised:
        qirex_factory.read(made, batch)
    if message is not None:
        assert str(raised.value) == message
    if source == "source":  # a refused read leaves the source unread
        assert len(list(qirex_factory.read(made, 65536))) == len(CANDLES)


def test_batch_by_keyword_and_its_default(consumer):
    assert len(list(qirex_factory.read(consumer.source(1, CANDLES), batch=1))) == len(CANDLES)
    assert qirex_factory.read.__defaults__ == (256,)


# --- threads: fill runs without the interpreter lock; one reader a time; many sources at once ---


def wrong_in(candles):
    """The positions of the candles that differ from the series' candles there."""
    return [
        i
        for i, c in enumerate(candles)
        if tuple(getattr(c, name) for name in CANDLE_FIELDS) != series_candle(i)
        or type(c) is not qirex.Candle
    ]


def test_the_series_reads_back(consumer):
    assert wrong_in(qirex_factory.read(consumer.series(3000), 7)) == []


def test_fill_runs_without_the_interpreter_lock(consumer):
    reader = qirex_factory.read(consumer.series(10, True))
    got = []
    thread = threading.Thread(target=lambda: got.append(next(reader)))
    thread.start()
    time.sleep(0.05)  # the thread is in fill now, waiting for the signal
    consumer.signal()  # runs only if fill left the lock free
    thread.join()
    assert consumer.counts()["waited"] and wrong_in(got) == []


def test_a_second_thread_is_refused_while_fill_runs(consumer):
    reader = qirex_factory.read(consumer.series(10, True), 4)
    got = []
    thread = threading.Thread(target=lambda: got.append(next(reader)))
    thread.start()
    time.sleep(0.05)
    with pytest.raises(ValueError, match="already"):  # being read / executing
        next(reader)
    consumer.signal()
    thread.join()
    assert wrong_in(got + list(reader)) == []


def test_threads_each_reading_its_own_source(consumer):
    n, threads = 20_000, 8
    wrong, counts = [], [0] * threads

    def work(index):
        candles = list(qirex_factory.read(consumer.series(n), 1 + 37 * index))
        counts[index] = len(candles)
        wrong.extend(wrong_in(candles))

    started = [threading.Thread(target=work, args=(i,)) for i in range(threads)]
    switch = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)
    try:
        for thread in started:
            thread.start()
        for thread in started:
            thread.join()
    finally:
        sys.setswitchinterval(switch)
    assert counts == [n] * threads and wrong == []


# --- the example engine's sources hand over what its callbacks do ---


@pytest.fixture(scope="module")
def engine():
    build = cmake_build(ROOT / "examples" / "engine", "example-engine")
    sys.path.insert(0, str(build))
    try:
        import qirex_example_engine
    finally:
        sys.path.remove(str(build))
    return qirex_example_engine


def test_engine_candle_source_is_make_candles(engine):
    made = []
    engine.make_candles("ETHUSDT", 1000, made.append)
    read = list(qirex_factory.read(engine.candle_source("ETHUSDT", 1000), 300))
    assert len(read) == 1000 and all(same_fields(a, b, CANDLE_FIELDS) for a, b in zip(read, made))


def test_engine_order_source(engine):
    orders = list(qirex_factory.read(engine.order_source("BTCUSDT", 2000)))
    assert len(orders) == 2000 and all(type(o) is qirex.Order for o in orders)
    o = orders[1234]
    assert (o.id, o.code, o.kind, o.type, o.side, o.status) == (
        "order-1234",
        "BTCUSDT",
        qirex.TradeKind.Spot,
        qirex.TradeType.Market,
        qirex.TradeSide.Long,
        qirex.OrderStatus.Canceled,
    )
    assert (o.volume, o.price, o.filled_volume, o.filled_price) == (2.0, 40117.0, 1.0, 40115.5)
    assert o.fee == 1.0 * 40115.5 * 0.001
    assert o.create_time.isoformat() == "2024-01-01T20:34:00.234000+00:00"
    assert len({o.id for o in orders}) == 2000  # each id its own, past every batch


def test_engine_replay_source_is_replay(engine, tmp_path):
    candles = ROOT / "examples" / "data" / "candles.csv"
    replayed = []
    engine.replay(str(candles), "BTCUSDT", replayed.append)
    read = list(qirex_factory.read(engine.replay_source(str(candles), "BTCUSDT"), 7))
    assert len(read) == len(replayed) == 120
    assert all(same_fields(a, b, CANDLE_FIELDS) for a, b in zip(read, replayed))
    bad = tmp_path / "bad.csv"
    bad.write_text(
        "open_time,open,high,low,close,volume\n1709056800000,1,2,0.5,1.5,3\n"
        "1709060400000,1,2,0.5,1.5,3\nnope\n"
    )
    reader = qirex_factory.read(engine.replay_source(str(bad), "X"), 1)
    assert next(reader).open == 1.0
    with pytest.raises(RuntimeError, match=r"bad\.csv, line 4: not a candle: nope$"):
        next(reader)
    with pytest.raises(OSError):
        engine.replay_source(str(tmp_path / "missing.csv"), "X")
    with pytest.raises(ValueError, match="n must not be negative"):
        engine.candle_source("X", -1)
