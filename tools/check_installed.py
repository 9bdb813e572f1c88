"""Checks that qirex comes from an installed distribution of this interpreter's environment, with
its version in the metadata and its type information beside it.

    python tools/check_installed.py
"""
import importlib.metadata
import pathlib
import sys

import qirex

module = pathlib.Path(qirex.__file__).resolve()
assert module.is_relative_to(pathlib.Path(sys.prefix).resolve()), f"qirex from {module}"
assert not hasattr(qirex, "__version__")
files = {str(f) for f in importlib.metadata.files("qirex")}
assert "qirex-stubs/__init__.pyi" in files, sorted(files)
assert module.name in files, sorted(files)
assert not any("_qirex_testing" in f for f in files), sorted(files)
# qirex_factory beside it: the package, its extension, typing, the header and the build files.
import qirex_factory  # noqa: E402

package = pathlib.Path(qirex_factory.__file__).resolve().parent
for name in ("__init__.py", "__init__.pyi", "py.typed", "include/qirex_factory.h",
             "cmake/qirex_factoryConfig.cmake", "cmake/qirex_factoryConfigVersion.cmake",
             "pkgconfig/qirex_factory.pc", pathlib.Path(qirex_factory._native.__file__).name):
    assert f"qirex_factory/{name}" in files, (name, sorted(files))
assert pathlib.Path(qirex_factory.get_include(), "qirex_factory.h").is_file()
assert pathlib.Path(qirex_factory.get_cmake_dir(), "qirex_factoryConfig.cmake").is_file()
print(f"qirex {importlib.metadata.version('qirex')} from {module}")
