"""Checks that native modules need no symbol version newer than the wheels' platform tag allows,
manylinux_2_17 (manylinux2014): glibc 2.17, libstdc++ GLIBCXX 3.4.19 and CXXABI 1.3.7, libgcc_s
GCC 4.8.0. It reads each module's dynamic symbols with `objdump -T` and fails naming every symbol
that needs more, with its version, and every version of a library the policy does not know.

    python tools/check_symbol_versions.py              # the modules a wheel ships, as installed
    python tools/check_symbol_versions.py MODULE.so... # the modules given

Without arguments it checks the modules of this interpreter's installed qirex (`qirex` and
`qirex_factory._native`), found without importing them. `auditwheel repair` refuses such a module
too, but only when a wheel is made; this check runs with every `make test`.
"""

import importlib.util
import re
import subprocess
import sys

# The newest version of each versioned library that every manylinux_2_17 system has (auditwheel's
# policy for manylinux_2_17 x86_64), and the one version outside these series that it allows.
NEWEST = {"GLIBC": (2, 17), "GLIBCXX": (3, 4, 19), "CXXABI": (1, 3, 7), "GCC": (4, 8, 0)}
ALSO_ALLOWED = {"CXXABI_TM_1"}
SHIPPED = ("qirex", "qirex_factory._native")

VERSION = re.compile(r"^(?P<library>[A-Z][A-Z_]*?)_(?P<number>\d+(?:\.\d+)*)$")


def needed_versions(path):
    """The (symbol, version) pairs of the module's dynamic symbol table that carry a version.

    objdump -T writes a symbol as "<address> <flags> <section>\t<size> <version> <name>", the
    version in parentheses when it is not the library's default one ("(GLIBCXX_3.4.20)"), "Base"
    for the module's own symbols and nothing for an unversioned one."""
    done = subprocess.run(["objdump", "-T", path], capture_output=True, text=True, check=False)
    if done.returncode != 0:
        raise SystemExit(f"{path}: objdump -T failed: {done.stderr.strip()}")
    pairs = []
    for line in done.stdout.splitlines():
        fields = line.partition("\t")[2].split()
        if len(fields) == 3 and fields[1] != "Base":
            pairs.append((fields[2], fields[1].strip("()")))
    return pairs


def demangled(symbol):
    """The symbol followed by its C++ name when it has one and c++filt is there."""
    if not symbol.startswith("_Z"):
        return symbol
    try:
        done = subprocess.run(["c++filt", symbol], capture_output=True, text=True, check=False)
    except OSError:
        return symbol
    name = done.stdout.strip()
    return f"{symbol} ({name})" if done.returncode == 0 and name and name != symbol else symbol


def too_new(pairs):
    """The lines of the failures among (symbol, version) pairs, in the order found."""
    failures = []
    for mangled, version in pairs:
        symbol = demangled(mangled)
        if version in ALSO_ALLOWED:
            continue
        parsed = VERSION.match(version)
        if parsed is None or parsed["library"] not in NEWEST:
            failures.append(
                f"{symbol} needs {version}, a library version manylinux_2_17 does not know"
            )
            continue
        number = tuple(int(part) for part in parsed["number"].split("."))
        newest = NEWEST[parsed["library"]]
        if number > newest:
            failures.append(
                f"{symbol} needs {version}, newer than {parsed['library']}_"
                + ".".join(map(str, newest))
            )
    return failures


def shipped_modules():
    """The installed files of SHIPPED, found without importing them."""
    paths = []
    for name in SHIPPED:
        spec = importlib.util.find_spec(name)
        if spec is None or not spec.origin or not spec.origin.endswith(".so"):
            raise SystemExit(f"{name} is not installed as a native module here")
        paths.append(spec.origin)
    return paths


def main(paths):
    failed = False
    for path in paths or shipped_modules():
        failures = too_new(needed_versions(path))
        for failure in failures:
            print(f"{path}: {failure}", file=sys.stderr)
        failed = failed or bool(failures)
        if not failures:
            print(f"manylinux_2_17 symbol versions: {path}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
