#!/usr/bin/env bash
# Chroots of newer Debian suites, for the interpreters users run that this machine's Debian lacks:
# trixie (Debian 13: PyPy 7.3.19, CPython 3.13, g++ 14) and sid (PyPy 8.0.1, CPython 3.14 and 3.15,
# g++ 16), each made with debootstrap from the mirror this machine's apt uses, its interpreters,
# headers and compiler from apt.
#
#   bash tools/debian-chroot.sh ensure SUITE       make the chroot, or reuse it while its recipe
#                                                  (suite, mirror, package list) is unchanged
#   bash tools/debian-chroot.sh run SUITE CMD...   CMD inside it (made first if need be), in the
#                                                  current folder, which is seen there at its own path
#   bash tools/debian-chroot.sh root SUITE         the chroot's folder
#
# The chroots live outside any work tree, so that every clone shares them: in $QIREX_CHROOTS, by
# default ${XDG_CACHE_HOME:-$HOME/.cache}/qirex-chroots. QIREX_DEBIAN_MIRROR overrides the mirror.
# Needs root (debootstrap, mount, chroot).
#
# What such a chroot needs to work here:
# - the mirror may be a dated snapshot, whose Release files have expired: apt runs with
#   Acquire::Check-Valid-Until=false;
# - pip inside reaches the package index that pip reaches outside: the host's pip settings (every
#   source that `pip config list` reads, environment included) become the chroot's /etc/pip.conf,
#   with the files they name, and the host's CA bundle is copied in after apt has installed
#   ca-certificates, which rewrites the bundle;
# - builds need /proc and /dev: each run mounts them, and the work tree, in a mount namespace of its
#   own, and unmounts them when the command ends, whether it failed or not (the namespace ending
#   takes them away even if the unmounting could not run).
set -euo pipefail

# The packages of each suite. A change to a list (or to the mirror) makes that chroot anew. Beside
# the suite's own compiler (g++, what a user gets), g++-12: the modules built with it need no
# libstdc++ symbol version newer than manylinux_2_17 allows, where g++ 14 and 16 make them need
# GLIBCXX_3.4.21 and 3.4.31 (the Makefile says which compiler builds what). clang: the tests build
# a consumer of qirex_factory.h with it.
declare -A PACKAGES=(
  [trixie]="g++ g++-12 clang pkgconf ca-certificates pypy3 pypy3-dev pypy3-venv python3 python3-dev python3-venv"
  [sid]="g++ g++-12 clang pkgconf ca-certificates pypy3 pypy3-dev pypy3-venv python3.14 python3.14-dev python3.14-venv python3.15 python3.15-dev python3.15-venv"
)
APT=(apt-get -o Acquire::Check-Valid-Until=false -o APT::Install-Recommends=false -qq)
# The environment of every command inside: nothing of the host's but the locale-neutral basics.
INSIDE_ENV=(env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root
            LANG=C.UTF-8 TERM=dumb DEBIAN_FRONTEND=noninteractive)

usage() {
  echo "usage: $0 ensure SUITE | run SUITE COMMAND... | root SUITE (suites: ${!PACKAGES[*]})" >&2
  exit 2
}

