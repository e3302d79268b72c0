#!/bin/sh
# The piuparts leg of CI: the amd64 package that dpkg-buildpackage makes, tested by Debian's
# piuparts against bookworm: installed, removed and purged, and installed over the previous
# build of the package (the last one built before debian/ existed, by its own
# packaging/build-deb.sh, or DUSK_PIUPARTS_FROM's) then purged. The base is the one
# .ci/bookworm-base.sh keeps; the previous build's package is kept by its commit in
# DUSK_PIUPARTS_CACHE (default ~/.cache/dusk-piuparts). Run from the top of a git checkout, as root.
set -eu
. "$(dirname "$0")/leg.sh"
from=${DUSK_PIUPARTS_FROM:-16b818c}

step "install"
apt_install piuparts mmdebstrap debian-archive-keyring build-essential debhelper dpkg-dev \
    cmake git
work=$(mktemp -d /var/tmp/piuparts.XXXXXX)
trap 'rm -rf "$work"' EXIT
# Ended by a signal too (.ci/run ends what it left running): sh runs the EXIT trap then
# only through exit.
trap 'exit 143' TERM INT HUP

step "the package"
deb=$(DEB_BUILD_OPTIONS=nocheck .ci/deb-build.sh "$work/new" -Pnocheck)
echo "$deb"

step "the previous build ($from)"
previous=$(.ci/previous-package.sh "$from")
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

# piuparts run: the install and purge test, and the upgrade test apart, since after an upgrade
# from a build that kept no note of the folders it made, the purge leaves /var/adm and
# /var/adm/ftp, which cannot be told from an administrator's own (debian/README.source).
status=0
piuparts_run() {
    log=$work/piuparts-$1.log
    shift
    piuparts --distribution=bookworm --mirror="$mirror" --basetgz="$base" \
        --warn-on-debsums-errors --bindmount="$repo" --extra-repo="deb [trusted=yes] file://$repo ./" \
        --log-file="$log" "$@" "$deb" >/dev/null 2>&1 || {
        tail -n 80 "$log"
        echo "piuparts $* failed" >&2
        status=1
    }
    grep -E ' (ERROR|FAIL): |INFO: (PASS|FAIL|apt-cache)' "$log" || true
}
step "piuparts: install, remove, purge"
piuparts_run install --no-upgrade-test
step "piuparts: install over $(dpkg-deb -f "$previous" Version), purge"
piuparts_run upgrade --no-install-purge-test --ignore=/var/adm/ --ignore=/var/adm/ftp/
[ $status -eq 0 ] || exit 1
# The upgrade test is skipped silently when apt cannot see the old package.
grep -q 'PASS: Installation, upgrade and purging tests' "$work/piuparts-upgrade.log" ||
    { echo "piuparts ran no upgrade test" >&2; exit 1; }
echo "piuparts leg took $(elapsed "$start")"
