"""Arguments whose type's metaclass makes reading __name__ or __qualname__ raise.

The conversion error names the type by its __qualname__, "<failed to extract type name>" when that
cannot be read; an argument the functions accept is converted as ever. PyPy 3.11's C-API layer
reads both names when such a type first reaches C, raises what they raise, and aborts the process
when the type reaches C again: so each call runs twice, in a subprocess of its own."""

import json
import subprocess
import sys
import textwrap

import pytest

# Each call: the source of the argument (Unnamed(...) makes a type whose metaclass raises
# `error` for `names`, and an instance of it), the call, and what it gives on every interpreter.
FAILED = "'<failed to extract type name>' object cannot be converted to"
CASES = [
    (
        "Unnamed(AttributeError, '__qualname__')",
        "str_to_date(x)",
        f"TypeError: argument 's': {FAILED} 'PyString'",
    ),
    (
        "Unnamed(ValueError, '__qualname__')",
        "str_to_date(s=x)",
        f"TypeError: argument 's': {FAILED} 'PyString'",
    ),
    (
        "Unnamed(AttributeError, '__qualname__', '__name__')",
        "date_to_str(x)",
        f"TypeError: argument 'd': {FAILED} 'PyDateTime'",
    ),
    (
        "Unnamed(LookupError, '__qualname__')",
        "truncate_to_day(date=x)",
        f"TypeError: argument 'date': {FAILED} 'PyDateTime'",
    ),
    # Only __name__ raises: the message names the type by its readable __qualname__.
    (
        "Unnamed(AttributeError, '__name__')",
        "str_to_date(x)",
        "TypeError: argument 's': 'Odd' object cannot be converted to 'PyString'",
    ),
    # What the functions accept is converted as ever, whatever the type's names do.
    (
        "Unnamed(AttributeError, '__qualname__', base=str, value='2024-03-05T14:30:00+08:00')",
        "str_to_date(x)",
        "2024-03-05 06:30:00+00:00",
    ),
    (
        "Unnamed(AttributeError, '__qualname__', index=1_700_000_000_123)",
        "ms_to_date(x)",
        "2023-11-14 22:13:20.123000+00:00",
    ),
    (
        "Unnamed(AttributeError, '__qualname__', base=int, value=86_400_000)",
        "ms_to_date(ts=x)",
        "1970-01-02 00:00:00+00:00",
    ),
    (
        "Unnamed(AttributeError, '__qualname__', base=datetime, "
        "value=(2024, 5, 17, 8, 30, 0, 0, UTC))",
        "truncate_to_day(x)",
        "2024-05-17 00:00:00+00:00",
    ),
    # qirex_factory's makers hand such a field value to their C maker alike.
    (
        "Unnamed(AttributeError, '__qualname__')",
        "new_position(1, 'c', 0, x, 1.0, 1)",
        "TypeError: volume: must be real number, not Odd",
    ),
    (
        "Unnamed(AttributeError, '__qualname__', index=3)",
        "new_position(1, 'c', 0, x, 1.0, 1).volume",
        "3.0",
    ),
    (
        "Unnamed(AttributeError, '__qualname__', base=str, value='交易代码')",
        "new_position(1, x, 0, 1.0, 1.0, 1).code",
        "交易代码",
    ),
    # An enumeration member compared with one.
    ("Unnamed(AttributeError, '__qualname__')", "OrderStatus.Filled == x", "False"),
]

SCRIPT = textwrap.dedent("""
    import json, sys
    from datetime import datetime, timezone
    from qirex import *
    from qirex_factory import new_position
    UTC = timezone.utc

    def Unnamed(error, *names, base=object, value=None, index=None):
        class Meta(type):
            def __getattribute__(cls, name):
                if name in names:
                    raise error(name)
                return super().__getattribute__(name)
        namespace = {} if index is None else {"__index__": lambda self: index}
        cls = Meta("Odd", (base,), namespace)
        if base is object:
            return cls()
        return cls.__new__(cls, *value) if isinstance(value, tuple) else cls.__new__(cls, value)

    outcomes = []
    for _ in range(2):
        x = %s
        try:
            outcomes.append(str(%s))
        except Exception as e:
            outcomes.append(f"{type(e).__name__}: {e}")
    print(json.dumps(outcomes))
""")


@pytest.mark.parametrize("make, call, expected", CASES, ids=[f"{c[1]}, {c[0]}" for c in CASES])
def test_a_type_whose_names_raise(make, call, expected):
    done = subprocess.run(
        [sys.executable, "-c", SCRIPT % (make, call)], capture_output=True, text=True, timeout=120
    )
    assert done.returncode == 0, done.stderr[-2000:]
    assert json.loads(done.stdout) == [expected, expected]
