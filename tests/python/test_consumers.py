"""Extensions built by others against the installed qirex_factory.h make every record right.

Two consumers (tests/consumers/): one in C11 built with clang -Wall -Wextra -Werror -pedantic,
one in C++17 built with g++, each its own CMake project given this interpreter as
Python_EXECUTABLE and finding the header through the installed qirex_factory (get_include() for
the C one, the CMake package of get_cmake_dir() for the C++ one). They are built once per session
into build/consumers/, for the interpreter running the tests, beside the example engine
(examples/engine/), whose candles are checked against the sample file they come from.
"""

import csv
import json
import math
import os
import pathlib
import re
import subprocess
import sys
import textwrap
import warnings
from datetime import datetime, timedelta, timezone

import pytest

import qirex
from conftest import pypy_difference
from documents import code_blocks

ROOT = pathlib.Path(__file__).resolve().parents[2]
SOURCES = ROOT / "tests" / "consumers"
EPOCH = datetime(1970, 1, 1, tzinfo=timezone.utc)
YEAR_1 = -62135596800  # 0001-01-01T00:00:00Z
YEAR_10000 = 253402300800  # 10000-01-01T00:00:00Z
LEAP_MINUTE_END = 1483228799  # 2016-12-31T23:59:59Z, the 59th second of its minute
INT64 = (-(2**63), 2**63 - 1)

# The fields of each record in declared order: (name, kind); an enumeration's kind is its class.
RECORDS = {
    "pair": (
        "Pair",
        [
            ("kind", qirex.TradeKind),
            ("code", "text"),
            ("base", "text"),
            ("quote", "text"),
            ("min_volume", "float"),
            ("min_price", "float"),
            ("min_amount", "float"),
        ],
    ),
    "candle": (
        "Candle",
        [
            ("kind", qirex.TradeKind),
            ("code", "text"),
            ("interval", qirex.CandleInterval),
            ("open_time", "time"),
            ("close_time", "time"),
            ("open", "float"),
            ("high", "float"),
            ("low", "float"),
            ("close", "float"),
            ("volume", "float"),
            ("amount", "float"),
            ("trades", "int"),
        ],
    ),
    "order": (
        "Order",
        [
            ("id", "text"),
            ("kind", qirex.TradeKind),
            ("type", qirex.TradeType),
            ("side", qirex.TradeSide),
            ("code", "text"),
            ("status", qirex.OrderStatus),
            ("volume", "float"),
            ("price", "float"),
            ("filled_volume", "float"),
            ("filled_price", "float"),
            ("fee", "float"),
            ("create_time", "time"),
        ],
    ),
    "position": (
        "Position",
        [
            ("kind", qirex.TradeKind),
            ("code", "text"),
            ("side", qirex.TradeSide),
            ("volume", "float"),
            ("price", "float"),
            ("leverage", "int"),
        ],
    ),
}
ENUM_CLASSES = [
    qirex.RunMode,
    qirex.TradeKind,
    qirex.TradeType,
    qirex.TradeSide,
    qirex.OrderStatus,
    qirex.CandleInterval,
    qirex.EventType,
]
SIZES = {
    qirex.RunMode: 3,
    qirex.TradeKind: 2,
    qirex.TradeType: 2,
    qirex.TradeSide: 2,
    qirex.OrderStatus: 6,
    qirex.CandleInterval: 5,
    qirex.EventType: 12,
}

