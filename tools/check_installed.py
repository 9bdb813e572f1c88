"""Checks the qirex distribution installed in this interpreter's environment (a wheel, in make
wheel-test): it holds exactly the files of PARTS besides its metadata, each importable part comes
from the environment itself and from that distribution, and the version is in the metadata.

    python tools/check_installed.py

A part that a wheel gains (a package, a header, build-system files) is one more row of PARTS: its
files as glob patterns, and the name it imports as, if it is imported.
"""

import fnmatch
import importlib
import importlib.metadata
import pathlib
import sys

DISTRIBUTION = "qirex"
# (what the part is, the name it imports as or None, glob patterns of its paths in the
# distribution). Every pattern must match some file, and every file outside the metadata
# (qirex-X.Y.Z.dist-info/) some pattern: so a stray file, a library that auditwheel grafted in
# (qirex.libs/) or the test-support module _qirex_testing fails the check. The byte code that pip
# compiles from a part's .py files on installing (__pycache__/) is the installer's, not the wheel's.
PARTS = (
    ("the extension module", "qirex", ("qirex.*.so",)),
    ("the type information, a stub-only package (PEP 561)", None, ("qirex-stubs/__init__.pyi",)),
    (
        "the factory package: Python side, typing, extension",
        "qirex_factory",
        (
            "qirex_factory/__init__.py",
            "qirex_factory/__init__.pyi",
            "qirex_factory/_unpickle.py",
            "qirex_factory/py.typed",
            "qirex_factory/_native.*.so",
        ),
    ),
    (
        "the factory's C header and build files",
        None,
        (
            "qirex_factory/include/qirex_factory.h",
            "qirex_factory/cmake/qirex_factoryConfig.cmake",
            "qirex_factory/cmake/qirex_factoryConfigVersion.cmake",
            "qirex_factory/pkgconfig/qirex_factory.pc",
        ),
    ),
)


def matches(path, pattern):
    """Whether path matches pattern, a wildcard standing for part of one path component only."""
    path_parts, pattern_parts = path.split("/"), pattern.split("/")
    return len(path_parts) == len(pattern_parts) and all(
        fnmatch.fnmatchcase(part, wildcard) for part, wildcard in zip(path_parts, pattern_parts)
    )


prefix = pathlib.Path(sys.prefix).resolve()
distribution = importlib.metadata.distribution(DISTRIBUTION)
metadata_dir = f"{DISTRIBUTION}-{distribution.version}.dist-info/"
files = sorted(
    str(f)
    for f in distribution.files
    if not str(f).startswith(metadata_dir) and "__pycache__" not in f.parts
)
failures = []
for what, import_name, patterns in PARTS:
    for pattern in patterns:
        if not any(matches(f, pattern) for f in files):
            failures.append(f"{what}: no file matches {pattern}")
    if import_name is not None:
        path = pathlib.Path(importlib.import_module(import_name).__file__).resolve()
        if not path.is_relative_to(prefix):
            failures.append(f"{what}: {import_name} is imported from {path}, outside {prefix}")
        elif str(path.relative_to(distribution.locate_file("").resolve())) not in files:
            failures.append(
                f"{what}: {import_name} is imported from {path}, not from the "
                f"{DISTRIBUTION} distribution"
            )
all_patterns = [pattern for _, _, patterns in PARTS for pattern in patterns]
failures += [
    f"{f}: no part holds it"
    for f in files
    if not any(matches(f, pattern) for pattern in all_patterns)
]
# The module's namespace is fixed: the version is read from the metadata only.
if hasattr(importlib.import_module("qirex"), "__version__"):
    failures.append("qirex has a __version__")
# The factory finds its header and CMake package inside the installed package.
factory = importlib.import_module("qirex_factory")
if not pathlib.Path(factory.get_include(), "qirex_factory.h").is_file():
    failures.append(f"qirex_factory.get_include() = {factory.get_include()} holds no header")
if not pathlib.Path(factory.get_cmake_dir(), "qirex_factoryConfig.cmake").is_file():
    failures.append(f"qirex_factory.get_cmake_dir() = {factory.get_cmake_dir()} holds no config")
if failures:
    sys.exit(
        f"{DISTRIBUTION} {distribution.version} installed in {prefix}:\n  "
        + "\n  ".join(failures)
        + "\nfiles:\n  "
        + "\n  ".join(files)
    )
print(f"{DISTRIBUTION} {distribution.version} in {prefix}: {len(files)} files, as expected")
