#!/bin/sh
# Usage: tools/unpack-sssd.sh DIR
# Unpacks Debian's sssd (its daemon, LDAP provider and name service module) into DIR without
# installing it: the packages' own scripts would add sss to the host's nsswitch.conf and PAM
# stack. The libraries it needs are installed as usual, since they change nothing. The
# directory tests lay DIR/usr over /usr inside their own mount namespace. Run as root.
set -eu
[ $# -eq 1 ] || { echo "usage: tools/unpack-sssd.sh DIR" >&2; exit 2; }
dir=$(realpath -m "$1")
packages="sssd-common sssd-ldap sssd-krb5-common libnss-sss"
. "$(dirname "$0")/../.ci/leg.sh"
debs=$(mktemp -d)
trap 'rm -rf "$debs"' EXIT
# apt's download user must be able to write there.
chmod 755 "$debs"
chown _apt "$debs" 2>/dev/null || :
# At CI's lock for apt, which legs that run side by side take turns at.
(
    flock -w 3600 9
    timeout 1200 apt-get -o DPkg::Lock::Timeout=600 update -qq
    # shellcheck disable=SC2086
    cd "$debs" && timeout 1200 apt-get download -q $packages >/dev/null
) 9>/run/dusk-ci-apt.lock
# What they depend on but the packages themselves (and PAM's and Python's parts, unused here).
dependencies=$(for deb in "$debs"/*.deb; do dpkg-deb -f "$deb" Depends; done |
    tr ',' '\n' | sed 's/([^)]*)//g; s/|.*//; s/:any//; s/[[:space:]]//g' |
    grep -v -x -e sssd-common -e sssd-ldap -e sssd-krb5-common -e libnss-sss -e libpam-sss \
        -e 'python3.*' -e adduser -e '' | sort -u)
# shellcheck disable=SC2086
apt_install $dependencies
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
