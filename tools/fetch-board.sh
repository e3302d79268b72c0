#!/bin/sh
# Fetches what the emulated board boots from Debian's archive: the newest armmp kernel and
# busybox-static, both armhf, unpacked with dpkg-deb -x into DIR/kernel and DIR/busybox. A
# folder that holds those versions already is left as it is. Then builds sysvinit into
# DIR/sysvinit as Buildroot builds and installs it, from the integrators' source snapshot.
# Usage: tools/fetch-board.sh [DIR]   (default: $DUSK_BOARD_DIR, else ~/.cache/dusk-board)
# Needs dpkg to know armhf and a current package list:
#   dpkg --add-architecture armhf && apt-get update
# and, for sysvinit, arm-linux-gnueabihf-gcc and the snapshot sysvinit-3.14.tar.xz in
# $DUSK_INTEGRATORS_DIR (default: ../shared/integrators beside the checkout).
set -eu
dir=${1:-${DUSK_BOARD_DIR:-$HOME/.cache/dusk-board}}
integrators=${DUSK_INTEGRATORS_DIR:-$(cd "$(dirname "$0")/.." && pwd)/../shared/integrators}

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

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# sysvinit 3.14 as Buildroot 2026.02 builds it for a BR2_INIT_SYSV image: init, halt, shutdown
# and killall5 in /sbin, reboot and poweroff linked to halt, pidof to killall5; no SELinux. The
# snapshot must be the one whose hash is known; its own record lets the kernel's be kept apart.
sysvinit_source=$integrators/sysvinit-3.14.tar.xz
sysvinit_sha256=de621b61c985b944f10f1b141ff87469ffc989673e070ca288643142d0c0f359
build_sysvinit() {
    if [ "$(cat "$dir/sysvinit/built" 2>/dev/null)" = "sysvinit 3.14 $sysvinit_sha256" ]; then
        echo "fetch-board.sh: $dir holds sysvinit 3.14"
        return
    fi
    if [ ! -f "$sysvinit_source" ]; then
        echo "fetch-board.sh: no $sysvinit_source (set DUSK_INTEGRATORS_DIR)" >&2
        exit 1
    fi
    echo "$sysvinit_sha256  $sysvinit_source" | sha256sum -c --quiet - ||
        { echo "fetch-board.sh: $sysvinit_source is not the known sysvinit 3.14" >&2; exit 1; }
    tar -xJf "$sysvinit_source" -C "$work"
    # 32-bit file offsets would fail on large files, as Buildroot's target flags avoid too.
    make -C "$work/sysvinit-3.14/src" CC=arm-linux-gnueabihf-gcc VERSION=3.14 \
        CFLAGS="-O2 -D_LARGEFILE_SOURCE -D_LARGEFILE64_SOURCE -D_FILE_OFFSET_BITS=64" \
        init halt shutdown killall5 >"$work/sysvinit.log" 2>&1 ||
        { cat "$work/sysvinit.log" >&2; echo "fetch-board.sh: cannot build sysvinit" >&2; exit 1; }
    rm -rf "$dir/sysvinit"
    mkdir -p "$dir/sysvinit/sbin"
    for program in halt init shutdown killall5; do
        install -m 0755 "$work/sysvinit-3.14/src/$program" "$dir/sysvinit/sbin/$program"
    done
    ln -s /sbin/halt "$dir/sysvinit/sbin/reboot"
    ln -s /sbin/halt "$dir/sysvinit/sbin/poweroff"
    ln -s killall5 "$dir/sysvinit/sbin/pidof"
    echo "sysvinit 3.14 $sysvinit_sha256" >"$dir/sysvinit/built"
    echo "fetch-board.sh: sysvinit 3.14 in $dir/sysvinit"
}

if [ -f "$dir/versions" ] && [ "$(cat "$dir/versions")" = "$wanted" ]; then
    echo "fetch-board.sh: $dir holds $kernel $kernel_version and busybox-static $busybox_version"
    build_sysvinit
    exit 0
fi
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
build_sysvinit
