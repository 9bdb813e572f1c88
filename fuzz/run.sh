#!/usr/bin/env bash
# Builds the RFC 3339 fuzz target with clang's libFuzzer, AddressSanitizer and UBSan into
# build/fuzz/ and runs it for SECONDS seconds.
#
#   bash fuzz/run.sh SECONDS [LIBFUZZER OPTION...]     (from any directory)
#
# The committed seeds in fuzz/corpus/ are copied into build/fuzz/corpus/, which libFuzzer grows;
# inputs found by earlier runs stay there, the committed corpus never changes. A crashing input is
# written to build/fuzz/ (crash-*, leak-*, timeout-*) and the script exits non-zero. FUZZ_OUT
# names another directory than build/fuzz/, so that a long run keeps its own binary and corpus.
set -euo pipefail

seconds=${1:?usage: bash fuzz/run.sh SECONDS [LIBFUZZER OPTION...]}
shift
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${FUZZ_OUT:-$root/build/fuzz}
cxx=${CXX_FUZZ:-clang++}

mkdir -p "$out/corpus"
# Rebuilt only when the target or the pure core changed since the last build.
sources=("$root/fuzz/rfc3339_fuzz.cpp" "$root"/src/core/*)
if [ ! -x "$out/rfc3339_fuzz" ] || [ -n "$(find "${sources[@]}" -newer "$out/rfc3339_fuzz" -print -quit)" ]; then
  "$cxx" -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
      -Wall -Wextra -I"$root/src" -DQIREX_PURE_CORE \
      "$root/fuzz/rfc3339_fuzz.cpp" "$root/src/core/rfc3339.cpp" -o "$out/rfc3339_fuzz"
fi
cp "$root"/fuzz/corpus/* "$out/corpus/"

# libFuzzer exits non-zero on a finding; its final statistics go to stderr either way.
exec "$out/rfc3339_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
    -dict="$root/fuzz/rfc3339.dict" -artifact_prefix="$out/" "$@" "$out/corpus"
