#!/bin/sh
# The autopkgtest leg of CI: debian/tests, run by Debian's autopkgtest against the amd64 package
# as dpkg-buildpackage makes it (the one .ci/deb.sh left in build-deb/COMMIT, or built here),
# on a throwaway Debian 12 testbed: the base that .ci/bookworm-base.sh keeps, unpacked into a
# folder and driven by autopkgtest-virt-chroot, inside a private mount namespace that makes the
# folder a mount point (so the tests can make their own mounts private) and lends it the
# host's /dev, /proc and /sys; nothing on the host changes. (autopkgtest-virt-unshare
# needs subordinate ids for the user who runs it, which root has none of here, and
# autopkgtest-virt-qemu on the Debian guest would build the tests under emulation, without
# KVM.) Run from the top of a git checkout, as root.
set -eu
. "$(dirname "$0")/leg.sh"

step "install"
apt_install autopkgtest mmdebstrap build-essential debhelper dpkg-dev cmake git
step "the package"
deb=$(native_package)
echo "$deb"

step "the testbed"
# shellcheck disable=SC2046
set -- $(.ci/bookworm-base.sh)
work=$(mktemp -d /var/tmp/autopkgtest.XXXXXX)
# Never into what a cut-short run may have left mounted in the testbed.
trap 'rm -rf --one-file-system "$work"' EXIT
# Ended by a signal too (.ci/run ends what it left running): sh runs the EXIT trap then
# only through exit.
trap 'exit 143' TERM INT HUP
mkdir "$work/testbed"
tar -C "$work/testbed" -xzf "$1"
cp /etc/resolv.conf "$work/testbed/etc/resolv.conf"
git clone -q --no-hardlinks "$(pwd)" "$work/src"
git -C "$work/src" checkout -q "$(git rev-parse HEAD)"
echo "bookworm from $2, source at $(git rev-parse --short HEAD)"

step "autopkgtest"
status=0
unshare --mount --propagation private sh -c '
    mount --bind "$1" "$1" && mount --rbind /dev "$1/dev" && mount -t proc proc "$1/proc" &&
    mount --rbind /sys "$1/sys" &&
    exec autopkgtest --apt-upgrade --output-dir "$2" --no-built-binaries "$3" "$4/" -- chroot "$1"' \
    sh "$work/testbed" "$work/out" "$deb" "$work/src" || status=$?
cat "$work/out/summary"
# 2: a test was skipped, which here is the one on exFAT and FAT alone: it needs a machine of its
# own (isolation-machine), which a chroot is not; the native legs run those cases.
if [ $status -eq 2 ] &&
    ! grep -v -e ' PASS$' -e '^installed-programs-on-fat  *SKIP ' "$work/out/summary"; then
    status=0
fi
[ $status -eq 0 ] || echo "autopkgtest failed (exit status $status)" >&2
echo "autopkgtest leg took $(elapsed "$start")"
exit $status
