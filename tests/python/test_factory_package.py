"""qirex_factory as installed: its names, and the files a native build finds through it."""

import importlib.metadata
import os
import pathlib
import shutil
import subprocess

import pytest

import qirex_factory

PACKAGE = pathlib.Path(qirex_factory.__file__).resolve().parent


def test_names():
    assert qirex_factory.__all__ == [
        "new_pair",
        "new_candle",
        "new_order",
        "new_position",
        "read",
        "RecordSource",
        "get_include",
        "get_cmake_dir",
    ]
    assert type(qirex_factory._C_API).__name__ == "PyCapsule"
    assert "qirex_factory._C_API" in repr(qirex_factory._C_API)


def test_get_include_holds_the_installed_header():
    include = pathlib.Path(qirex_factory.get_include())
    assert include == PACKAGE / "include"
    repository_header = pathlib.Path(__file__).resolve().parents[2] / "include" / "qirex_factory.h"
    assert (include / "qirex_factory.h").read_bytes() == repository_header.read_bytes()


def test_cmake_package_carries_the_version():
    cmake = pathlib.Path(qirex_factory.get_cmake_dir())
    assert cmake == PACKAGE / "cmake"
    assert "qirex_factory::headers" in (cmake / "qirex_factoryConfig.cmake").read_text()
    version = importlib.metadata.version("qirex")
    version_file = (cmake / "qirex_factoryConfigVersion.cmake").read_text()
    assert f'set(PACKAGE_VERSION "{version}")' in version_file


@pytest.mark.skipif(shutil.which("pkg-config") is None, reason="needs pkg-config")
def test_pkg_config_file_locates_itself():
    env = {**os.environ, "PKG_CONFIG_PATH": str(PACKAGE / "pkgconfig")}

    def ask(option):
        return subprocess.run(
            ["pkg-config", option, "qirex_factory"],
            env=env,
            check=True,
            capture_output=True,
            text=True,
        ).stdout.strip()

    assert ask("--modversion") == importlib.metadata.version("qirex")
    flag = ask("--cflags")
    assert flag.startswith("-I") and pathlib.Path(flag[2:]).resolve() == PACKAGE / "include"
