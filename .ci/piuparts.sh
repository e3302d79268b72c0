#!/bin/sh
# The piuparts leg of CI: the amd64 package that dpkg-buildpackage makes, tested by Debian's
# piuparts against bookworm: installed, removed and purged, and installed over the previous
# build of the package (the last one built before debian/ existed, by its own
# packaging/build-deb.sh, or DUSK_PIUPARTS_FROM's) then purged. The base is the one
# .ci/bookworm-base.sh keeps; the previous build's package is kept by its commit in
# DUSK_PIUPARTS_CACHE (default ~/.cache/dusk-piuparts). Run from the top of a git checkout, as root.
set -eu
. "$(dirname "$0")/leg.sh"
cache=${DUSK_PIUPARTS_CACHE:-${HOME:-/root}/.cache/dusk-piuparts}
from=${DUSK_PIUPARTS_FROM:-16b818c}

step "install"
apt_install piuparts mmdebstrap debian-archive-keyring build-essential debhelper dpkg-dev \
    cmake git
mkdir -p "$cache"
work=$(mktemp -d /var/tmp/piuparts.XXXXXX)
trap 'rm -rf "$work"' EXIT
# Ended by a signal too (.ci/run ends what it left running): sh runs the EXIT trap then
# only through exit.
trap 'exit 143' TERM INT HUP

step "the package"
deb=$(DEB_BUILD_OPTIONS=nocheck .ci/deb-build.sh "$work/new" -Pnocheck)
echo "$deb"

step "the previous build ($from)"
commit=$(git rev-parse --verify "$from^{commit}")
previous=$cache/previous-$commit.deb
if [ ! -f "$previous" ]; then
    mkdir "$work/previous"
    git archive "$commit" | tar -x -C "$work/previous"
    nice -n 10 cmake -S "$work/previous" -B "$work/build-old" -DDUSK_TESTS=OFF >/dev/null
    nice -n 10 cmake --build "$work/build-old" -j2 --target programs >/dev/null
    old=$("$work/previous/packaging/build-deb.sh" "$work/build-old" "$work/old" | tail -n 1)
    # Labelled as older than this build: the version is the project's, the same between
    # releases, and an upgrade is what is tested.
    dpkg-deb -R "$old" "$work/unpacked"
    sed -i 's/^Version: .*/&~1/' "$work/unpacked/DEBIAN/control"
    dpkg-deb --root-owner-group -Zxz --build "$work/unpacked" "$previous.new" >/dev/null
    mv "$previous.new" "$previous"
fi
dpkg-deb -f "$previous" Package Version
# A repository of it alone, which apt in the chroot installs before the new package goes over it.
repo=$work/repo
mkdir "$repo"
cp "$previous" "$repo/"
(cd "$repo" && dpkg-scanpackages --multiversion . /dev/null >Packages 2>/dev/null)

step "the bookworm base"
# shellcheck disable=SC2046
set -- $(.ci/bookworm-base.sh)
base=$1
mirror=$2
echo "$base from $mirror"

step "piuparts: install, remove, purge; install over $(dpkg-deb -f "$previous" Version), purge"
status=0
piuparts --distribution=bookworm --mirror="$mirror" --basetgz="$base" --warn-on-debsums-errors \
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
echo "piuparts leg took $(elapsed "$start")"
