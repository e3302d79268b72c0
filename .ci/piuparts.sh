#!/bin/sh
# The piuparts leg of CI: the native package tested by Debian's piuparts against bookworm:
# installed, removed and purged, and installed over the previous build of the package (the
# last one before the tmpfiles entry and the purge of /var/adm, or DUSK_PIUPARTS_FROM's) then
# purged; and the package of a build with the
# SysV files in its default install shown to be the same bytes as the plain build's. The
# bookworm base (from the mirror that the machine's apt sources name) is kept in
# DUSK_PIUPARTS_CACHE (default ~/.cache/dusk-piuparts) for a week, the previous build's package
# by its commit. Run from the top of a git checkout, as root.
set -eu
. "$(dirname "$0")/leg.sh"
top=$(pwd)
cache=${DUSK_PIUPARTS_CACHE:-${HOME:-/root}/.cache/dusk-piuparts}
from=${DUSK_PIUPARTS_FROM:-455da52}

step "install"
apt_install piuparts debootstrap debian-archive-keyring dpkg-dev cmake g++ git
mkdir -p "$cache"
work=$(mktemp -d /var/tmp/piuparts.XXXXXX)
trap 'rm -rf "$work"' EXIT

# Builds the package of the source tree $1 with the cmake options that follow into $work/$2.
package() {
    source=$1
    name=$2
    shift 2
    nice -n 10 cmake -S "$source" -B "$work/build-$name" -DDUSK_TESTS=OFF "$@" >/dev/null
    nice -n 10 cmake --build "$work/build-$name" -j2 --target programs >/dev/null
    "$source/packaging/build-deb.sh" "$work/build-$name" "$work/$name" | tail -n 1
}

step "the package"
deb=$(package "$top" new)
echo "$deb"
# Whatever a build installs besides, the package holds what a Debian system uses: the same
# build with the SysV files in its default install (nothing is compiled again) packs the same.
cmake -B "$work/build-new" -DDUSK_SYSV_INIT=ON >/dev/null
with_sysv=$("$top/packaging/build-deb.sh" "$work/build-new" "$work/sysv" | tail -n 1)
cmp "$deb" "$with_sysv" || {
    echo "the package of a build with -DDUSK_SYSV_INIT=ON differs:" >&2
    dpkg-deb -c "$with_sysv" >&2
    exit 1
}

step "the previous build ($from)"
commit=$(git rev-parse --verify "$from^{commit}")
previous=$cache/previous-$commit.deb
if [ ! -f "$previous" ]; then
    mkdir "$work/previous"
    git archive "$commit" | tar -x -C "$work/previous"
    old=$(package "$work/previous" old)
    # Labelled as older than this build: the version is the project's, the same between
    # releases, and an upgrade is what is tested.
    dpkg-deb -R "$old" "$work/unpacked"
    sed -i 's/^Version: .*/&~1/' "$work/unpacked/DEBIAN/control"
    dpkg-deb --root-owner-group -Zxz --build "$work/unpacked" "$previous.new" >/dev/null
    mv "$previous.new" "$previous"
fi
dpkg-deb -f "$previous" Package Version
# A repository of it alone, which apt in the chroot installs before the new package goes over it.
# At one path always, which the saved base may name.
repo=$cache/repo
rm -rf "$repo"
mkdir "$repo"
cp "$previous" "$repo/"
(cd "$repo" && dpkg-scanpackages --multiversion . /dev/null >Packages 2>/dev/null)

# The first Debian mirror that the machine's apt sources name (deb822 or one-line).
mirror=$(sed -n 's|^URIs: *\([^ ]*/debian\)/*$|\1|p; s|^deb \(\[[^]]*\] \)*\([^ ]*/debian\)/* .*|\2|p' \
    /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources \
    2>/dev/null | head -n 1)
[ -n "$mirror" ] || { echo "no Debian mirror in the apt sources" >&2; exit 1; }
base=$cache/bookworm-$(echo "$mirror" | sha256sum | cut -c1-12).tar.gz
find "$cache" -name 'bookworm-*.tar.gz' -mtime +7 -delete
if [ -f "$base" ]; then
    basearg="--basetgz=$base"
else
    basearg="--save=$work/base.tar.gz"
fi

step "piuparts: install, remove, purge; install over $(dpkg-deb -f "$previous" Version), purge"
status=0
piuparts --distribution=bookworm --mirror="$mirror" "$basearg" --warn-on-debsums-errors \
    --bindmount="$repo" --extra-repo="deb [trusted=yes] file://$repo ./" \
    --log-file="$work/piuparts.log" "$deb" >/dev/null 2>&1 || status=$?
grep -E ' (ERROR|FAIL): |INFO: (PASS|FAIL|apt-cache)' "$work/piuparts.log" || true
if [ $status -ne 0 ]; then
    tail -n 80 "$work/piuparts.log"
    echo "piuparts failed (exit status $status)" >&2
    exit 1
fi
# Both tests ran: the upgrade test is skipped silently when apt cannot see the old package.
grep -q 'PASS: Installation, upgrade and purging tests' "$work/piuparts.log" ||
    { echo "piuparts ran no upgrade test" >&2; exit 1; }
[ -f "$base" ] || mv "$work/base.tar.gz" "$base"
echo "piuparts leg took $(elapsed "$start")"
