#!/bin/sh
# The armhf leg of CI: cross-build with the armhf preset, run the whole test suite under
# qemu-arm, print the programs' stripped sizes, and build and show the Debian package.
# Needs cmake, g++-arm-linux-gnueabihf, qemu-user, googletest, groff (or groff-base), man-db
# and systemd (for systemd-analyze). Run from the top of the source tree, as root (the
# end-to-end tests need a private mount namespace; under qemu-arm a user namespace cannot be
# made, so there is no fallback for other users).
set -eu
cd "$(dirname "$0")/.."
export CI="${CI:-true}"

step() { printf '\n== %s\n' "$*"; }
elapsed() { echo "$(( $(date +%s) - $1 )) s"; }
start=$(date +%s)

step configure
cmake --preset armhf
step build
cmake --build --preset armhf
step "test under qemu-arm"
ctest --preset armhf -LE board
echo "configure, build and test took $(elapsed "$start")"

step "stripped sizes"
bench/sizes.sh build-armhf
step "Debian package"
cpack --preset armhf
deb=$(ls build-armhf/*_armhf.deb)
dpkg-deb -I "$deb"
dpkg-deb -c "$deb"
echo "armhf leg took $(elapsed "$start")"
