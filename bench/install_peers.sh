#!/usr/bin/env bash
# Installs each requirement of requirements-bench.txt into the venv given, one at a time, so that
# a peer that cannot be built for this interpreter does not stop the others. Writes the outcome,
# one "installed|skipped|failed requirement" line each, to VENV/.bench-peers.
# Usage: bench/install_peers.sh VENV [REQUIREMENTS]
set -u -o pipefail
venv=$1
requirements=${2:-requirements-bench.txt}
status=$venv/.bench-peers
: > "$status.new"
# Whether a requirement's environment marker holds for this venv's interpreter.
applies='import sys; from pip._vendor.packaging.requirements import Requirement as R
m = R(sys.argv[1]).marker; sys.exit(0 if m is None or m.evaluate() else 1)'
while IFS= read -r line; do
    requirement=${line%%#*}
    requirement=$(sed -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//' <<< "$requirement")
    [ -z "$requirement" ] && continue
    if ! "$venv/bin/python" -c "$applies" "$requirement"; then  # for the other interpreter
        echo "skipped $requirement" >> "$status.new"
    elif "$venv/bin/python" -m pip install -q --disable-pip-version-check "$requirement" \
            > "$venv/.bench-pip.log" 2>&1; then
        echo "installed $requirement" >> "$status.new"
    else
        echo "failed $requirement" >> "$status.new"
        log=$venv/.bench-pip-failed-${requirement%%[=;<> ]*}.log
        cp "$venv/.bench-pip.log" "$log"
        echo "$venv: could not install $requirement (see $log); going on" >&2
    fi
done < "$requirements"
mv "$status.new" "$status"
