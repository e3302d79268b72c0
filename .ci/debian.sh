#!/bin/sh
# The Debian leg of CI: the amd64 package installed with dpkg on a Debian 12 guest with real
# systemd (qemu-system-x86_64, no KVM): its units at install, at boot with the controller's line
# and without it, when the account databases change and at removal; the sleep after a clean
# shutdown. Installs what it needs, makes the guest's image once (mmdebstrap, kept outside the
# source tree), builds with the guest tests and runs the debian label. Run from the top of the
# source tree, as root.
set -eu
. "$(dirname "$0")/leg.sh"
export DUSK_DEBIAN_GUEST_DIR="${DUSK_DEBIAN_GUEST_DIR:-${HOME:-/root}/.cache/dusk-debian-guest}"

step "install"
apt_install qemu-system-x86 mmdebstrap e2fsprogs cmake g++ googletest lintian systemd man-db
step "guest image in $DUSK_DEBIAN_GUEST_DIR"
tools/make-debian-guest.sh "$DUSK_DEBIAN_GUEST_DIR"
echo "image ready after $(elapsed "$start")"
step "build"
cmake -S . -B build -DDUSK_DEBIAN_GUEST_TESTS=ON >/dev/null
cmake --build build -j2
step "guest tests"
ctest --test-dir build -L debian --no-tests=error -j2 --output-on-failure
echo "Debian leg took $(elapsed "$start")"