[ $# -ge 2 ] || usage
action=$1 suite=$2
shift 2
[ -n "${PACKAGES[$suite]:-}" ] || usage
[ "$(id -u)" -eq 0 ] || { echo "$0: needs root (debootstrap, mount, chroot)" >&2; exit 1; }

base=${QIREX_CHROOTS:-${XDG_CACHE_HOME:-$HOME/.cache}/qirex-chroots}
root=$base/$suite
mkdir -p "$base"

# The mirror that serves this machine's own Debian suite to apt.
host_mirror() {
  local codename
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  apt-cache policy 2>/dev/null | awk -v suite="$codename/main" \
    '$2 ~ /^https?:\/\// && $3 == suite && $4 == "amd64" { print $2; exit }'
}
mirror=${QIREX_DEBIAN_MIRROR:-$(host_mirror)}
[ -n "$mirror" ] || { echo "$0: no Debian mirror in apt's sources; set QIREX_DEBIAN_MIRROR" >&2; exit 1; }

recipe() {
  printf 'suite %s\nmirror %s\npackages %s\n' "$suite" "$mirror" "${PACKAGES[$suite]}"
}

# Runs "$@" inside the chroot at $1, with /proc, /dev and the current folder mounted in a mount
# namespace of its own.
run_inside() {
  local dir=$1 tree
  shift
  tree=$(pwd -P)
  unshare --mount --propagation private -- bash -euo pipefail -c '
    dir=$1 tree=$2; shift 2
    unmount() { umount -R "$dir/dev" "$dir/proc" 2>/dev/null || true
                umount "$dir$tree" 2>/dev/null || true; }
    trap unmount EXIT
    mount --bind /proc "$dir/proc"
    mount --rbind /dev "$dir/dev"
    mkdir -p "$dir$tree"
    mount --bind "$tree" "$dir$tree"
    status=0
    chroot "$dir" "$@" || status=$?
    exit $status' inside "$dir" "$tree" "${INSIDE_ENV[@]}" bash -c 'cd "$1" && shift && exec "$@"' \
    inside "$tree" "$@"
}

# The host's pip settings as one configuration file: every source pip reads, later ones first in
# force, as `pip config list` prints them ("global.cert='...'", ":env:.cert='...'"). Package
# locations that are folders of this machine are left out: the chroot has no such folders, and
# pip would warn of each at every call.
pip_settings() {
  pip config list 2>/dev/null | python3 -c '
import ast, sys
settings = {}
for line in sys.stdin:
    key, sep, value = line.rstrip("\n").partition("=")
    if not sep:
        continue
    section, _, name = key.rpartition(".")
    value = ast.literal_eval(value)
    if name in ("find-links", "extra-index-url", "index-url"):
        value = " ".join(v for v in value.split() if not v.startswith(("/", "file:")))
        if not value:
            settings.pop(name, None)
            continue
    settings[name] = value
print("[global]")
for name, value in settings.items():
    print(f"{name} = {value}")'
}

# Copies into the chroot at $1 the host's pip settings, each file they name that exists here, and
# the CA bundle.
copy_pip_settings() {
  local dir=$1 settings value
  settings=$(pip_settings)
  printf '%s\n' "$settings" > "$dir/etc/pip.conf"
  # cert, constraint and requirement files are read at every pip call: they must exist inside.
  while read -r value; do
    for path in $value; do
      path=${path#file://}
      if [ -f "$path" ]; then
        mkdir -p "$dir$(dirname "$path")"
        cp -L "$path" "$dir$path"
      fi
    done
  done < <(printf '%s\n' "$settings" | sed -nE 's/^(cert|client-cert|constraint|requirement) = //p')
  local bundle=/etc/ssl/certs/ca-certificates.crt
  [ -f "$bundle" ] && cp -L "$bundle" "$dir$bundle"
  return 0
}

make_chroot() {
  local new=$root.new
  rm -rf "$new"
  echo "debian-chroot: making $suite in $root (mirror $mirror)"
  debootstrap --variant=minbase "$suite" "$new" "$mirror" > "$base/$suite.debootstrap.log" 2>&1 ||
    { tail -20 "$base/$suite.debootstrap.log" >&2; exit 1; }
  cp /etc/resolv.conf "$new/etc/resolv.conf"
  # shellcheck disable=SC2086
  run_inside "$new" "${APT[@]}" update
  # shellcheck disable=SC2086
  run_inside "$new" "${APT[@]}" install -y ${PACKAGES[$suite]} > "$base/$suite.apt.log" 2>&1 ||
    { tail -20 "$base/$suite.apt.log" >&2; exit 1; }
  copy_pip_settings "$new"
  recipe > "$new/.qirex-chroot"
  rm -rf "$root"
  mv "$new" "$root"
}

ensure() {
  if [ -f "$root/.qirex-chroot" ] && [ "$(cat "$root/.qirex-chroot")" = "$(recipe)" ]; then
    return 0
  fi
  # A folder with something mounted inside it must not be removed.
  if findmnt -rno TARGET | grep -q "^$root/"; then
    echo "$0: something is mounted inside $root: unmount it first" >&2
    exit 1
  fi
  make_chroot
}

case $action in
  ensure)
    exec 9> "$base/$suite.lock"
    flock 9
    ensure
    ;;
  run)
    [ $# -gt 0 ] || usage
    exec 9> "$base/$suite.lock"
    flock 9
    ensure
    flock -s 9  # others may run inside too, but none may make it anew meanwhile
    run_inside "$root" "$@"
    ;;
  root)
    echo "$root"
    ;;
  *) usage ;;
esac
