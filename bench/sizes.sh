#!/bin/sh
# Usage: bench/sizes.sh [BUILD...]   (default: the build of every board preset that is there)
# Prints the stripped size of every program the install of each BUILD ships, against its goal,
# and exits 1 when a program is over it. The goal follows from the program itself:
#   linked against the system's libc: 12 KiB on 32-bit ARM, 16 KiB on arm64;
#   static with musl (no interpreter): 40 KiB on armhf. musl's printf brings its floating-point
#   formatting, which on armel needs the software floating-point routines and on arm64 the
#   128-bit long double ones, about 9 and 17 KiB; and opendir, which the removal of leftover
#   temporary files uses, brings musl's malloc, about 7 KiB. So the 40 KiB goal is not met
#   there: the limits below, 60 KiB on armel and 64 KiB on arm64, only guard against growth.
# Programs for other machines have no goal. Each build is stripped with its toolchain's strip.
if [ $# -eq 0 ]; then
    top=$(cd "$(dirname "$0")/.." && pwd)
    for preset in armhf armel arm64 armhf-static armel-static arm64-static; do
        [ -f "$top/build-$preset/CMakeCache.txt" ] && set -- "$@" "$top/build-$preset"
    done
    [ $# -gt 0 ] || { echo "sizes.sh: no board build here; build a preset first" >&2; exit 1; }
fi
work=$(mktemp -d /tmp/sizes.XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT

# goal PROGRAM: the goal in bytes, or nothing.
goal() {
    machine=$(readelf -h "$1" | sed -n 's/^ *Machine: *//p')
    flags=$(readelf -h "$1" | sed -n 's/^ *Flags: *//p')
    if readelf -lW "$1" | grep -q 'program interpreter'; then
        case $machine in
            AArch64) echo 16384 ;;
            ARM) echo 12288 ;;
        esac
    else
        case $machine:$flags in
            AArch64:*) echo 65536 ;;
            ARM:*soft-float*) echo 61440 ;;
            ARM:*) echo 40960 ;;
        esac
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
        limit=$(goal "$program")
        verdict=
        if [ -n "$limit" ]; then
            verdict=ok
            [ "$size" -le "$limit" ] || { verdict=OVER; status=1; }
        fi
        printf '%-20s %-10s %8d %8s %s\n' "$(basename "$build")" "$(basename "$program")" \
            "$size" "${limit:--}" "$verdict"
    done
done
exit $status
