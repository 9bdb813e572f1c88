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
print(f"qirex {importlib.metadata.version('qirex')} from {module}")