# Two sets of values per record: ordinary ones, and the edges of every field's range.
ORDINARY = {
    "pair": dict(
        kind=1,
        code=b"BTCUSDT",
        base=b"BTC",
        quote=b"USDT",
        min_volume=0.0001,
        min_price=0.01,
        min_amount=5.0,
    ),
    "candle": dict(
        kind=0,
        code=b"ETHUSDT",
        interval=3,
        open_time=(1709056800, 0),
        close_time=(1709060399, 999_000_000),
        open=3401.5,
        high=3420.25,
        low=3399.0,
        close=3410.75,
        volume=1234.5678,
        amount=4203311.25,
        trades=18342,
    ),
    "order": dict(
        id=b"ord-42",
        kind=1,
        type=0,
        side=1,
        code=b"BTCUSDT",
        status=2,
        volume=0.5,
        price=51234.5,
        filled_volume=0.25,
        filled_price=51230.0,
        fee=0.0125,
        create_time=(1709056801, 123_456_789),
    ),
    "position": dict(kind=1, code=b"BTCUSDT", side=0, volume=1.5, price=50000.0, leverage=20),
}
EDGES = {
    "pair": dict(
        kind=0,
        code=b"",
        base=None,
        quote="日本円 \x00 €𝄞".encode(),
        min_volume=math.nan,
        min_price=-0.0,
        min_amount=math.inf,
    ),
    "candle": dict(
        kind=1,
        code=b"a\x00b",
        interval=4,
        open_time=(YEAR_1, 0),
        close_time=(YEAR_10000 - 1, 999_999_999),
        open=-math.inf,
        high=5e-324,
        low=1.7976931348623157e308,
        close=-1.5,
        volume=0.0,
        amount=math.nan,
        trades=INT64[1],
    ),
    "order": dict(
        id="ключ".encode(),
        kind=0,
        type=1,
        side=0,
        code=b"\x00",
        status=5,
        volume=1e-300,
        price=-2.5,
        filled_volume=math.nan,
        filled_price=math.inf,
        fee=-0.0,
        create_time=(LEAP_MINUTE_END, 1_999_999_999),
    ),
    "position": dict(
        kind=0, code=b"x" * 4096, side=1, volume=-0.0, price=math.nan, leverage=-(2**31)
    ),
}
EDGES_BELOW = {  # the other end of the int ranges and times before the epoch
    "candle": dict(
        EDGES["candle"], trades=INT64[0], open_time=(-1, 500_000_000), close_time=(0, 0)
    ),
    "position": dict(EDGES["position"], leverage=2**31 - 1),
}


