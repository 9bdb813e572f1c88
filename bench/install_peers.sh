#!/usr/bin/env bash
# Installs each requirement of requirements-bench.txt into the venv given, one at a time, so that
# a peer that cannot be built for this interpreter does not stop the others. Writes the outcome,
# one "installed|failed requirement" line each, to VENV/.bench-peers.
# Usage: bench/install_peers.sh VENV [REQUIREMENTS]
set -u -o pipefail
venv=$1
requirements=${2:-requirements-bench.txt}
status=$venv/.bench-peers
: > "$status.new"
while IFS= read -r line; do
    requirement=${line%%#*}
    requirement=$(sed -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//' <<< "$requirement")
    [ -z "$requirement" ] && continue
    if "$venv/bin/python" -m pip install -q --disable-pip-version-check "$requirement" \
            > "$venv/.bench-pip.log" 2>&1; then
        echo "installed $requirement" >> "$status.new"
    else
        echo "failed $requirement" >> "$status.new"
        echo "$venv: could not install $requirement (see $venv/.bench-pip.log); going on" >&2
        cp "$venv/.bench-pip.log" "$venv/.bench-pip-failed-${requirement%%[=;<> ]*}.log"
    fi
done < "$requirements"
mv "$status.new" "$status"
