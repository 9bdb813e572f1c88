"""Records and enumeration members as this suite pickles them, and the pickles that releases made.

tests/python/data/pickles/ holds, for each release, a pickle of samples() in every protocol
(qirex-VERSION-protocol-N.pickle); test_pickle.py loads every one of them with the installed
qirex, so that each release is tested against the pickles of those before it. A release adds its
own files:

    python tests/python/pickle_samples.py    # this release's files; existing ones are kept

Each file describes itself: every record beside the arguments its maker was given, every member
and every value read from a field beside its class and member names.
"""

import importlib.metadata
import math
import pathlib
import pickle
from datetime import datetime, timezone

import qirex
import qirex_factory

PICKLES = pathlib.Path(__file__).resolve().parent / "data" / "pickles"
UTC = timezone.utc
INT64_MAX = 2**63 - 1
INT32 = (-(2**31), 2**31 - 1)

MAKERS = {
    "Pair": qirex_factory.new_pair,
    "Candle": qirex_factory.new_candle,
    "Order": qirex_factory.new_order,
    "Position": qirex_factory.new_position,
}
# Each record's fields in declared order.
FIELDS = {
    "Pair": ("kind", "code", "base", "quote", "min_volume", "min_price", "min_amount"),
    "Candle": (
        "kind",
        "code",
        "interval",
        "open_time",
        "close_time",
        "open",
        "high",
        "low",
        "close",
        "volume",
        "amount",
        "trades",
    ),
    "Order": (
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
    ),
    "Position": ("kind", "code", "side", "volume", "price", "leverage"),
}
ENUMERATIONS = (
    "RunMode",
    "TradeKind",
    "TradeType",
    "TradeSide",
    "OrderStatus",
    "CandleInterval",
    "EventType",
)

# The makers' arguments, in declared order: every kind of text (empty, non-ASCII, a NUL, a line
# break, which protocol 0 writes escaped), the floats' edges, the int fields' limits, the first
# and last dates that a datetime holds.
RECORD_ARGUMENTS = [
    ("Pair", (1, "BTC-USDT", "BTC", "泰达币", 0.001, math.nan, 5)),
    (
        "Candle",
        (
            0,
            "ETH-USDT",
            4,
            datetime(2024, 5, 17, 8, 30, 15, 123456, UTC),
            datetime(2024, 5, 17, 8, 31, tzinfo=UTC),
            1.5,
            math.inf,
            -0.0,
            2.25,
            1e308,
            5e-324,
            INT64_MAX,
        ),
    ),
    (
        "Candle",
        (
            1,
            "nul\x00inside\nand\r\\",
            0,
            datetime(1, 1, 1, tzinfo=UTC),
            datetime(9999, 12, 31, 23, 59, 59, 999999, UTC),
            -math.inf,
            0.0,
            -1.5,
            1e-300,
            0.0,
            0.0,
            -(2**63),
        ),
    ),
    (
        "Order",
        (
            "订单-0001-🚀",
            1,
            1,
            1,
            "BTC-USDT-SWAP",
            2,
            3.0,
            64000.5,
            1.0,
            63999.75,
            0.02,
            datetime(1999, 12, 31, 23, 59, 59, 999999, UTC),
        ),
    ),
    ("Order", ("", 0, 0, 0, "", 5, 0.1, 0.0, 0.0, 0.0, 0.0, datetime(1970, 1, 1, tzinfo=UTC))),
    ("Position", (1, "", 0, 2.5, 100.0, INT32[0])),
    ("Position", (0, "X" * 300, 1, 0.0, -0.0, INT32[1])),
]


def readings(record, class_name=None):
    """What every field of `record` (of the record class `class_name`, or of a stand-in with its
    fields) reads, as (field, type, repr): exact for -0.0 and NaN."""
    return [
        (field, type(value), repr(value))
        for field in FIELDS[class_name or type(record).__name__]
        for value in (getattr(record, field),)
    ]


def member_names():
    """(class name, member name) of every member of every enumeration, in declared order."""
    names = []
    for class_name in ENUMERATIONS:
        cls = getattr(qirex, class_name)
        members = sorted((int(v), k) for k, v in vars(cls).items() if type(v) is cls)
        names += [(class_name, name) for _, name in members]
    return names


def samples():
    """What the committed pickles hold: records (class name, arguments, record), members and
    values read from enumeration fields (class name, member name, object)."""
    records = [(name, arguments, MAKERS[name](*arguments)) for name, arguments in RECORD_ARGUMENTS]
    members = [(c, m, getattr(getattr(qirex, c), m)) for c, m in member_names()]
    read = []
    for name, _, record in records:
        for field in FIELDS[name]:
            value = getattr(record, field)
            if type(value).__name__ in ENUMERATIONS:
                read.append((type(value).__name__, repr(value).split(".")[1], value))
    return {"records": records, "members": members, "read": read}


def pickle_path(version, protocol):
    return PICKLES / f"qirex-{version}-protocol-{protocol}.pickle"


def main():
    version = importlib.metadata.version("qirex")
    PICKLES.mkdir(parents=True, exist_ok=True)
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        path = pickle_path(version, protocol)
        if path.exists():
            print(f"{path.name}: kept")
            continue
        path.write_bytes(pickle.dumps(samples(), protocol))
        print(f"{path.name}: written")


if __name__ == "__main__":
    main()
