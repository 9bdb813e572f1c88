"""Builds a CMake project of tests/consumers (or examples/engine) for the running interpreter, as
another project builds its extension against the installed qirex_factory: this interpreter given
as Python_EXECUTABLE, CMake and Ninja from its venv or the PATH. Shared by the pytest suite
(tests/python/test_consumers.py) and the hostile-input table (tests/reliability/)."""

import os
import pathlib
import shutil
import subprocess
import sys
from datetime import datetime, timedelta, timezone

ROOT = pathlib.Path(__file__).resolve().parents[2]
SOURCES = ROOT / "tests" / "consumers"


class BuildError(Exception):
    """A step of the build failed; the message holds its output."""


def record_fields(record_class):
    """The fields of a record class of qirex, in declared order: its public attributes."""
    return tuple(name for name in vars(record_class) if not name.startswith("_"))


def find_tool(name):
    """The tool from this interpreter's bin folder or the PATH, or None."""
    return shutil.which(
        name, path=os.pathsep.join([os.path.dirname(sys.executable), os.environ.get("PATH", "")])
    )


def cmake_build(source, name, *options):
    """Builds the CMake project at source for this interpreter; its build folder,
    build/consumers/<venv>-<cache tag>/<name>. BuildError when a tool is missing or a step fails."""
    cmake, ninja = find_tool("cmake"), find_tool("ninja")
    if cmake is None or ninja is None:
        raise BuildError("cmake and ninja are needed to build the consumers")
    tag = f"{pathlib.Path(sys.prefix).name.lstrip('.')}-{sys.implementation.cache_tag}"
    build = ROOT / "build" / "consumers" / tag / name
    for command in (
        [
            cmake,
            "-S",
            str(source),
            "-B",
            str(build),
            "-G",
            "Ninja",
            f"-DCMAKE_MAKE_PROGRAM={ninja}",
            f"-DPython_EXECUTABLE={sys.executable}",
            *options,
        ],
        [cmake, "--build", str(build)],
    ):
        done = subprocess.run(command, capture_output=True, text=True)
        if done.returncode != 0:
            raise BuildError(done.stdout + done.stderr)
    return build


def build_c_consumer():
    """The C consumer (tests/consumers/c) built for this interpreter with clang; its folder."""
    return cmake_build(SOURCES / "c", "c", "-DCMAKE_C_COMPILER=clang")


EPOCH = datetime(1970, 1, 1, tzinfo=timezone.utc)


def series_candle(i):
    """Candle i of the C consumer's series (consumer.c, make_series), as its fields read: kind,
    code, interval, open_time, close_time, open, high, low, close, volume, amount, trades."""
    opened = EPOCH + timedelta(seconds=1704067200 + 60 * i, microseconds=i % 1000)
    closed = EPOCH + timedelta(seconds=1704067200 + 60 * i + 59, microseconds=999999)
    return (
        i % 2,
        f"c-{i}",
        i % 5,
        opened,
        closed,
        i + 0.25,
        i + 0.5,
        i - 0.5,
        i + 0.125,
        2.0 * i,
        -1.5 * i,
        3 * i - 7,
    )
