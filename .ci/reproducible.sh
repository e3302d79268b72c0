#!/bin/sh
# Usage: .ci/reproducible.sh [PRESET]   (default: native)
# Builds the Debian package of the checked-in commit twice, as two people would: from two
# clones at different paths, a few seconds apart, under umask 022 and 002, in different locales
# and time zones; fails unless the two packages are the same bytes, showing diffoscope's
# account of every difference. Needs what the preset's build needs, dpkg-deb and
# diffoscope (package diffoscope-minimal).
set -eu
preset=${1:-native}
. "$(dirname "$0")/leg.sh"
top=$(pwd)
commit=$(git rev-parse HEAD)
work=$(mktemp -d /tmp/reproducible.XXXXXX)
trap 'rm -rf "$work"' EXIT

# build NAME UMASK LOCALE ZONE [TMPDIR]: a fresh clone in $work/NAME/..., its package in
# $work/NAME.deb, staged in TMPDIR (default /tmp).
build() {
    source=$work/$1/checkout-of-$1/src
    git clone -q --no-hardlinks "$top" "$source"
    git -C "$source" checkout -q "$commit"
    (
        umask "$2"
        export LC_ALL="$3" TZ="$4" TMPDIR="${5:-/tmp}"
        cd "$source"
        cmake --preset "$preset" -DDUSK_TESTS=OFF >/dev/null
        cmake --build --preset "$preset" >/dev/null
        deb=$(packaging/build-deb.sh "build-$preset" "$work/$1")
        mv "$deb" "$work/$1.deb"
    )
}

step "first build: umask 022, C locale, UTC"
build one 022 C UTC
sleep 2
# Staged on another file system too where there is one (tmpfs stores folders unlike ext4).
other=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && other=/dev/shm
step "second build: umask 002, C.UTF-8 locale, UTC-14, staged in $other"
build two 002 C.UTF-8 Pacific/Kiritimati "$other"

step "compare"
if cmp "$work/one.deb" "$work/two.deb"; then
    sha256sum "$work/one.deb" | sed "s|$work/one|$preset package of $commit: |"
    echo "the two builds are the same package"
    exit 0
fi
diffoscope "$work/one.deb" "$work/two.deb" || true
echo "the two builds of $commit differ" >&2
exit 1
