#!/bin/sh
# The Debian leg of CI: the amd64 package, as dpkg-buildpackage makes it, installed with dpkg on
# a Debian 12 guest with real systemd (qemu-system-x86_64, no KVM): its units at install, at
# boot with the controller's line and without it, when the account databases change (one
# change at a time and a burst of them) and at removal and purge; the sleep after a clean
# shutdown. Installs what it needs, makes the guest's image once (mmdebstrap, kept outside the
# source tree), takes the package that .ci/deb.sh left in build-deb/COMMIT or builds it there
# and the previous build an upgrade starts from (.ci/previous-package.sh),
# builds the guest tests and runs the debian label. Run from the top of the source tree, as root.
set -eu
. "$(dirname "$0")/leg.sh"
export DUSK_DEBIAN_GUEST_DIR="${DUSK_DEBIAN_GUEST_DIR:-${HOME:-/root}/.cache/dusk-debian-guest}"

step "install"
apt_install qemu-system-x86 mmdebstrap e2fsprogs cmake g++ googletest build-essential debhelper \
    dpkg-dev git
step "guest image in $DUSK_DEBIAN_GUEST_DIR"
tools/make-debian-guest.sh "$DUSK_DEBIAN_GUEST_DIR"
echo "image ready after $(elapsed "$start")"
step "the package"
deb=$(native_package)
echo "$deb"
step "build"
previous=$(.ci/previous-package.sh)
cmake -S . -B build -DDUSK_DEBIAN_GUEST_TESTS=ON -DDUSK_DEBIAN_PACKAGE="$deb" \
    -DDUSK_DEBIAN_PREVIOUS_PACKAGE="$previous" >/dev/null
cmake --build build -j2
step "guest tests"
ctest --test-dir build -L debian --no-tests=error -j2 --output-on-failure
echo "Debian leg took $(elapsed "$start")"
