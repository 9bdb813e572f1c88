"""A helper's own failure: the message alone, or followed by a native stack when switched on."""

import os
import re
import subprocess
import sys

import pytest

import qirex

CALLS = {
    "ms_to_date": ("qirex.ms_to_date(2**62)", "时间戳转换失败"),
    "truncate_to_day": (
        "qirex.truncate_to_day(datetime.datetime(1500, 1, 1, tzinfo=datetime.timezone.utc))",
        "timestamp exceeds num_nanoseconds limit",
    ),
}

SCRIPT = """
import datetime, sys
import qirex
try:
    {call}
except RuntimeError as exc:
    assert type(exc) is RuntimeError and len(exc.args) == 1
    sys.stdout.buffer.write(str(exc).encode("utf-8"))
"""


def failure_text(call, switch):
    env = {k: v for k, v in os.environ.items() if k != "QIREX_BACKTRACE"}
    if switch is not None:
        env["QIREX_BACKTRACE"] = switch
    out = subprocess.run(
        [sys.executable, "-c", SCRIPT.format(call=call)], env=env, check=True, capture_output=True
    ).stdout
    return out.decode("utf-8")


@pytest.mark.parametrize("name", CALLS)
@pytest.mark.parametrize("switch", [None, "0"])
def test_without_capture_the_text_is_the_message(name, switch):
    call, message = CALLS[name]
    assert failure_text(call, switch) == message


@pytest.mark.parametrize("name", CALLS)
def test_with_capture_a_stack_follows_the_message(name):
    call, message = CALLS[name]
    text = failure_text(call, "1")
    assert text.startswith(message + "\n\nStack backtrace:\n")
    stack = text[len(message + "\n\nStack backtrace:\n") :]
    assert stack.strip() and stack == stack.rstrip()


FRAME = re.compile(
    r"^ *(\d+): 0x[0-9a-f]+ (?:(<unknown>)\+0x[0-9a-f]+|(\S+)\+0x[0-9a-f]+)"
    r" in (.+)$"
)


def test_the_stack_names_exported_symbols_and_the_objects_that_hold_them():
    call, message = CALLS["ms_to_date"]
    stack = failure_text(call, "1").split("\nStack backtrace:\n", 1)[1]
    frames = [FRAME.match(line) for line in stack.split("\n")]
    assert all(frames), stack
    assert [int(f.group(1)) for f in frames] == list(range(len(frames)))
    module_file = os.path.realpath(qirex.__file__)
    in_module = [f for f in frames if os.path.realpath(f.group(4)) == module_file]
    # The innermost frames are the module's own; it exports only PyInit_qirex, so none of them
    # may borrow the name of a symbol whose extent does not hold it.
    assert in_module and in_module[0] is frames[0], stack
    assert all(f.group(2) == "<unknown>" for f in in_module), stack
    # The C library's entry point is named, with the offset into it, whatever the interpreter.
    assert any(f.group(3) == "__libc_start_main" and "libc.so" in f.group(4) for f in frames), stack
