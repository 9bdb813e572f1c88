"""Times every qirex function beside its floor and its peers, under whichever interpreter runs it.

    python bench/suite.py --floor-dir DIR --out bench/results/NAME.json [--repeats R] [--only TEXT]

`make bench` runs it once under PyPy and once under CPython (one process each), with DIR the build
directory of the _qirex_floor extension (bench/floor/) for that interpreter. The report
(bench/report.py) turns both JSON files into tables, a chart and the performance document.

A job is one function on one kind of input (`str_to_date` of "…Z" texts, say). Each of its cases
is one implementation in one input mode:
- "fresh": every call gets an object that has never been passed to C before, the real workload.
  The objects are built into a list just before the timed loop and walked once (under PyPy a
  kept-alive object carries its C-side copy, so a list walked twice is no longer fresh);
- "same": every call gets the one object, already seen by C;
- "none": calls without an argument (the clock), or on a constant (`OrderStatus.Filled == 3`).

Before any case is timed its answers are checked against qirex's on sample inputs, after
normalising what differs in form only (bytes for str, another tzinfo object for the same
instant, IntEnum's repr); a case whose answer differs, or that raises, is reported and not
timed, so nothing fast and wrong counts. The floor computes no answers, so only the shape of its
results (a UTC datetime, a str of the right length, an int) is checked.

Every case runs in a loop compiled for it alone (PyPy's JIT would specialise a shared loop on its
first function), first untimed to warm up and size the loop to about TARGET_NS, then in
interleaved repeats: each repeat runs every case of the job once, beside the same loop without
the call (its "loop" figure, subtracted), after a full collection, each repeat starting one case
further on. Every result is kept in a ring of slots so the JIT can neither drop a call nor skip
building its result. The figure of a case is the median over the repeats of its net ns per call,
with its spread; they are ratios on one machine, not absolutes. The clock is the thread's CPU
time, not the wall clock, so that time the process spends descheduled on a shared machine is not
counted against whatever ran then.
"""

import argparse
import gc
import importlib
import json
import os
import platform
import re
import statistics
import sys
import time
import types
from datetime import datetime, timedelta, timezone
from enum import IntEnum

import qirex

UTC = timezone.utc
EPOCH = datetime(1970, 1, 1, tzinfo=UTC)
PYPY = hasattr(sys, "pypy_version_info")

TARGET_NS = 20_000_000  # the length of one timed loop
MIN_CALLS, MAX_CALLS = 2_000, 200_000
WARM_CALLS = 20_000  # at most: PyPy's JIT compiles a loop after some 1600 iterations
REPEATS = 9
SAMPLES = 97  # inputs each answer is checked on


# --- implementations --------------------------------------------------------------------------


class Impl:
    """One way of doing a job: `expr` computes `result` from `value` in the namespace."""

    def __init__(self, name, expr, kind="peer", python=False, needs=None):
        self.name = name
        self.expr = expr
        self.kind = kind  # "qirex", "c function", "floor" or "peer"
        self.needs = needs  # the peer module the expression uses, if any
        # Python code (JIT-compiled under PyPy), not a C extension: a peer's is found out.
        self.python = python if needs is None else not COMPILED.get(needs.split(".")[0], True)


def load_peers():
    """Imports every peer; returns the namespace entries of those found and why the rest failed."""
    names, missing, compiled = {}, {}, {}
    for module in (
        "ciso8601",
        "udatetime",
        "msgspec",
        "pendulum",
        "whenever",
        "dateutil.parser",
        "iso8601",
        "orjson",
    ):
        try:
            names[module] = importlib.import_module(module)
        except Exception as exc:  # not installed, or not built for this interpreter
            missing[module.split(".")[0]] = f"{type(exc).__name__}: {exc}"
    # Whether a package runs native code here: some fall back to pure Python where their
    # compiled part is missing (udatetime, pendulum and whenever under PyPy).
    for package in {module.split(".")[0] for module in names}:
        compiled[package] = any(
            name.split(".")[0] == package and str(getattr(m, "__file__", "")).endswith(".so")
            for name, m in list(sys.modules.items())
        )
    return names, missing, compiled


PEERS, MISSING, COMPILED = load_peers()


def peer(module):
    return PEERS.get(module)


