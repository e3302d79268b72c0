#!/bin/bash
# ftpnames against a real directory service (slapd and nslcd, 200,000 users and 2,000 groups,
# in a private namespace: testsupport/directory-service.sh) beside the floor for any program
# that walks the databases, `getent passwd >/dev/null; getent group >/dev/null`, on the same
# directory: wall-clock seconds of each (best of several runs, taken in turn), their ratio,
# ftpnames' own CPU time and its peak RSS, also on a directory a hundredth the size, to show
# that the RSS does not grow with it. Most of the time is nslcd's and slapd's, so a loaded
# machine moves the ratio both ways by more than ftpnames' own share.
# Goal: within 1.1 of the floor. Figures only.
#
# usage: bench/ftpnames_directory.sh [BUILD_DIR]   (default: build; as root, with slapd, nslcd,
# libnss-ldapd and GNU time installed: .ci/directory.sh installs them)
# BENCH_REPEAT changes the run count.
set -eu

source=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
repeat=${BENCH_REPEAT:-3}
service=$source/testsupport/directory-service.sh

cmake --build "$build" --target ftpnames -j2 >/dev/null
cmake --install "$build" --prefix "$build/stage" >/dev/null
ftpnames=$build/stage/sbin/ftpnames

work=$(mktemp -d "${TMPDIR:-/tmp}/ftpnames-directory.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Inside the namespace: the two commands in turn, REPEAT times each, so that a change in the
# machine's load falls on both; printed as "floor SECONDS", "ftpnames SECONDS CPU_SECONDS KIB".
cat > "$work/measure.sh" <<'MEASURE'
ftpnames=$1 repeat=$2 figures=$3
: > "$figures"
for _ in $(seq "$repeat"); do
    /usr/bin/time -f 'floor %e' -a -o "$figures" \
        sh -c 'getent passwd >/dev/null; getent group >/dev/null'
    /usr/bin/time -f 'ftpnames %e %U %S %M' -a -o "$figures" "$ftpnames"
done
cat "$figures"
MEASURE

measure() {  # USERS GROUPS
    "$service" load "$work/db" "$1" "$2"
    rm -rf "$work/scratch" && mkdir -p "$work/scratch/var/adm/ftp"
    "$service" run "$work/db" "$work/scratch" -- sh "$work/measure.sh" "$ftpnames" "$repeat" \
        "$work/scratch/figures" > "$work/figures"
    # The best of each; ftpnames' own CPU time and its largest peak RSS.
    awk -v users="$1" -v groups="$2" '
        $1 == "floor" && (floor == "" || $2 < floor) { floor = $2 }
        $1 == "ftpnames" && (took == "" || $2 < took) { took = $2 }
        $1 == "ftpnames" && (cpu == "" || $3 + $4 < cpu) { cpu = $3 + $4 }
        $1 == "ftpnames" && $5 > rss { rss = $5 }
        END {
            ratio = floor > 0 ? took / floor : 0
            printf "%7d users, %5d groups: floor %6.2f s, ftpnames %6.2f s (its own CPU %.2f s), " \
                "ratio %.3f, peak RSS %d KiB\n", users, groups, floor, took, cpu,
                ratio, rss
        }' "$work/figures"
}

measure 200000 2000
measure 2000 20
