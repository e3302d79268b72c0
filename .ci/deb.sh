#!/bin/sh
# Usage: .ci/deb.sh [ARCH...]   (default: amd64 armhf armel arm64)
# The Debian package of the checked-in commit, built the Debian way for each port: with
# dpkg-buildpackage -b natively, the others cross with -a ARCH -Pcross,nocheck (Debian's cross
# compilers, the port's libc6-dev and dpkg's cross environment), in a clean Debian 12 build root
# as sbuild would use: the base that .ci/bookworm-base.sh keeps, with what the builds need,
# kept in its cache by the list of it for a week. (This machine follows bookworm-security, which
# has no armel, so its libc6 cannot sit beside libc6:armel; the build root follows bookworm.)
# Each port twice, as two people would: from two clones at different paths, a few seconds
# apart, under umask 022 and 002, in different locales and time zones; the native pair once
# with the unit tests and once with nocheck, which must not change the package. Fails unless
# each pair is the same bytes (diffoscope shows how they differ), lintian --pedantic finds
# nothing in the packages and the source, and check_package.sh passes. The amd64 packages are
# left in build-deb/COMMIT for the guest tests and autopkgtest. Run from the top of a git
# checkout, as root.
set -eu
. "$(dirname "$0")/leg.sh"
ports=${*:-amd64 armhf armel arm64}
native=$(dpkg --print-architecture)
commit=$(git rev-parse HEAD)

step "install"
apt_install mmdebstrap lintian diffoscope-minimal git dpkg-dev zstd
work=$(mktemp -d /var/tmp/deb.XXXXXX)
# Never into what a cut-short run may have left mounted in the build root.
trap 'rm -rf --one-file-system "$work"' EXIT
# Ended by a signal too (.ci/run ends what it left running): sh runs the EXIT trap then
# only through exit.
trap 'exit 143' TERM INT HUP

step "the build root"
# shellcheck disable=SC2046
set -- $(.ci/bookworm-base.sh)
needs="build-essential debhelper cmake googletest git tzdata"
for arch in $ports; do
    [ "$arch" = "$native" ] || needs="$needs crossbuild-essential-$arch libc6-dev:$arch"
done
cache=$(dirname "$1")
# zstd on every core: gzip's single core made and unpacked this half-gigabyte slowly.
builder=$cache/builder-$(echo "$1 $needs" | sha256sum | cut -c1-12).tar.zst
root=$work/root
mkdir "$root"
# In a private mount namespace, with the host's /dev and a /proc of its own.
inside() {
    unshare --mount --propagation private sh -c \
        'mount --rbind /dev "$1/dev" && mount -t proc proc "$1/proc" && exec chroot "$@"' \
        sh "$root" "$@"
}
find "$cache" -name 'builder-*.tar.*' -mtime +7 -delete
if [ -f "$builder" ]; then
    tar -C "$root" -I zstd -xf "$builder"
else
    tar -C "$root" -xzf "$1"
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    # shellcheck disable=SC2086
    inside sh -c 'for arch in $1; do [ $arch = $2 ] || dpkg --add-architecture $arch; done &&
        apt-get -qq update && shift 2 &&
        DEBIAN_FRONTEND=noninteractive apt-get -qq install -y --no-install-recommends "$@" &&
        apt-get clean' sh "$ports" "$native" $needs >/dev/null
    # Under a name of its own until whole: another run may be making the same one.
    new=$(mktemp "$cache/builder.XXXXXX")
    tar -C "$root" -I 'zstd -T0' -cf "$new" . && mv "$new" "$builder"
fi
echo "built in a bookworm root with: $needs"
git clone -q --no-hardlinks "$(pwd)" "$root/repo"
git -C "$root/repo" checkout -q "$commit"

# build NAME UMASK LOCALE ZONE BUILD_OPTIONS DPKG_BUILDPACKAGE_OPTIONS: in $root/build/NAME/...
build() {
    # shellcheck disable=SC2016
    inside sh -c 'cd /repo && umask $2 && export LC_ALL=$3 TZ=$4 DEB_BUILD_OPTIONS=$5 &&
        .ci/deb-build.sh "/build/$1/checkout-of-$1" $6 >/dev/null' sh "$@"
}

status=0
for arch in $ports; do
    if [ "$arch" = "$native" ]; then
        first="" second="-Pnocheck"
    else
        first="-a$arch -Pcross,nocheck" second=$first
    fi
    # Side by side, the second a few seconds after the first: much of a build runs on one core.
    step "$arch: first build (umask 022, C locale, UTC) $first"
    build "$arch-one" 022 C UTC "${first:+nocheck}" "$first" &
    one_build=$!
    sleep 2
    step "$arch: second build (umask 002, C.UTF-8, UTC-14) $second"
    two_status=0
    build "$arch-two" 002 C.UTF-8 Pacific/Kiritimati nocheck "$second" || two_status=$?
    wait $one_build
    [ $two_status -eq 0 ] || exit $two_status
    one=$root/build/$arch-one/checkout-of-$arch-one
    two=$root/build/$arch-two/checkout-of-$arch-two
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
        rm -rf "build-deb/$commit"
        mkdir -p "build-deb/$commit"
        cp "$one"/*.deb "build-deb/$commit/"
    fi
done
[ $status -ne 0 ] || echo "each port builds the same package twice, and lintian finds nothing"
echo "Debian package leg took $(elapsed "$start")"
exit $status