def expected(kind, value):
    if kind == "text":
        return "" if value is None else value.decode("utf-8")
    if kind == "time":
        seconds, nanoseconds = value
        return EPOCH + timedelta(seconds=seconds, microseconds=nanoseconds % 10**9 // 1000)
    return value


def assert_reads_back(record, fields, made):
    cls_name, table = RECORDS[record]
    assert type(made) is getattr(qirex, cls_name)
    for name, kind in table:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            got = getattr(made, name)
        want = expected(kind, fields[name])
        leap = kind == "time" and fields[name][1] >= 10**9
        assert len(caught) == leap, (name, [str(w.message) for w in caught])
        if kind in ENUM_CLASSES:
            assert type(got) is kind and int(got) == want, name
        elif kind == "float":
            assert type(got) is float and repr(got) == repr(want), name  # NaN, -0.0 and inf too
        elif kind == "time":
            assert got == want and got.tzinfo is timezone.utc and type(got) is datetime, name
        else:
            assert type(got) is (str if kind == "text" else int) and got == want, (name, got)


# --- building the consumers ---

sys.path.insert(0, str(SOURCES))
from consumer_build import BuildError, build_c_consumer, find_tool  # noqa: E402
from consumer_build import cmake_build as build_project  # noqa: E402

sys.path.remove(str(SOURCES))


def built(make, *args):
    """What make(*args) builds; the test is skipped where CMake or Ninja is missing."""
    for name in ("cmake", "ninja"):
        if find_tool(name) is None:
            pytest.skip(f"{name} is not installed: the consumers can't be built")
    try:
        return make(*args)
    except BuildError as failure:
        pytest.fail(str(failure))


def cmake_build(source, name, *options):
    """Builds the CMake project at source for this interpreter; its build folder."""
    return built(build_project, source, name, *options)


@pytest.fixture(scope="session")
def consumer_dirs():
    """Both consumer projects built for this interpreter; their build folders by language."""
    return {
        "c": built(build_c_consumer),
        "cpp": cmake_build(SOURCES / "cpp", "cpp", "-DCMAKE_CXX_COMPILER=g++"),
    }


class Consumer:
    """One interface over both: the C one takes positional arguments, the C++ one keywords."""

    def __init__(self, language, module):
        self.language, self.module = language, module

    def make(self, record, fields):
        function = getattr(self.module, record)
        if self.language == "c":
            return function(*(fields[name] for name, _ in RECORDS[record][1]))
        return function(**fields)


@pytest.fixture(scope="session", params=["c", "cpp"])
def consumer(request, consumer_dirs):
    build = str(consumer_dirs[request.param])
    sys.path.insert(0, build)
    try:
        module = __import__(f"qirex_consumer_{request.param}")
    finally:
        sys.path.remove(build)
    return Consumer(request.param, module)


# --- every field reads back ---

READ_BACK = [
    (record, name, values[record])
    for name, values in (("ordinary", ORDINARY), ("edges", EDGES), ("edges-below", EDGES_BELOW))
    for record in sorted(values)
]


@pytest.mark.parametrize(
    "record, fields", [(r, f) for r, _, f in READ_BACK], ids=[f"{r}-{n}" for r, n, _ in READ_BACK]
)
def test_every_field_reads_back(consumer, record, fields):
    assert_reads_back(record, fields, consumer.make(record, fields))


@pytest.mark.parametrize("enum_class", range(len(ENUM_CLASSES)))
def test_enum_values(consumer, enum_class):
    cls = ENUM_CLASSES[enum_class]
    for value in range(SIZES[cls]):
        made = consumer.module.enum(enum_class, value)
        assert type(made) is cls and made == value and int(made) == value
    for value in (-1, SIZES[cls], 256, 2**40, INT64[0]):
        with pytest.raises(ValueError, match=f"^{value} is outside the values of {cls.__name__} "):
            consumer.module.enum(enum_class, value)


@pytest.mark.parametrize("enum_class", [-1, len(ENUM_CLASSES), 2**31 - 1])
def test_enum_class_out_of_range(consumer, enum_class):
    with pytest.raises(ValueError, match=f"^enum_class: {enum_class} "):
        consumer.module.enum(enum_class, 0)


# --- every error is its exception, with the field's name in front ---


def enum_cases():
    for record, (_, table) in RECORDS.items():
        for name, kind in table:
            if kind in ENUM_CLASSES:
                for value in (-1, SIZES[kind], 255, 2**32, INT64[1]):
                    message = (
                        f"{name}: {value} is outside the values of {kind.__name__} "
                        f"(0 to {SIZES[kind] - 1})"
                    )
                    yield record, name, value, (ValueError, message)


def text_cases():
    for record, (_, table) in RECORDS.items():
        for name, kind in table:
            if kind == "text":
                yield record, name, 3, ValueError  # NULL with a nonzero size
                # a real 3-byte buffer with a size no str can have: refused before it is read
                for size in (2**64 - 1, 2**63):
                    message = (
                        f"{name}: size {size} is beyond PY_SSIZE_T_MAX ({2**63 - 1}): "
                        "no str holds that many bytes"
                    )
                    yield record, name, (b"abc", size), (ValueError, message)
                for bad in (
                    b"\xff",
                    b"ok\xe6\x97",
                    b"\xed\xa0\x80",
                    b"\xc0\x80",
                    b"\xf4\x90\x80\x80",
                ):
                    yield record, name, bad, UnicodeDecodeError


def time_cases():
    for record, (_, table) in RECORDS.items():
        for name, kind in table:
            if kind == "time":
                for bad in (
                    (YEAR_1 - 1, 999_999_999),
                    (YEAR_10000, 0),
                    (INT64[0], 0),
                    (INT64[1], 0),
                    (0, 1_000_000_000),
                    (LEAP_MINUTE_END - 1, 1_000_000_000),
                    (LEAP_MINUTE_END, 2_000_000_000),
                    (0, 2**32 - 1),
                ):
                    yield record, name, bad, ValueError


@pytest.mark.parametrize(
    "record, field, value, error", [*enum_cases(), *text_cases(), *time_cases()]
)
def test_bad_field_raises(consumer, record, field, value, error):
    fields = dict(ORDINARY[record], **{field: value})
    error, message = error if isinstance(error, tuple) else (error, None)
    with pytest.raises(error) as raised:
        consumer.make(record, fields)
    if message is not None:
        assert str(raised.value) == message
    elif error is UnicodeDecodeError:  # the field is named in the reason; the bytes are the object
        assert raised.value.reason.startswith(f"{field}: ") and raised.value.object == value
    else:
        assert str(raised.value).startswith(f"{field}: "), str(raised.value)


# --- running out of memory is a MemoryError, from the C API and from the Python makers alike ---

OUT_OF_MEMORY = """
import ctypes, gc, resource, sys
from datetime import datetime, timezone
sys.path.insert(0, {build!r})
import qirex_consumer_c, qirex_factory

SIZE = 256 << 20
fields = {fields!r}
if {from_c!r}:
    text = ctypes.create_string_buffer(SIZE)  # NUL bytes: valid UTF-8
    fields["code"] = (ctypes.addressof(text), SIZE)
    make = lambda: getattr(qirex_consumer_c, {record!r})(*fields.values())
else:
    fields["code"] = "x" * SIZE
    for name, value in fields.items():
        if isinstance(value, bytes):
            fields[name] = value.decode()
        elif isinstance(value, tuple):
            fields[name] = datetime.fromtimestamp(value[0], timezone.utc)
    make = lambda: getattr(qirex_factory, "new_" + {record!r})(**fields)
# Once with memory to spare, so that only the record's own copy of the text is left to fail below
# (PyPy keeps the str's UTF-8 form from then on); the record and its copy are freed again.
assert len(make().code) == SIZE
gc.collect()
with open("/proc/self/status") as status:
    in_use = int(next(line for line in status if line.startswith("VmSize:")).split()[1]) << 10
resource.setrlimit(resource.RLIMIT_AS, (in_use + (64 << 20), resource.RLIM_INFINITY))
try:
    make()
except BaseException as exc:
    print(type(exc).__module__, type(exc).__name__, str(exc))
else:
    print("made")
"""


@pytest.mark.skipif(
    "libasan" in os.environ.get("LD_PRELOAD", ""),
    reason="AddressSanitizer's allocator aborts the process when memory runs out",
)
@pytest.mark.parametrize(
    "from_c",
    [
        True,
        pytest.param(
            False,
            marks=pypy_difference(
                "a record from the Python makers keeps the str itself: it copies no text"
            ),
        ),
    ],
    ids=["C API", "Python maker"],
)
@pytest.mark.parametrize("record", sorted(ORDINARY))
def test_out_of_memory_is_a_memory_error(consumer_dirs, record, from_c):
    source = OUT_OF_MEMORY.format(
        build=str(consumer_dirs["c"]), fields=dict(ORDINARY[record]), from_c=from_c, record=record
    )
    done = subprocess.run(
        [sys.executable, "-c", source], capture_output=True, text=True, timeout=300
    )
    assert done.returncode == 0, done.stderr[-3000:]
    assert done.stdout.split(" ")[:2] == ["builtins", "MemoryError"], done.stdout


# --- a consumer built for another version is refused at import ---


def import_in_subprocess(build, module):
    source = textwrap.dedent(f"""
        import sys
        sys.path.insert(0, {str(build)!r})
        try:
            import {module}
        except ImportError as exc:
            print(exc)
            sys.exit(3)
    """)
    return subprocess.run([sys.executable, "-c", source], capture_output=True, text=True)


def installed_version():
    """The version the installed header declares, which the installed table reports."""
    import qirex_factory

    header = (pathlib.Path(qirex_factory.get_include()) / "qirex_factory.h").read_text()
    return tuple(
        int(re.search(rf"#define QIREX_FACTORY_ABI_{part} (\d+)", header).group(1))
        for part in ("MAJOR", "MINOR")
    )


@pytest.mark.parametrize("language", ["c", "cpp"])
@pytest.mark.parametrize(
    "variant, message",
    [
        (
            "minor99",
            "qirex_factory C API is version {0}.{1}, older than the {0}.99 this extension was "
            "built against: upgrade qirex",
        ),
        (
            "major2",
            "qirex_factory C API is version {0}.{1}, but this extension was built for major "
            "version 2: rebuild it against the installed qirex",
        ),
    ],
)
def test_another_version_is_an_import_error(consumer_dirs, language, variant, message):
    done = import_in_subprocess(consumer_dirs[language], f"qirex_consumer_{language}_{variant}")
    want = message.format(*installed_version())
    assert (done.returncode, done.stdout.strip()) == (3, want), done.stderr


# Every way the table can be out of reach, each set up before the consumer's import: one
# ImportError, the exception underneath its cause; an exception that is no Exception passes as it
# is.
UNREACHABLE = {
    "qirex_factory missing": ('sys.modules["qirex_factory"] = None', "ModuleNotFoundError"),
    "no _C_API": ("import qirex_factory\ndel qirex_factory._C_API", "AttributeError"),
    "_C_API not a capsule": ("import qirex_factory\nqirex_factory._C_API = object()", "ValueError"),
    "a capsule of another name": (
        "import qirex_factory, qirex_short_table\nqirex_factory._C_API = qirex_short_table._C_API",
        "ValueError",
    ),
    "qirex_factory fails to import": ('sys.modules["qirex"] = 5', "ImportError"),
    "KeyboardInterrupt on the way": (
        "import types\n"
        "class Interrupting(types.ModuleType):\n"
        "    _C_API = property(lambda self: (_ for _ in ()).throw(KeyboardInterrupt('halt')))\n"
        "sys.modules['qirex_factory'] = Interrupting('qirex_factory')",
        None,
    ),
}

UNREACHABLE_RUN = """
import json, sys
sys.path[:0] = [{build!r}, {c_build!r}]
{tamper}
try:
    import qirex_consumer_{language}
except BaseException as exc:
    cause = exc.__cause__
    print(json.dumps([type(exc).__name__, str(exc), cause and type(cause).__name__,
                      cause and str(cause), exc.__context__ is cause, exc.__suppress_context__]))
"""


@pytest.mark.parametrize("language", ["c", "cpp"])
@pytest.mark.parametrize("case", UNREACHABLE)
def test_an_unreachable_table_is_an_import_error_caused_by_why(consumer_dirs, language, case):
    tamper, cause = UNREACHABLE[case]
    source = UNREACHABLE_RUN.format(
        build=str(consumer_dirs[language]),
        c_build=str(consumer_dirs["c"]),
        tamper=tamper,
        language=language,
    )
    done = subprocess.run([sys.executable, "-c", source], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    raised, message, cause_type, cause_message, context_is_cause, suppressed = json.loads(
        done.stdout
    )
    if cause is None:
        assert (raised, message, cause_type) == ("KeyboardInterrupt", "halt", None)
        return
    assert raised == "ImportError"
    assert message == "qirex_factory C API could not be imported from qirex_factory._C_API"
    assert cause_type == cause and cause_message, (cause_type, cause_message)
    assert context_is_cause and suppressed


def test_short_table_is_an_import_error(consumer_dirs):
    done = import_in_subprocess(consumer_dirs["c"], "qirex_consumer_c_short")
    assert done.returncode == 3, done.stderr
    assert done.stdout.startswith("qirex_factory C API table holds "), done.stdout
    assert "fewer than the" in done.stdout and "the installed qirex is damaged" in done.stdout


def test_table_reports_its_version(consumer):
    abi = consumer.module.abi()
    assert abi["table"][:2] == abi["built"][:2] == installed_version()
    assert abi["table"][2] == abi["built"][2]  # the installed table is the header's own


# --- the example engine hands the sample's hourly bars over as they are in the file ---


def hourly_bars(path):
    bars = {}
    with open(path, newline="") as f:
        for row in csv.DictReader(f):
            hour = int(row["open_time"]) // 3_600_000
            o, h, lo, c, v = (float(row[k]) for k in ("open", "high", "low", "close", "volume"))
            bar = bars.get(hour)
            if bar is None:
                bars[hour] = [o, h, lo, c, v]
            else:
                bar[1:] = [max(bar[1], h), min(bar[2], lo), c, bar[4] + v]
    return bars


@pytest.fixture(scope="module")
def engine_demo():
    build = cmake_build(ROOT / "examples" / "engine", "example-engine")
    sys.path[:0] = [str(build), str(ROOT / "examples")]
    try:
        import engine_demo
        import qirex_example_engine
    finally:
        del sys.path[:2]
    return engine_demo, qirex_example_engine, build


def test_example_engine_hands_over_every_bar(engine_demo):
    demo, engine, _ = engine_demo
    got = []
    assert engine.replay(str(demo.CANDLES), "BTCUSDT", got.append) == 120
    want = sorted(hourly_bars(demo.CANDLES).items())
    assert len(got) == len(want)
    for candle, (hour, (o, h, lo, c, v)) in zip(got, want):
        assert type(candle) is qirex.Candle and candle.code == "BTCUSDT"
        assert candle.kind == qirex.TradeKind.Spot and candle.interval == qirex.CandleInterval.Hour1
        assert candle.open_time == EPOCH + timedelta(hours=hour)
        assert candle.close_time == EPOCH + timedelta(hours=hour + 1, milliseconds=-1)
        prices = (candle.open, candle.high, candle.low, candle.close, candle.volume)
        assert prices == (o, h, lo, c, v)


def test_example_engine_passes_on_the_strategy_error(engine_demo, tmp_path):
    demo, engine, _ = engine_demo

    def failing(candle):
        raise KeyError(candle.code)

    with pytest.raises(KeyError, match="BTCUSDT"):
        engine.replay(str(demo.CANDLES), "BTCUSDT", failing)
    bad = tmp_path / "bad.csv"
    bad.write_text("open_time,open,high,low,close,volume\n1709056800000,1,2,0.5,1.5,3\nnope\n")
    with pytest.raises(ValueError, match="line 3: not a candle: nope"):
        engine.replay(str(bad), "X", lambda candle: None)
    with pytest.raises(OSError):
        engine.replay(str(tmp_path / "missing.csv"), "X", lambda candle: None)


def test_example_strategy_runs(engine_demo, capsys):
    demo, _, build = engine_demo
    strategy = demo.main(["--engine-dir", str(build)])
    out = capsys.readouterr().out
    assert out.startswith(
        "120 hourly bars from candles.csv, the first opening 2024-02-27T18:00:00+00:00"
    )
    assert strategy.orders and all(type(o) is qirex.Order for o in strategy.orders)
    assert all(o.create_time >= strategy.start for o in strategy.orders)
    assert f"{len(strategy.orders)} orders from" in out


# --- the documents' complete C extensions build and run as shown ---

# What each complete extension of the documents must do, by module: make records, or hand them
# over as a record source.
DOCUMENT_RUNS = {
    "engine": """
        made = [getattr(engine, name)() for name in dir(engine) if not name.startswith("_")]
        assert made and all(type(r) in (qirex.Pair, qirex.Candle, qirex.Order, qirex.Position)
                            for r in made), made
        print(len(made))
    """,
    "feed": """
        import qirex_factory
        candles = list(qirex_factory.read(feed.candles(1000), 64))
        assert [c.trades for c in candles] == list(range(1000))
        assert all(type(c) is qirex.Candle and c.code == "BTC-USDT" for c in candles)
        assert candles[999].open_time.isoformat() == "2024-05-20T19:45:00+00:00"
        print(len(candles))
    """,
}
DOCUMENT_C = [source for _, _, source in code_blocks("c")]


def test_every_c_block_is_a_complete_extension_that_runs():
    assert sorted(
        re.search(r"PyMODINIT_FUNC PyInit_(\w+)", source).group(1) for source in DOCUMENT_C
    ) == sorted(DOCUMENT_RUNS)


@pytest.mark.parametrize(
    "source", DOCUMENT_C, ids=lambda source: re.search(r"PyInit_(\w+)", source).group(1)
)
def test_document_c_extension(tmp_path, source):
    module = re.search(r"PyMODINIT_FUNC PyInit_(\w+)", source).group(1)
    (tmp_path / f"{module}.c").write_text(source)
    build = cmake_build(
        SOURCES / "c",
        f"document-{module}",
        "-DCMAKE_C_COMPILER=clang",
        f"-DDOCUMENT_SOURCE={tmp_path / f'{module}.c'}",
        f"-DDOCUMENT_MODULE={module}",
    )
    done = subprocess.run(
        [
            sys.executable,
            "-c",
            textwrap.dedent(f"""
        import sys
        sys.path.insert(0, {str(build)!r})
        import {module}, qirex
    """)
            + textwrap.dedent(DOCUMENT_RUNS[module]),
        ],
        capture_output=True,
        text=True,
    )
    assert done.returncode == 0 and int(done.stdout) >= 1, done.stderr
