#!/bin/sh
# Usage: tools/unpack-sssd.sh DIR
# Unpacks Debian's sssd (its daemon, LDAP provider and name service module) into DIR without
# installing it: the packages' own scripts would add sss to the host's nsswitch.conf and PAM
# stack. The libraries it needs are installed as usual, since they change nothing. The
# directory tests lay DIR/usr over /usr inside their own mount namespace. Run as root.
set -eu
[ $# -eq 1 ] || { echo "usage: tools/unpack-sssd.sh DIR" >&2; exit 2; }
dir=$1
packages="sssd-common sssd-ldap sssd-krb5-common libnss-sss"
. "$(dirname "$0")/../.ci/leg.sh"
apt_install libsss-idmap0 libsss-certmap0 libsss-nss-idmap0 libc-ares2 libdbus-1-3 libdhash1 \
    libini-config5 libkeyutils1 libkrb5-3 libldap-2.5-0 libldb2 libnfsidmap1 libnl-3-200 \
    libnl-route-3-200 libp11-kit0 libpopt0 libref-array1 libselinux1 libsemanage2 libtalloc2 \
    libtdb1 libtevent0 libunistring2 libjansson4 libcurl4
debs=$(mktemp -d)
trap 'rm -rf "$debs"' EXIT
# apt's download user must be able to write there.
chmod 755 "$debs"
chown _apt "$debs" 2>/dev/null || :
# shellcheck disable=SC2086
(cd "$debs" && apt-get download -q $packages >/dev/null)
rm -rf "$dir.new" && mkdir -p "$dir.new"
for deb in "$debs"/*.deb; do
    dpkg-deb -x "$deb" "$dir.new"
done
# Some files are packaged under /lib, which is /usr/lib on the host.
if [ -d "$dir.new/lib" ]; then
    mkdir -p "$dir.new/usr/lib"
    cp -a "$dir.new/lib/." "$dir.new/usr/lib/"
    rm -rf "$dir.new/lib"
fi
rm -rf "$dir" && mv "$dir.new" "$dir"