# PyPy: each module function is a built-in whose Python body takes the common case and calls the
# module's C function for the rest (src/pypy/functions.py). The C function, timed beside
# it in the same process, is what every call cost before.
C_FUNCTIONS = (
    {
        name: getattr(qirex, name).__globals__["_c_" + name]
        for name in (
            "str_to_date",
            "date_to_str",
            "ms_to_date",
            "truncate_to_day",
            "now_ms",
            "now_date",
            "safe_float",
        )
    }
    if PYPY
    else {}
)
C_FUNCTION = "qirex's C function"


def c_function(expr):
    """The C function's impl of a qirex expression ("q.f(...)" as "qc.f(...)"), PyPy only."""
    return Impl(C_FUNCTION, expr.replace("q.", "qc.", 1), "c function") if PYPY else None


def python_safe_float(value, decimals):
    """safe_float's conversions and refusal in pure Python."""
    value = float(value)
    decimals = decimals.__index__()
    if not 0 <= decimals <= 0xFFFF_FFFF:
        raise OverflowError("out of range integral type conversion attempted")
    raise RefusedCall("not yet implemented")


class UtcSubclass(datetime):
    """A datetime subclass: the module's slower, general path."""


class RefusedCall(BaseException):
    """Stands in for PanicException in the pure-Python safe_float."""


PlainOrderStatus = IntEnum(
    "OrderStatus", "Created Submitted PartialFilled Filled Canceled Rejected", start=0
)


RFC3339 = re.compile(
    r"(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)(?:\.(\d{1,9}))?"
    r"(?:(Z)|([+-])(\d\d):(\d\d))"
)


def parse_text_instant(text):
    """An RFC 3339 text (str or JSON bytes) as its UTC fields, read here by a regular expression
    so that no implementation under test judges another."""
    if isinstance(text, bytes):
        text = text.decode()
    match = RFC3339.fullmatch(text.strip('"'))
    if match is None:
        return ("not RFC 3339", text)
    y, mo, d, h, mi, sec, fraction, z, sign, oh, om = match.groups()
    local = datetime(
        int(y), int(mo), int(d), int(h), int(mi), int(sec), int((fraction or "0").ljust(6, "0")[:6])
    )
    offset = (
        timedelta(0)
        if z
        else (1 if sign == "+" else -1) * timedelta(hours=int(oh), minutes=int(om))
    )
    return instant(local.replace(tzinfo=timezone(offset)))


def instant(d):
    """An aware datetime as its UTC fields; anything else as itself, to differ."""
    if not isinstance(d, datetime) or d.utcoffset() is None:
        return ("not an aware datetime", repr(d))
    u = d.replace(tzinfo=None) - d.utcoffset()  # without astimezone, which subclasses override
    return (u.year, u.month, u.day, u.hour, u.minute, u.second, u.microsecond)


def enum_text(text):
    """IntEnum's repr "<OrderStatus.Filled: 3>" as the plain "OrderStatus.Filled"."""
    return re.sub(r"^<(.*): \d+>$", r"\1", text)


def refusal(exc):
    """What a refused call shows: not an Exception, and its message."""
    return (isinstance(exc, BaseException) and not isinstance(exc, Exception), exc.args)


def is_utc_datetime(d):
    return type(d) is datetime and d.tzinfo is UTC


def a_utc_datetime(ours, theirs):
    return is_utc_datetime(theirs)


def close_ms(ours, theirs):
    return isinstance(theirs, int) and abs(ours - theirs) < 5_000


def close_datetime(ours, theirs):
    return is_utc_datetime(theirs) and abs((ours - theirs).total_seconds()) < 5


# --- jobs ---------------------------------------------------------------------------------------


class Job:
    """A function on one kind of input. `make` builds input i; `same` compares two answers."""

    def __init__(
        self, name, function, make, modes, impls, same=None, floor_shape=None, raises=False
    ):
        self.name = name
        self.function = function
        self.make = make
        self.modes = modes
        self.impls = [impl for impl in impls if impl is not None]
        self.same = same or (lambda ours, theirs: ours == theirs)
        self.floor_shape = floor_shape
        self.raises = raises


def normalised(f):
    return lambda ours, theirs: f(ours) == f(theirs)


