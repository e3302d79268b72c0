#!/bin/sh
# Usage: .ci/deb-build.sh DIR [dpkg-buildpackage option...]
# Builds the Debian packages of the checked-in commit as a Debian user does: a fresh clone in
# DIR/src, then dpkg-buildpackage -b there (with the options given, such as -a armhf
# -Pcross,nocheck), which leaves the packages in DIR; prints the path of duskctl's. The build's
# output goes to DIR/build.log, shown when it fails. Run from the top of a git checkout.
set -eu
dir=$1
shift
commit=$(git rev-parse HEAD)
mkdir -p "$dir"
git clone -q --no-hardlinks "$(pwd)" "$dir/src"
git -C "$dir/src" -c advice.detachedHead=false checkout -q "$commit"
(cd "$dir/src" && DEB_BUILD_OPTIONS="parallel=2 ${DEB_BUILD_OPTIONS:-}" \
    nice -n 10 dpkg-buildpackage -b -us -uc "$@") >"$dir/build.log" 2>&1 || {
    tail -n 80 "$dir/build.log" >&2
    echo "dpkg-buildpackage $* failed" >&2
    exit 1
}
ls "$dir"/duskctl_*.deb
