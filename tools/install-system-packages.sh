#!/usr/bin/env bash
# Installs the Debian packages that a make target needs, when any is missing.
#
#   bash tools/install-system-packages.sh GROUP...
#
# Groups, each for the targets that use it:
#   run    building the module under PyPy and running the example (make run)
#   test   the CPython venv, the C++ tests, the fuzzer (make test and the pieces of it)
#   reliability   valgrind and the debug CPython (make reliability)
#   lint   the formatter and the linter (make lint)
#   rust   the crates of the PyO3 example engine (make rust-example, make bench-engines)
set -euo pipefail

declare -A groups=(
  # g++ builds the module; pypy3-dev brings PyPy's headers, pypy3-venv its venv module.
  [run]="g++ pypy3 pypy3-dev pypy3-venv"
  # python3-venv and python3-dev: the CPython venv and headers; libgtest-dev: the C++ tests;
  # clang and libclang-rt-14-dev: libFuzzer and clang's sanitizer runtimes for the fuzz target.
  [test]="g++ pypy3 pypy3-dev pypy3-venv python3-venv python3-dev libgtest-dev clang libclang-rt-14-dev"
  # valgrind: memcheck of the pytest suite; python3.11-dbg and python3.11-venv: the debug CPython
  # of the reference-leak check, and its venv.
  [reliability]="valgrind python3.11-dbg python3.11-venv"
  # clang-format and clang-tidy: make lint.
  [lint]="clang-format clang-tidy"
  # librust-pyo3-dev: PyO3 0.17 and the crates it needs, as sources in Debian's registry folder
  # (bindings/rust/debian-registry.toml), for examples/pyo3_engine/ and the crate's feature pyo3;
  # libllvm14: what Debian 12's rustc runs on (bindings/rust/debian-rust.sh).
  [rust]="librust-pyo3-dev libllvm14"
)

[ $# -gt 0 ] || { echo "usage: $0 GROUP... (${!groups[*]})" >&2; exit 2; }
packages=()
for group in "$@"; do
  [ -n "${groups[$group]:-}" ] || { echo "unknown group: $group" >&2; exit 2; }
  read -r -a members <<< "${groups[$group]}"
  packages+=("${members[@]}")
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
read -r -a missing <<< "$(printf '%s\n' "${missing[@]}" | sort -u | tr '\n' ' ')"

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