# Day, hour, minute and second vary, as two-digit numbers without format specs: formatting with
# specs costs CPython more than the call under test.
TEXT = 'f"2024-05-{10 + i % 19}T{10 + i % 14}:{10 + i % 50}:{10 + i % 49}'
TEXT_Z = TEXT + 'Z"'
TEXT_OFFSET = TEXT + '+08:00"'
TEXT_FRACTION = TEXT + '.{100_000 + i % 900_000}Z"'
TEXT_FRACTION_OFFSET = TEXT + '.{100_000 + i % 900_000}+08:00"'
TEXT_DATE_ONLY = 'f"2024-05-{10 + i % 19}"'
TEXT_SPACE = (
    'f"2024-05-{10 + i % 19} {10 + i % 14}:{10 + i % 50}:{10 + i % 49}.{100 + i % 900}-05:00"'
)
# Millisecond precision, as exchanges stamp their data (1 in 1000 has no fraction).
DATETIME = "datetime(2024, 5, 1 + i % 28, i % 24, i % 60, i % 59, i % 1000 * 1000, UTC)"
MS = "1_700_000_000_000 + i * 7919"


# whenever renamed its ISO reader and writer (parse_common_iso became parse_iso).
WHENEVER_PARSE = (
    "parse_iso"
    if hasattr(getattr(peer("whenever"), "OffsetDateTime", None), "parse_iso")
    else "parse_common_iso"
)
WHENEVER_FORMAT = WHENEVER_PARSE.replace("parse", "format")


def str_to_date_impls():
    fromisoformat = (
        Impl("datetime.fromisoformat", "fromisoformat(value)", python=PYPY)
        if sys.version_info >= (3, 11)
        else Impl(
            'datetime.fromisoformat(s.replace("Z", "+00:00"))',
            'fromisoformat(value.replace("Z", "+00:00"))',
            python=PYPY,
        )
    )
    return [
        Impl("qirex", "q.str_to_date(value)", "qirex"),
        c_function("q.str_to_date(value)"),
        Impl("floor", "floor.str_to_date(value)", "floor"),
        Impl("ciso8601.parse_rfc3339", "ciso8601.parse_rfc3339(value)", needs="ciso8601"),
        Impl("udatetime.from_string", "udatetime.from_string(value)", needs="udatetime"),
        Impl("msgspec.convert(s, datetime)", "msgspec.convert(value, datetime)", needs="msgspec"),
        Impl("pendulum.parse", "pendulum.parse(value)", needs="pendulum"),
        Impl(
            f"whenever OffsetDateTime.{WHENEVER_PARSE}",
            f"whenever.OffsetDateTime.{WHENEVER_PARSE}(value).py_datetime()",
            needs="whenever",
        ),
        Impl("dateutil.parser.isoparse", "isoparse(value)", needs="dateutil.parser"),
        Impl("iso8601.parse_date", "iso8601.parse_date(value)", needs="iso8601"),
        fromisoformat,
    ]


def is_text_of(length_of):
    return lambda ours, theirs: isinstance(theirs, str) and len(theirs) == length_of(ours)


