#!/bin/sh
# Usage: packaging/build-deb.sh BUILD DIR
# Builds the Debian package of BUILD into DIR, the same bytes for one commit wherever and
# whenever it is built: the install of BUILD, stripped, staged with every folder 0755, every
# file 0644 or 0755 (what the builder's umask made them does not count), every time stamp at
# SOURCE_DATE_EPOCH (when unset, the date of the package's changelog), owned by root, in one
# order whatever the locale. Prints the package's path.
set -eu
build=$(cd "$1" && pwd)
mkdir -p "$2"
dir=$(cd "$2" && pwd)
export LC_ALL=C
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(date -d "$(sed -n 's/^ -- .*>  //p' "$build/deb/changelog")" +%s)
fi
export SOURCE_DATE_EPOCH
work=$(mktemp -d "${TMPDIR:-/tmp}/build-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
root=$work/root

# The install, stripped, as the package lays it out (the build's prefix): what a Debian system
# uses and nothing else, whatever the build's options put in its default install: the programs
# and their files, the systemd component, and the Debian-only files. The SysV start scripts and
# the inittab line are for other inits.
for component in Unspecified systemd deb; do
    DESTDIR=$root cmake --install "$build" --strip --component $component \
        >>"$work/install.log" || {
        cat "$work/install.log" >&2
        exit 1
    }
done

# Control files: the build's control with the installed size, checksums, maintainer scripts.
mkdir "$root/DEBIAN"
cp "$build/deb/control" "$root/DEBIAN/control"
# Counted as dpkg-gencontrol counts it, from the files alone: each regular file in whole KiB,
# each folder or link as 1. du would count the folders as the staging file system stores them.
size=$(find "$root" -path "$root/DEBIAN" -prune -o -type f -printf '%s\n' -o -printf '1024\n' |
       awk '{ total += int(($1 + 1023) / 1024) } END { print total }')
echo "Installed-Size: $size" >>"$root/DEBIAN/control"
(cd "$root" && find . -path ./DEBIAN -prune -o -type f -print | sed 's|^\./||' | sort |
    xargs -d '\n' md5sum) >"$root/DEBIAN/md5sums"
for script in postinst prerm postrm; do
    cp "$build/deb/$script" "$root/DEBIAN/$script"
done

# Modes from what each file is, times from the epoch.
find "$root" -type d -exec chmod 0755 {} +
find "$root" -type f -perm /111 -exec chmod 0755 {} +
find "$root" -type f ! -perm /111 -exec chmod 0644 {} +
find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

package=$(sed -n 's/^Package: //p' "$root/DEBIAN/control")
version=$(sed -n 's/^Version: //p' "$root/DEBIAN/control")
architecture=$(sed -n 's/^Architecture: //p' "$root/DEBIAN/control")
deb=$dir/${package}_${version}_$architecture.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
