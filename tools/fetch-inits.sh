#!/bin/sh
# Usage: tools/fetch-inits.sh [DIR]   (default: $DUSK_INITS_DIR, else ~/.cache/dusk-inits)
# Unpacks Debian's busybox and sysvinit-core, with the libraries sysvinit needs beyond libc
# (libselinux1, libpcre2-8-0), into DIR/VERSIONS (the four packages' versions), never installing
# them: the sleep tests boot the real BusyBox init and sysvinit from there as PID 1 of a private
# PID namespace, whatever busybox the host has or lacks. A folder for those versions already
# there is kept. Prints the folder. Needs a current package list (apt-get update); run as root.
set -eu
dir=${1:-${DUSK_INITS_DIR:-$HOME/.cache/dusk-inits}}
packages="busybox sysvinit-core libselinux1 libpcre2-8-0"
# shellcheck disable=SC2086
key=$(apt-cache show --no-all-versions $packages 2>/dev/null |
    awk '/^Package: /{p=$2} /^Version: /{v=$2; gsub(/[^A-Za-z0-9.+~-]/, "_", v); printf "%s%s_%s", s, p, v; s="-"}')
case $key in
*busybox_*sysvinit-core_*libselinux1_*libpcre2-8-0_*) ;;
*) echo "fetch-inits.sh: $packages are not all in the package lists (apt-get update)" >&2; exit 1 ;;
esac
target=$dir/$key
if [ ! -x "$target/sbin/init" ] || [ ! -x "$target/bin/busybox" ]; then
    debs=$(mktemp -d)
    trap 'rm -rf "$debs"' EXIT
    # apt's download user must be able to write there.
    chmod 755 "$debs"
    chown _apt "$debs" 2>/dev/null || :
    # At CI's lock for apt, which legs that run side by side take turns at.
    # shellcheck disable=SC2086
    (cd "$debs" && flock -w 3600 /run/dusk-ci-apt.lock timeout 600 apt-get download -q $packages) >/dev/null
    rm -rf "$target.new" && mkdir -p "$target.new"
    for deb in "$debs"/*.deb; do
        dpkg-deb -x "$deb" "$target.new"
    done
    rm -rf "$target" && mv "$target.new" "$target"
fi
echo "$target"