JOBS = (
    [
        Job(
            f"str_to_date({label})",
            "str_to_date",
            make,
            ("fresh", "same"),
            str_to_date_impls(),
            same=normalised(instant),
            floor_shape=a_utc_datetime,
        )
        for label, make in (
            ("Z", TEXT_Z),
            ("+08:00", TEXT_OFFSET),
            (".ffffffZ", TEXT_FRACTION),
            (".ffffff+08:00", TEXT_FRACTION_OFFSET),
            (" .fff-05:00", TEXT_SPACE),
        )
    ]
    + [
        # A text that does not parse: the error path, which on PyPy goes to the C function.
        Job(
            "str_to_date(refused)",
            "str_to_date",
            TEXT_DATE_ONLY,
            ("fresh",),
            [
                Impl("qirex", "q.str_to_date(value)", "qirex"),
                c_function("q.str_to_date(value)"),
            ],
            same=normalised(lambda exc: (type(exc), exc.args)),
            raises=True,
        ),
    ]
    + [
        Job(
            "date_to_str",
            "date_to_str",
            DATETIME,
            ("fresh", "same"),
            [
                Impl("qirex", "q.date_to_str(value)", "qirex"),
                c_function("q.date_to_str(value)"),
                Impl("floor", "floor.date_to_str(value)", "floor"),
                Impl("msgspec.json.encode(d)", "msgspec.json.encode(value)", needs="msgspec"),
                Impl("orjson.dumps(d)", "orjson.dumps(value)", needs="orjson"),
                Impl("udatetime.to_string", "udatetime.to_string(value)", needs="udatetime"),
                Impl(
                    f"whenever Instant.from_py_datetime(d).{WHENEVER_FORMAT}",
                    f"whenever.Instant.from_py_datetime(value).{WHENEVER_FORMAT}()",
                    needs="whenever",
                ),
                Impl("datetime.isoformat", "value.isoformat()", python=PYPY),
            ],
            same=normalised(parse_text_instant),
            floor_shape=is_text_of(len),
        ),
        Job(
            "ms_to_date",
            "ms_to_date",
            MS,
            ("fresh", "same"),
            [
                Impl("qirex", "q.ms_to_date(value)", "qirex"),
                c_function("q.ms_to_date(value)"),
                Impl("floor", "floor.ms_to_date(value)", "floor"),
                Impl(
                    "EPOCH + timedelta(milliseconds=ts)",
                    "EPOCH + timedelta(milliseconds=value)",
                    python=PYPY,
                ),
                Impl(
                    "datetime.fromtimestamp(ts / 1000, utc)",
                    "fromtimestamp(value / 1000, UTC)",
                    python=PYPY,
                ),
                Impl(
                    "pendulum.from_timestamp(ts / 1000)",
                    "pendulum.from_timestamp(value / 1000)",
                    needs="pendulum",
                ),
                Impl(
                    "whenever Instant.from_timestamp_millis",
                    "whenever.Instant.from_timestamp_millis(value).py_datetime()",
                    needs="whenever",
                ),
            ],
            same=normalised(instant),
            floor_shape=a_utc_datetime,
        ),
        # By keyword: on PyPy the C function binds it.
        Job(
            "ms_to_date(ts=)",
            "ms_to_date",
            MS,
            ("fresh",),
            [
                Impl("qirex", "q.ms_to_date(ts=value)", "qirex"),
                c_function("q.ms_to_date(ts=value)"),
                Impl("floor", "floor.ms_to_date(ts=value)", "floor"),
            ],
            same=normalised(instant),
            floor_shape=a_utc_datetime,
        ),
        Job(
            "truncate_to_day",
            "truncate_to_day",
            DATETIME,
            ("fresh", "same"),
            [
                Impl("qirex", "q.truncate_to_day(value)", "qirex"),
                c_function("q.truncate_to_day(value)"),
                Impl("floor", "floor.truncate_to_day(value)", "floor"),
                Impl(
                    "d.replace(hour=0, minute=0, second=0, microsecond=0)",
                    "value.replace(hour=0, minute=0, second=0, microsecond=0)",
                    python=PYPY,
                ),
                Impl(
                    "datetime(d.year, d.month, d.day, tzinfo=utc)",
                    "datetime(value.year, value.month, value.day, tzinfo=UTC)",
                    python=PYPY,
                ),
            ],
            same=normalised(instant),
            floor_shape=a_utc_datetime,
        ),
        Job(
            "truncate_to_day(subclass)",
            "truncate_to_day",
            DATETIME.replace("datetime(", "UtcSubclass("),
            ("fresh",),
            [
                Impl("qirex", "q.truncate_to_day(value)", "qirex"),
                c_function("q.truncate_to_day(value)"),
                Impl(
                    "d.replace(hour=0, minute=0, second=0, microsecond=0)",
                    "value.replace(hour=0, minute=0, second=0, microsecond=0)",
                    python=PYPY,
                ),
            ],
            same=normalised(instant),
        ),
        Job(
            "now_ms",
            "now_ms",
            None,
            ("none",),
            [
                Impl("qirex", "q.now_ms()", "qirex"),
                c_function("q.now_ms()"),
                Impl("floor", "floor.now_ms()", "floor"),
                Impl("time.time_ns() // 10**6", "time_ns() // 1_000_000", python=PYPY),
            ],
            same=close_ms,
            floor_shape=close_ms,
        ),
        Job(
            "now_date",
            "now_date",
            None,
            ("none",),
            [
                Impl("qirex", "q.now_date()", "qirex"),
                c_function("q.now_date()"),
                Impl("floor", "floor.now_date()", "floor"),
                Impl("datetime.now(utc)", "now(UTC)", python=PYPY),
            ],
            same=close_datetime,
            floor_shape=a_utc_datetime,
        ),
        Job(
            "safe_float",
            "safe_float",
            "0.5 + i",
            ("fresh",),
            [
                Impl("qirex", "q.safe_float(value, 2)", "qirex"),
                c_function("q.safe_float(value, 2)"),
                Impl("floor", "floor.safe_float(value, 2)", "floor"),
                Impl("pure Python", "python_safe_float(value, 2)", python=True),
            ],
            same=normalised(refusal),
            floor_shape=normalised(refusal),
            raises=True,
        ),
        Job(
            "safe_float(value=, decimals=)",
            "safe_float",
            "0.5 + i",
            ("fresh",),
            [
                Impl("qirex", "q.safe_float(value=value, decimals=2)", "qirex"),
                c_function("q.safe_float(value=value, decimals=2)"),
                Impl("floor", "floor.safe_float(value=value, decimals=2)", "floor"),
                Impl("pure Python", "python_safe_float(value=value, decimals=2)", python=True),
            ],
            same=normalised(refusal),
            floor_shape=normalised(refusal),
            raises=True,
        ),
        Job(
            "OrderStatus.Filled == 3",
            "enum ==",
            None,
            ("none",),
            [
                Impl("qirex", "q_filled == 3", "qirex"),
                Impl("floor", "floor_filled == 3", "floor"),
                Impl("IntEnum", "plain_filled == 3", python=True),
            ],
            floor_shape=lambda ours, theirs: ours is theirs,
        ),
        Job(
            "OrderStatus.Filled == i",
            "enum ==",
            "i % 6",
            ("fresh",),
            [
                Impl("qirex", "q_filled == value", "qirex"),
                Impl("floor", "floor_filled == value", "floor"),
                Impl("IntEnum", "plain_filled == value", python=True),
            ],
            floor_shape=lambda ours, theirs: ours is theirs,
        ),
        Job(
            "int(OrderStatus.Filled)",
            "enum int()",
            None,
            ("none",),
            [
                Impl("qirex", "int(q_filled)", "qirex"),
                Impl("floor", "int(floor_filled)", "floor"),
                Impl("IntEnum", "int(plain_filled)", python=True),
            ],
            floor_shape=lambda ours, theirs: ours == theirs,
        ),
        Job(
            "repr(OrderStatus.Filled)",
            "enum repr()",
            None,
            ("none",),
            [
                Impl("qirex", "repr(q_filled)", "qirex"),
                Impl("floor", "repr(floor_filled)", "floor"),
                Impl("IntEnum", "repr(plain_filled)", python=True),
            ],
            same=normalised(enum_text),
            floor_shape=lambda ours, theirs: ours == theirs,
        ),
    ]
)


