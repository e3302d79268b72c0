#!/bin/sh
# Usage: build_package.sh BUILD DIR
# Makes the Debian package of BUILD into DIR, emptied first, for the package checks to share.
# Exits 77 (skipped) when dpkg-deb is missing outside CI.
build=$1
dir=$2
. "$(dirname "$0")/require_tools.sh"
require_tools dpkg-deb
rm -rf "$dir" && mkdir -p "$dir" || exit 1
"$(dirname "$0")/../packaging/build-deb.sh" "$build" "$dir" || { echo "the package failed" >&2; exit 1; }
set -- "$dir"/*.deb
[ $# -eq 1 ] && [ -f "$1" ] || { echo "expected one package, got: $*" >&2; exit 1; }
