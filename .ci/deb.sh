#!/bin/sh
# Usage: .ci/deb.sh [ARCH...]   (default: amd64 armhf armel arm64)
# The Debian package of the checked-in commit, built the Debian way for each port: natively
# with dpkg-buildpackage -b, the others cross with -a ARCH -Pcross,nocheck (Debian's cross
# compilers and dpkg's cross environment). Each twice, as two people would: from two clones at
# different paths, a few seconds apart, under umask 022 and 002, in different locales and time
# zones; the native pair once with the unit tests and once with nocheck, which must not change
# the package. Fails unless each pair is the same bytes (diffoscope shows how they differ),
# lintian --pedantic finds nothing in the packages and the source, and check_package.sh passes.
# The amd64 packages are left in build-deb/COMMIT for the guest tests and autopkgtest.
set -eu
. "$(dirname "$0")/leg.sh"
top=$(pwd)
ports=${*:-amd64 armhf armel arm64}
native=$(dpkg --print-architecture)

step "install"
cross=""
for arch in $ports; do
    [ "$arch" = "$native" ] || cross="$cross crossbuild-essential-$arch libc6-dev:$arch"
done
# shellcheck disable=SC2086
apt_install build-essential debhelper dpkg-dev cmake googletest lintian diffoscope-minimal git \
    $cross
work=$(mktemp -d /tmp/deb.XXXXXX)
trap 'rm -rf "$work"' EXIT

# build NAME UMASK LOCALE ZONE BUILD_OPTIONS [dpkg-buildpackage option...]: in $work/NAME/...
build() {
    name=$1
    mask=$2
    locale=$3
    zone=$4
    options=$5
    shift 5
    (umask "$mask" && LC_ALL=$locale TZ=$zone DEB_BUILD_OPTIONS=$options \
        .ci/deb-build.sh "$work/$name/checkout-of-$name" "$@" >/dev/null)
}

status=0
for arch in $ports; do
    if [ "$arch" = "$native" ]; then
        first="" second="-Pnocheck"
    else
        first="-a$arch -Pcross,nocheck" second=$first
    fi
    step "$arch: first build (umask 022, C locale, UTC) $first"
    # shellcheck disable=SC2086
    build "$arch-one" 022 C UTC "${first:+nocheck}" $first
    sleep 2
    step "$arch: second build (umask 002, C.UTF-8, UTC-14) $second"
    # shellcheck disable=SC2086
    build "$arch-two" 002 C.UTF-8 Pacific/Kiritimati nocheck $second
    one=$work/$arch-one/checkout-of-$arch-one
    two=$work/$arch-two/checkout-of-$arch-two
    step "$arch: compare"
    for deb in "$one"/*.deb; do
        if cmp "$deb" "$two/${deb##*/}"; then
            sha256sum "$deb" | sed "s|$one/||"
        else
            diffoscope "$deb" "$two/${deb##*/}" || true
            echo "the two builds of ${deb##*/} differ" >&2
            status=1
        fi
    done
    step "$arch: lintian --pedantic"
    sh tests/check_lintian.sh "$one"/*.changes || status=1
    step "$arch: the package"
    sh tests/check_package.sh "$one"/duskctl_*.deb || status=1
    if [ "$arch" = "$native" ]; then
        step "the source package, lintian --pedantic"
        (cd "$one/src" && git clean -qfdx && dpkg-source -b . >/dev/null)
        sh tests/check_lintian.sh "$one"/*.dsc || status=1
        rm -rf "build-deb/$(git rev-parse HEAD)"
        mkdir -p "build-deb/$(git rev-parse HEAD)"
        cp "$one"/*.deb "build-deb/$(git rev-parse HEAD)/"
    fi
done
[ $status -eq 0 ] && echo "every port builds the same package twice, lintian-clean"
echo "Debian package leg took $(elapsed "$start")"
exit $status
