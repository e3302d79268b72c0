#!/bin/sh
# Usage: .ci/preset.sh PRESET   (armhf, armel, arm64, or one of them with -static; armhf-uclibc,
# armhf-uclibc-static)
# One board leg of CI: cross-build with PRESET, run the test suite under qemu-user (but the
# tests labelled board, which have a leg of their own) and print the programs' stripped sizes.
# The Debian packages of the ports are .ci/deb.sh's.
# Needs cmake, the preset's cross g++ (and musl-dev of its architecture for a musl -static
# preset; for uClibc-ng what tools/build-uclibc.sh needs, which builds it once), qemu-user,
# googletest, groff (or groff-base), man-db, systemd (for systemd-analyze) and devscripts
# (hardening-check). Run
# from the top of the source tree, as root (the end-to-end tests need a private mount
# namespace; under qemu-user a user namespace cannot be made, so there is no fallback for
# other users).
set -eu
[ $# -eq 1 ] || { echo "usage: .ci/preset.sh PRESET" >&2; exit 2; }
preset=$1
. "$(dirname "$0")/leg.sh"

case $preset in
    *-uclibc*)
        step "uClibc-ng"
        tools/build-uclibc.sh
        ;;
esac
step configure
cmake --preset "$preset"
step build
cmake --build --preset "$preset"
step "test under qemu-user"
ctest --preset "$preset" -LE board --no-tests=error
echo "configure, build and test took $(elapsed "$start")"

step "stripped sizes"
bench/sizes.sh "build-$preset"
echo "$preset leg took $(elapsed "$start")"
