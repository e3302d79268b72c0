#!/bin/sh
# The board leg of CI: the armhf programs as installed, booted on an emulated board
# (qemu-system-arm, vexpress-a9, Debian's newest armmp kernel, busybox): the real UART, ext4 on
# a virtual disk, power going at sleep requests and at random moments; and booted as a Buildroot
# image boots (BusyBox init, rcS, the start scripts, duskctl-sleep), and as a sysvinit one does
# (sysvinit 3.14 built from ../shared/integrators as Buildroot builds it). Installs what it
# needs, fetches the kernel and busybox, builds sysvinit and the armhf preset if needed and runs
# the board label.
# Run from the top of the source tree, as root.
set -eu
. "$(dirname "$0")/leg.sh"
export DUSK_BOARD_DIR="${DUSK_BOARD_DIR:-${HOME:-/root}/.cache/dusk-board}"

step "install"
dpkg --add-architecture armhf
apt_install qemu-system-arm cpio e2fsprogs xz-utils cmake make g++-arm-linux-gnueabihf \
    qemu-user googletest
step "kernel, busybox and sysvinit into $DUSK_BOARD_DIR"
tools/fetch-board.sh "$DUSK_BOARD_DIR"
step "armhf build"
cmake --preset armhf >/dev/null
cmake --build --preset armhf
step "board tests"
ctest --preset armhf -L board --no-tests=error
echo "board leg took $(elapsed "$start")"
