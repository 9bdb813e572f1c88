"""A helper's own failure: the message alone, or followed by a native stack when switched on."""
import os
import subprocess
import sys

import pytest

CALLS = {
    "ms_to_date": ("qirex.ms_to_date(2**62)", "时间戳转换失败"),
    "truncate_to_day": (
        "qirex.truncate_to_day(datetime.datetime(1500, 1, 1, tzinfo=datetime.timezone.utc))",
        "timestamp exceeds num_nanoseconds limit"),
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
    out = subprocess.run([sys.executable, "-c", SCRIPT.format(call=call)], env=env,
                         check=True, capture_output=True).stdout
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
    stack = text[len(message + "\n\nStack backtrace:\n"):]
    assert stack.strip() and stack == stack.rstrip()
