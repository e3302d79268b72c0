#!/bin/sh
# Usage: .ci/previous-package.sh [COMMIT]   (default: 16b818c)
# The package's previous build, the one an upgrade is tested from: the last one built before
# debian/ existed, by its own packaging/build-deb.sh, labelled older than this build (the
# version is the project's, the same between releases). Kept by its commit in
# DUSK_PIUPARTS_CACHE (default ~/.cache/dusk-piuparts); prints its path. Run from the top of a
# git checkout.
set -eu
cache=${DUSK_PIUPARTS_CACHE:-${HOME:-/root}/.cache/dusk-piuparts}
commit=$(git rev-parse --verify "${1:-16b818c}^{commit}")
previous=$cache/previous-$commit.deb
if [ ! -f "$previous" ]; then
    mkdir -p "$cache"
    work=$(mktemp -d /var/tmp/previous.XXXXXX)
    trap 'rm -rf "$work"' EXIT
    trap 'exit 143' TERM INT HUP
    mkdir "$work/previous"
    git archive "$commit" | tar -x -C "$work/previous"
    nice -n 10 cmake -S "$work/previous" -B "$work/build-old" -DDUSK_TESTS=OFF >/dev/null
    nice -n 10 cmake --build "$work/build-old" -j2 --target programs >/dev/null
    old=$("$work/previous/packaging/build-deb.sh" "$work/build-old" "$work/old" | tail -n 1)
    dpkg-deb -R "$old" "$work/unpacked"
    sed -i 's/^Version: .*/&~1/' "$work/unpacked/DEBIAN/control"
    # Under a name of its own until whole: another leg may be making the same one.
    dpkg-deb --root-owner-group -Zxz --build "$work/unpacked" "$work/previous.deb" >/dev/null
    mv "$work/previous.deb" "$previous.new.$$"
    mv "$previous.new.$$" "$previous"
fi
echo "$previous"