# --- record fields (an Order made by qirex_factory) -----------------------------------------------


class PlainOrder:
    """The pure-Python counterpart of an Order: the same fields in a __slots__ class."""

    __slots__ = (
        "id",
        "kind",
        "type",
        "side",
        "code",
        "status",
        "volume",
        "price",
        "filled_volume",
        "filled_price",
        "fee",
        "create_time",
    )

    def __init__(self, *values):
        for name, value in zip(self.__slots__, values):
            setattr(self, name, value)


ORDER_FIELDS = (
    "order-0001",
    1,
    0,
    1,
    "BTC-USDT-SWAP",
    3,
    3.0,
    64000.5,
    1.0,
    63999.75,
    0.02,
    datetime(2024, 5, 1, 12, 30, 15, 250_000, UTC),
)


def record_jobs(floor):
    """Reads of a long-lived Order, as strategy code reads the record it holds, beside the floor's
    record (the float a READONLY member, every other value made by a C getter) and a __slots__
    class."""
    import qirex_factory

    order = qirex_factory.new_order(*ORDER_FIELDS)
    floor_order = floor.order(ORDER_FIELDS[0], ORDER_FIELDS[5], ORDER_FIELDS[7], ORDER_FIELDS[11])
    plain = PlainOrder(*ORDER_FIELDS[:5], PlainOrderStatus(ORDER_FIELDS[5]), *ORDER_FIELDS[6:])
    shown = normalised(lambda v: enum_text(repr(v)))
    jobs = [
        Job(
            f"Order.{field}",
            "record field",
            None,
            ("none",),
            [
                Impl("qirex", f"order.{field}", "qirex"),
                Impl("floor", f"floor_order.{field}", "floor"),
                Impl("__slots__ class", f"plain_order.{field}", python=True),
            ],
            same=shown if field == "status" else normalised(lambda v: v),
            floor_shape=shown if field == "status" else normalised(lambda v: v),
        )
        for field in ("price", "status", "id", "create_time")
    ]
    return jobs, {"order": order, "floor_order": floor_order, "plain_order": plain}


