#!/bin/sh
# Usage: bench/sizes.sh [BUILD]   (default: build-armhf, the armhf preset's build)
# Prints the stripped size of every program the install of BUILD ships, against the goal of
# 12 KiB each for the board; exits 1 when a program is over it.
build=${1:-build-armhf}
goal=12288
strip=${STRIP:-arm-linux-gnueabihf-strip}
work=$(mktemp -d /tmp/sizes.XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/stage" >/dev/null || exit 1
status=0
printf '%-10s %8s %8s\n' program bytes goal
for program in "$work"/stage/sbin/*; do
    "$strip" -o "$work/stripped" "$program" || exit 1
    size=$(stat -c %s "$work/stripped")
    verdict=ok
    [ "$size" -le $goal ] || { verdict=OVER; status=1; }
    printf '%-10s %8d %8d %s\n' "$(basename "$program")" "$size" $goal $verdict
done
exit $status
