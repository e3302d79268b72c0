#!/bin/sh
# Usage: bench/sizes.sh [BUILD...]   (default: the build of every board preset that is there)
# Prints the stripped size of every program the install of each BUILD ships, against its goal,
# and exits 1 when a program is over its limit. The goal follows from the program itself:
#   linked against the system's libc (glibc or uClibc-ng): 16 KiB on every port, hardened as
#   Debian's own programs;
#   static with musl or uClibc-ng (no interpreter): 40 KiB on every port.
# The limit is the goal, but for duskctl linked dynamically on arm64, 18,568 bytes: its code
# ends some 900 bytes past the point where its writable segment, whose read-only part must end
# on a page boundary, could begin in the page before, so its data and section headers spill
# into a fifth page. The limit there, 20 KiB, only guards against growth. Nor can a program
# static with uClibc-ng meet its goal: as Buildroot builds it, with the stack protector the
# project's flags need, its stack-smashing handler logs through syslog, which brings printf
# and the time zone code, 28 KB of an empty program's 42,540 bytes. The limit there, 68 KiB,
# only guards against growth.
# Programs for other machines have no goal. Each build is stripped with its toolchain's strip.
if [ $# -eq 0 ]; then
    top=$(cd "$(dirname "$0")/.." && pwd)
    for preset in armhf armel arm64 armhf-static armel-static arm64-static armhf-uclibc \
                  armhf-uclibc-static; do
        [ -f "$top/build-$preset/CMakeCache.txt" ] && set -- "$@" "$top/build-$preset"
    done
    [ $# -gt 0 ] || { echo "sizes.sh: no board build here; build a preset first" >&2; exit 1; }
fi
work=$(mktemp -d /tmp/sizes.XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT

# goal PROGRAM: the goal in bytes, or nothing; limit PROGRAM: the most it may be.
goal() {
    readelf -h "$1" | grep -Eq 'Machine: *(AArch64|ARM)$' || return 0
    if readelf -lW "$1" | grep -q 'program interpreter'; then echo 16384; else echo 40960; fi
}
limit() {
    if [ "$(basename "$1")" = duskctl ] && [ "$(goal "$1")" = 16384 ] &&
        readelf -h "$1" | grep -q 'Machine: *AArch64'; then
        echo 20480
    elif [ "$(goal "$1")" = 40960 ] && readelf -sW "$1" | grep -q ' __uClibc_main$'; then
        echo 69632
    else
        goal "$1"
    fi
}

status=0
printf '%-20s %-10s %8s %8s\n' build program bytes goal
for build in "$@"; do
    strip=$(sed -n 's/^CMAKE_STRIP:FILEPATH=//p' "$build/CMakeCache.txt")
    rm -rf "$work/stage"
    cmake --install "$build" --prefix "$work/stage" >/dev/null || exit 1
    for program in "$work"/stage/sbin/*; do
        "${strip:-strip}" -o "$work/stripped" "$program" || exit 1
        size=$(stat -c %s "$work/stripped")
        target=$(goal "$program")
        most=$(limit "$program")
        verdict=
        if [ -n "$target" ]; then
            verdict=ok
            [ "$size" -le "$target" ] || verdict="over the goal, under the limit $most"
            [ "$size" -le "$most" ] || { verdict=OVER; status=1; }
        fi
        printf '%-20s %-10s %8d %8s %s\n' "$(basename "$build")" "$(basename "$program")" \
            "$size" "${target:--}" "$verdict"
    done
done
exit $status
