#!/usr/bin/env bash
# Unpacks Debian 12's own Rust (rustc 1.63 and its cargo, from the Debian packages `rustc` and
# `cargo`) into a folder of its own, without installing it: the toolchain of the crate's
# rust-version, for `make rust-example` to build and test with. Nothing on PATH changes.
#
#   bash bindings/rust/debian-rust.sh DIR
#
# Then DIR/usr/bin holds cargo and rustc; run them with LD_LIBRARY_PATH=DIR/usr/lib/x86_64-linux-gnu
# (cargo needs libgit2 1.5 and its libraries, unpacked there too).
set -euo pipefail

dir=$1
packages=(rustc cargo libstd-rust-1.63 libstd-rust-dev
          libgit2-1.5 libhttp-parser2.9 libmbedtls14 libmbedx509-1 libmbedcrypto7)

debs=$(mktemp -d)
trap 'rm -rf "$debs"' EXIT
chmod 777 "$debs" # apt's download user writes there
download() { (cd "$debs" && apt-get download -qq "${packages[@]}"); }
# a package list too old for the mirror is renewed once
download 2>/dev/null || { apt-get update -qq && download; }

rm -rf "$dir.new"
mkdir -p "$dir.new"
for deb in "$debs"/*.deb; do dpkg-deb -x "$deb" "$dir.new"; done
version=$(LD_LIBRARY_PATH="$dir.new/usr/lib/x86_64-linux-gnu" "$dir.new/usr/bin/rustc" --version)
case $version in
  "rustc 1.63."*) ;;
  *) echo "debian-rust.sh: expected rustc 1.63, the packages hold $version" >&2; exit 1 ;;
esac
rm -rf "$dir"
mv "$dir.new" "$dir"