# --- timing -------------------------------------------------------------------------------------

LOOP_FRESH = """
def run(pool, n):
    kept = [None] * 256
    i = 0
    start = clock_ns()
    for value in pool:
        {body}
        kept[i & 255] = result
        i += 1
    return clock_ns() - start
"""

LOOP_SAME = """
def run(value, n):
    kept = [None] * 256
    start = clock_ns()
    for i in range(n):
        {body}
        kept[i & 255] = result
    return clock_ns() - start
"""

CALL = "result = {expr}"
# The `else` branch never runs: it stops the loop should the call ever return.
CALL_REFUSED = """try:
            {expr}
        except BaseException as exc:
            result = exc
        else:
            raise AssertionError("the call returned")"""


def namespace(floor, extra):
    names = {
        "q": qirex,
        "qc": types.SimpleNamespace(**C_FUNCTIONS),
        "floor": floor,
        "datetime": datetime,
        "timedelta": timedelta,
        "UTC": UTC,
        "EPOCH": EPOCH,
        "fromisoformat": datetime.fromisoformat,
        "fromtimestamp": datetime.fromtimestamp,
        "now": datetime.now,
        "time_ns": time.time_ns,
        "clock_ns": time.thread_time_ns,
        "python_safe_float": python_safe_float,
        "q_filled": qirex.OrderStatus.Filled,
        "floor_filled": floor.OrderStatus.Filled,
        "plain_filled": PlainOrderStatus.Filled,
        "UtcSubclass": UtcSubclass,
        "isoparse": getattr(peer("dateutil.parser"), "isoparse", None),
    }
    names.update({module.split(".")[0]: m for module, m in PEERS.items()})
    names.update(extra)
    return names


def compile_function(source, name, names):
    space = dict(names)
    exec(compile(source, f"<{name}>", "exec"), space)
    return space[next(k for k in ("run", "make_pool", "make_one") if k in space)]


class Case:
    """One implementation of a job in one mode, with its compiled loop and its input."""

    def __init__(self, job, impl, mode, names):
        self.job, self.impl, self.mode = job, impl, mode
        body = (CALL_REFUSED if job.raises and impl is not None else CALL).format(
            expr=impl.expr if impl is not None else "value"
        )
        template = LOOP_FRESH if mode == "fresh" else LOOP_SAME
        label = f"{job.name} {impl.name if impl else 'loop'} {mode}"
        self.run = compile_function(template.format(body=body), label, names)
        if job.make is not None:
            source = (
                f"def make_pool(n, base):\n    return [{job.make} for i in range(base, base + n)]\n"
            )
            self.make_pool = compile_function(source, f"pool {job.name}", names)
        self.same_value = self.make_pool(1, 7)[0] if mode == "same" else None
        self.timings = []
        self.n = WARM_CALLS

    def once(self, n, base=0):
        """One run of n calls; ns per call. A fresh pool is built, out of the timing, first."""
        if self.mode == "fresh":
            pool = self.make_pool(n, base)
            gc.collect()
            return self.run(pool, n) / n
        gc.collect()
        return self.run(self.same_value, n) / n


def answer(job, impl, value, names):
    space = dict(names, value=value)
    try:
        return eval(impl.expr, space)
    except BaseException as exc:  # the refused calls raise by design
        if job.raises:
            return exc
        raise


def check(job, impl, mode, names):
    """None when the answers hold on the sample inputs, else what went wrong."""
    if job.make is None:
        values = [None]
    else:
        make_one = compile_function(f"def make_one(i):\n    return {job.make}\n", "one", names)
        indices = [7] if mode == "same" else range(0, SAMPLES * 1031, 1031)
        values = [make_one(i) for i in indices]
    qirex_impl = job.impls[0]
    for value in values:
        ours = answer(job, qirex_impl, value, names)
        try:
            theirs = answer(job, impl, value, names)
        except Exception as exc:
            return f"raised {type(exc).__name__}: {exc} on {value!r}"
        same = job.floor_shape if impl.kind == "floor" else job.same
        try:
            agrees = same(ours, theirs)
        except Exception as exc:
            agrees = False
            theirs = f"{theirs!r}, which cannot be compared ({type(exc).__name__}: {exc})"
        if not agrees:
            return f"answered {theirs!r} where qirex answered {ours!r} on {value!r}"
    return None


