#!/bin/sh
# CPU time (user + system) that the installed duskctl spends on one run while its controller
# never answers, hangs up before the reply, or streams a reply that never ends. Each of these
# waits out the one-second reply deadline; the goal is at most 10 ms a run, where a receiver
# that spins on the line would spend the whole second. The emulator's own time is not counted.
# Usage: bench/duskctl_cpu.sh [build-dir]   (RUNS sets the runs per case, default 5)
#        bench/duskctl_cpu.sh --limit MS build-dir
# With --limit it builds nothing but measures the programs built and installed in build-dir
# (its stage/) and fails when waiting costs a run more than MS over the baseline (a sanitizer
# build's start alone takes tens of ms): CTest runs it so, with a bound that only a receiver
# that spins breaks. It is skipped (77) where no private mount
# namespace can be made, unless CI is set.
set -eu
limit=
if [ "${1:-}" = --limit ]; then
    limit=$2
    shift 2
fi
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${RUNS:-5}

if [ -z "$limit" ]; then
    cmake -S . -B "$build" >/dev/null
    cmake --build "$build" -j2 --target duskctl avr-emu cpu-time >/dev/null
    cmake --install "$build" --prefix "$build/stage" >/dev/null
elif ! problem=$("$build/tools/sandbox-run" -- true 2>&1); then
    echo "no private mount namespace here: $problem" >&2
    [ -n "${CI:-}" ] && exit 1
    exit 77
fi
duskctl=$(cd "$build/stage/sbin" && pwd)/duskctl
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# measure NAME avr-emu-options...: the mean and the largest of RUNS runs, the mean over the
# baseline, which is what the waiting itself costs, and how often duskctl went to sleep.
# With --limit, a case whose waiting passes the limit fails the script at the end.
baseline=
over=
measure() {
    name=$1
    shift
    : >"$scratch/times"
    i=0
    while [ "$i" -lt "$runs" ]; do
        rm -rf "$scratch/var" && mkdir -p "$scratch/var/lib"
        "$build/tools/avr-emu" "$@" --var "$scratch/var" --log /dev/null -- \
            "$build/tools/cpu-time" "$scratch/times" "$duskctl" >/dev/null 2>&1 || true
        i=$((i + 1))
    done
    mean=$(awk -v name="$name" -v baseline="$baseline" '
        { ms = ($1 + $2) / 1000; sum += ms; if (ms > max) max = ms; sleeps += $3 }
        END {
            if (NR == 0) { printf "%-32s no run measured\n", name > "/dev/stderr"; exit 1 }
            printf "%-32s mean %6.2f ms   max %6.2f ms", name, sum / NR, max > "/dev/stderr"
            if (baseline != "") printf "   waiting %+6.2f ms", sum / NR - baseline > "/dev/stderr"
            else printf "                    " > "/dev/stderr"
            printf "   %5.1f sleeps\n", sleeps / NR > "/dev/stderr"
            printf "%.3f\n", sum / NR
        }' "$scratch/times")
    if [ -n "$limit" ] && [ -n "$baseline" ] &&
        awk -v mean="$mean" -v baseline="$baseline" -v limit="$limit" \
            'BEGIN { exit !(mean - baseline > limit) }'; then
        over="$over$name, "
    fi
}

echo "duskctl CPU time per run (user + system), $runs runs each"
measure "answering controller (baseline)" --status 258
baseline=$mean
measure "silent controller" --silent
measure "hang-up before the reply" --hangup-at 1
measure "endless stream, 1 byte a ms" --reply "7F 01*1500" --pace 1
echo "goal: at most 10 ms a run; a receiver that spins on the line spends about 1000 ms"
if [ -n "$over" ]; then
    echo "waiting took more than $limit ms a run, as in a receiver that spins: ${over%, }" >&2
    exit 1
fi
