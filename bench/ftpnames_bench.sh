#!/bin/bash
# CPU time of ftpnames over that of a bare walk of the same account databases (200,000 users,
# 50,000 groups), both net of process start: each less its own run against empty databases.
# Both run in the private namespace with fixtures bound over /etc; best of several runs each.
# Goal: at most 1.25.
#
# usage: bench/ftpnames_bench.sh [BUILD_DIR]    (default: build; needs root or user namespaces)
# BENCH_REPEAT, BENCH_USERS and BENCH_GROUPS change the run count and the database sizes.
set -eu

build=$(cd "${1:-build}" && pwd)
repeat=${BENCH_REPEAT:-10}
users=${BENCH_USERS:-200000}
groups=${BENCH_GROUPS:-50000}

cmake --build "$build" --target ftpnames enumerate sandbox-run cpu-time -j2 >/dev/null
cmake --install "$build" --prefix "$build/stage" >/dev/null
ftpnames=$build/stage/sbin/ftpnames
enumerate=$build/bench/enumerate
sandbox_run=$build/tools/sandbox-run
cpu_time=$build/tools/cpu-time

work=$(mktemp -d "${TMPDIR:-/tmp}/ftpnames-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/var/adm/ftp" "$work/full" "$work/empty"
awk -v n="$users" 'BEGIN { for (i = 0; i < n; i++)
    printf "user%d:x:%d:100:User %d:/home/user%d:/bin/sh\n", i, 1000 + i, i, i }' >"$work/full/passwd"
awk -v n="$groups" 'BEGIN { for (i = 0; i < n; i++)
    printf "group%d:x:%d:user%d\n", i, 1000 + i, i }' >"$work/full/group"
: >"$work/empty/passwd"
: >"$work/empty/group"
printf 'passwd: files\ngroup: files\n' >"$work/nsswitch.conf"

# Least user + system CPU seconds of the program over $repeat runs against databases $1,
# measured by cpu-time inside the namespace, so the namespace's own set-up is not counted.
best_cpu() {
    local databases=$1 program=$2
    : >"$work/times"
    for _ in $(seq "$repeat"); do
        "$sandbox_run" --var "$work/var" \
            --bind "$work/$databases/passwd:/etc/passwd" \
            --bind "$work/$databases/group:/etc/group" \
            --bind "$work/nsswitch.conf:/etc/nsswitch.conf" \
            -- "$cpu_time" "$work/times" "$program" >/dev/null 2>&1 || true
    done
    awk 'NR == 1 || $1 + $2 < best { best = $1 + $2 } END { printf "%.6f\n", best / 1e6 }' \
        "$work/times"
}

ftp_full=$(best_cpu full "$ftpnames")
ftp_empty=$(best_cpu empty "$ftpnames")
enum_full=$(best_cpu full "$enumerate")
enum_empty=$(best_cpu empty "$enumerate")

awk -v ff="$ftp_full" -v fe="$ftp_empty" -v ef="$enum_full" -v ee="$enum_empty" \
    -v u="$users" -v g="$groups" -v r="$repeat" 'BEGIN {
    printf "databases: %d users, %d groups; best of %d runs, CPU seconds (user + system)\n", u, g, r
    printf "ftpnames:  %.3f full, %.3f empty, %.3f net\n", ff, fe, ff - fe
    printf "enumerate: %.3f full, %.3f empty, %.3f net\n", ef, ee, ef - ee
    printf "ratio: %.2f (goal: at most 1.25)\n", (ff - fe) / (ef - ee)
}'
