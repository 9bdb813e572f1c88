"""tools/check_symbol_versions.py, the check of `make test` that keeps the wheels manylinux_2_17:
it fails on a module that needs a newer libstdc++ and names the symbol and its version. (The
modules themselves are checked by `make symbol-versions` in the release builds a wheel ships; the
unoptimised builds of `make sanitize` keep library calls that the wheels' builds fold away.)"""

import pathlib
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
TOOL = ROOT / "tools" / "check_symbol_versions.py"

pytestmark = pytest.mark.skipif(
    shutil.which("objdump") is None or shutil.which("g++") is None, reason="needs objdump and g++"
)

# Each a shared object whose only use of libstdc++ is the named call: what the module once did.
SOURCES = {
    # A bounds-checked substr: std::__throw_out_of_range_fmt, GLIBCXX_3.4.20.
    "substr": (
        "#include <string_view>\n"
        "std::string_view rest(std::string_view s, unsigned n) { return s.substr(n); }\n"
    ),
    # An array new of a run-time length: __cxa_throw_bad_array_new_length, CXXABI_1.3.8.
    "array new": (
        "struct Pair { long a, b; };\nPair* many(unsigned long n) { return new Pair[n]{}; }\n"
    ),
    # A plain C function: libc only.
    "plain": 'extern "C" int twice(int x) { return 2 * x; }\n',
}


def check(*paths):
    return subprocess.run(
        [sys.executable, str(TOOL), *map(str, paths)], capture_output=True, text=True
    )


@pytest.fixture(scope="module")
def built(tmp_path_factory):
    folder = tmp_path_factory.mktemp("symbol-versions")
    paths = {}
    for name, source in SOURCES.items():
        cpp = folder / f"{name.replace(' ', '_')}.cpp"
        cpp.write_text(source)
        paths[name] = cpp.with_suffix(".so")
        subprocess.run(
            ["g++", "-std=c++20", "-O2", "-shared", "-fPIC", str(cpp), "-o", str(paths[name])],
            check=True,
        )
    return paths


@pytest.mark.parametrize(
    "name, symbol, version, limit",
    [
        (
            "substr",
            "std::__throw_out_of_range_fmt(char const*, ...)",
            "GLIBCXX_3.4.20",
            "GLIBCXX_3.4.19",
        ),
        ("array new", "__cxa_throw_bad_array_new_length", "CXXABI_1.3.8", "CXXABI_1.3.7"),
    ],
)
def test_a_newer_symbol_fails_by_name(built, name, symbol, version, limit):
    done = check(built["plain"], built[name])
    assert done.returncode == 1
    lines = done.stderr.splitlines()
    assert len(lines) == 1, done.stderr
    assert lines[0].startswith(f"{built[name]}: ") and symbol in lines[0]
    assert lines[0].endswith(f" needs {version}, newer than {limit}")
    assert f"manylinux_2_17 symbol versions: {built['plain']}" in done.stdout
