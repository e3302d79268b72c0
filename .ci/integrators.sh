#!/usr/bin/env bash
# The integrators' legs, which .ci/run runs beside the rest at the lowest CPU and disk priority
# (it starts this script so): they spend long stretches building others' code, and the timed
# tests keep the machine. piuparts, which spends its time on the mirror and dpkg, runs beside
# uClibc-ng (for the uClibc-ng legs, which wait for it at its cache's lock), then Buildroot,
# then BitBake, which spend it on the CPU. Each is bounded in time; piuparts' output comes
# after the others'. Run from the top of the source tree, as root.
set -uo pipefail
. "$(dirname "$0")/leg.sh"
piuparts_log=$(mktemp)
trap 'rm -f "$piuparts_log"' EXIT
leg "the package under piuparts: install, purge, upgrade" timeout -k 60 1800 sh .ci/piuparts.sh \
    >"$piuparts_log" 2>&1 &
piuparts=$!
status=0
leg "uClibc-ng built as Buildroot builds it, for the uClibc-ng legs" \
    timeout -k 60 2400 tools/build-uclibc.sh || status=$?
leg "the Buildroot package built by Buildroot, BusyBox init and sysvinit" \
    timeout -k 60 3000 sh .ci/buildroot.sh || status=$?
[ $status -ne 0 ] || leg "the Yocto layer under poky's BitBake" timeout -k 60 2400 sh .ci/yocto.sh ||
    status=$?
wait $piuparts || status=$?
cat "$piuparts_log"
exit $status