def measure_job(job, names, repeats, log):
    """Checks then times every available implementation of the job in each of its modes."""
    rows, cases = [], []
    for mode in job.modes:
        for impl in job.impls:
            row = {"impl": impl.name, "kind": impl.kind, "python": impl.python, "mode": mode}
            rows.append(row)
            if impl.needs and peer(impl.needs) is None:
                row["status"] = "unavailable"
                row["detail"] = MISSING.get(impl.needs.split(".")[0], "not installed")
                continue
            problem = check(job, impl, mode, names)
            if problem is not None:
                row["status"] = "raised" if problem.startswith("raised") else "wrong"
                row["detail"] = problem
                log(f"  {job.name} [{mode}] {impl.name}: not timed, {problem}")
                continue
            row["status"] = "ok"
            cases.append((row, Case(job, impl, mode, names)))
        cases.append(({"mode": mode, "loop": True}, Case(job, None, mode, names)))

    for _, case in cases:  # warm-up, and the size of each loop
        per_call = case.once(MIN_CALLS)
        per_call = case.once(max(MIN_CALLS, min(WARM_CALLS, int(TARGET_NS / max(per_call, 1.0)))))
        case.n = max(MIN_CALLS, min(MAX_CALLS, int(TARGET_NS / max(per_call, 1.0))))
    for repeat in range(repeats):  # interleaved: drift spreads over every case
        # Each repeat starts one case further on, so that no case always runs first or last.
        start = repeat % len(cases)
        for _, case in cases[start:] + cases[:start]:
            case.timings.append(case.once(case.n, base=repeat * 7))

    loops = {row["mode"]: case.timings for row, case in cases if row.get("loop")}
    for row, case in cases:
        if row.get("loop"):
            continue
        loop = loops[row["mode"]]
        net = [t - empty for t, empty in zip(case.timings, loop)]
        median = statistics.median(net)
        q1, _, q3 = statistics.quantiles(net, n=4) if len(net) > 1 else (median, 0, median)
        row.update(
            ns=round(median, 2),
            iqr=round(q3 - q1, 2),
            min=round(min(net), 2),
            max=round(max(net), 2),
            gross_ns=round(statistics.median(case.timings), 2),
            loop_ns=round(statistics.median(loop), 2),
            calls=case.n,
            repeats=repeats,
        )
    return {"job": job.name, "function": job.function, "rows": rows}


def interpreter():
    text = f"{platform.python_implementation()} {platform.python_version()}"
    if PYPY:
        text = "PyPy {}.{}.{} (Python {})".format(
            *sys.pypy_version_info[:3], platform.python_version()
        )
    return text


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--floor-dir", required=True, help="where _qirex_floor was built")
    parser.add_argument("--out", required=True, help="the JSON file to write")
    parser.add_argument("--repeats", type=int, default=REPEATS)
    parser.add_argument("--only", help="run only the jobs whose name contains this")
    args = parser.parse_args()
    sys.path.insert(0, os.path.abspath(args.floor_dir))
    import _qirex_floor as floor

    extra_jobs, record_names = record_jobs(floor)
    names = namespace(floor, record_names or {})
    log = lambda text: print(text, file=sys.stderr, flush=True)  # noqa: E731
    log(f"{interpreter()}: {args.repeats} interleaved repeats per case")
    jobs = []
    for job in JOBS + extra_jobs:
        if args.only and args.only not in job.name:
            continue
        started = time.monotonic()
        jobs.append(measure_job(job, names, args.repeats, log))
        summary = ", ".join(
            f"{r['impl']} {r['ns']:.1f}"
            for r in jobs[-1]["rows"]
            if r.get("ns") is not None and r["mode"] == jobs[-1]["rows"][0]["mode"]
        )
        log(f"{job.name}: {summary} ({time.monotonic() - started:.0f} s)")
    result = {
        "interpreter": interpreter(),
        "key": "pypy" if PYPY else "cpython",
        "machine": platform.machine(),
        "unavailable": MISSING,
        "peers_compiled": COMPILED,
        "records": record_names is not None,
        "jobs": jobs,
    }
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    with open(args.out, "w") as out:
        json.dump(result, out, indent=1, sort_keys=True)
        out.write("\n")


if __name__ == "__main__":
    main()
