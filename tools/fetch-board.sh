#!/bin/sh
# Fetches what the emulated board boots from Debian's archive: the newest armmp kernel and
# busybox-static, both armhf, unpacked with dpkg-deb -x into DIR/kernel and DIR/busybox. A
# folder that holds those versions already is left as it is.
# Usage: tools/fetch-board.sh [DIR]   (default: $DUSK_BOARD_DIR, else ~/.cache/dusk-board)
# Needs dpkg to know armhf and a current package list:
#   dpkg --add-architecture armhf && apt-get update
set -eu
dir=${1:-${DUSK_BOARD_DIR:-$HOME/.cache/dusk-board}}

# Package and version pairs, one a line, of the armhf packages named.
versions() {
    apt-cache show --no-all-versions "$@" 2>/dev/null |
        awk '/^Package: /{package=$2} /^Version: /{print package, $2}'
}

# The kernel with the highest version among linux-image-<abi>-armmp, leaving out the realtime
# kernels and the meta packages (linux-image-6.12-armmp) that only depend on one.
kernel='' kernel_version=''
packages=$(apt-cache search --names-only '^linux-image-[0-9]+\.[0-9]+\.[0-9].*-armmp$' |
           cut -d' ' -f1 | grep -v -- '-rt-armmp$' | sed 's/$/:armhf/')
busybox_version=''
# shellcheck disable=SC2086
while read -r package candidate; do
    case $package in
        busybox-static) busybox_version=$candidate ;;
        *) if [ -z "$kernel" ] || dpkg --compare-versions "$candidate" gt "$kernel_version"; then
               kernel=$package kernel_version=$candidate
           fi ;;
    esac
done <<VERSIONS
$(versions $packages busybox-static:armhf)
VERSIONS
if [ -z "$kernel" ] || [ -z "$busybox_version" ]; then
    echo "fetch-board.sh: no armhf armmp kernel or busybox-static in the package lists" \
         "(dpkg --add-architecture armhf && apt-get update)" >&2
    exit 1
fi
wanted="$kernel $kernel_version
busybox-static $busybox_version"
if [ -f "$dir/versions" ] && [ "$(cat "$dir/versions")" = "$wanted" ]; then
    echo "fetch-board.sh: $dir holds $kernel $kernel_version and busybox-static $busybox_version"
    exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# As root apt would hand the download to its own user, who cannot write into our folder.
sandbox=''
[ "$(id -u)" -ne 0 ] || sandbox='-o APT::Sandbox::User=root'
# A stalled mirror is retried, and the whole download given up after ten minutes.
# shellcheck disable=SC2086
(cd "$work" && timeout 600 apt-get -qq $sandbox -o Acquire::Retries=3 \
    -o Acquire::http::Timeout=30 -o Acquire::https::Timeout=30 \
    download "$kernel:armhf" busybox-static:armhf)
mkdir -p "$dir"
rm -rf "$dir/kernel" "$dir/busybox" "$dir/versions"
dpkg-deb -x "$work/$kernel"_*.deb "$dir/kernel"
dpkg-deb -x "$work"/busybox-static_*.deb "$dir/busybox"
printf '%s\n' "$wanted" > "$dir/versions"
echo "fetch-board.sh: $kernel $kernel_version and busybox-static $busybox_version in $dir"
