#!/bin/sh
# Usage: check_units.sh STAGE PREFIX
# Fails unless systemd-analyze verify accepts, without a word, every unit that the install put
# under STAGE/lib/systemd/system, and systemd-analyze security rates the exposure of every
# service at 2.0 or lower (it prints each figure). The units name paths under PREFIX, where the
# package puts the programs; here those paths are taken to STAGE, so that the staged programs
# are what ExecStart= finds and the staged manual pages what Documentation= finds.
# Exits 77 (skipped) when systemd-analyze or man is missing outside CI.
stage=$1
prefix=$2
. "$(dirname "$0")/require_tools.sh"
require_tools systemd-analyze man
units=$(cd "$stage/lib/systemd/system" 2>/dev/null && find . -maxdepth 1 -type f | sed 's|^\./||' | sort)
[ -n "$units" ] || { echo "no units installed in $stage/lib/systemd/system" >&2; exit 1; }
# A link in a .wants folder must name a unit installed beside it.
for link in "$stage"/lib/systemd/system/*.wants/*; do
    [ -L "$link" ] || continue
    [ -f "$link" ] && [ "$(readlink "$link")" = "../${link##*/}" ] || {
        echo "$link does not lead to ../${link##*/}" >&2
        exit 1
    }
done

work=$(mktemp -d /tmp/unitverify.XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT
files=
for unit in $units; do
    sed "s|=$prefix/|=$stage/|g" "$stage/lib/systemd/system/$unit" > "$work/$unit"
    files="$files $work/$unit"
done
out=$(MANPATH="$stage/share/man" systemd-analyze verify $files 2>&1)
rc=$?
if [ $rc -ne 0 ] || [ -n "$out" ]; then
    echo "systemd-analyze verify (exit status $rc):" >&2
    echo "$out" >&2
    exit 1
fi
echo "verified: $(echo $units)"

status=0
for unit in $units; do
    case $unit in *.service) ;; *) continue ;; esac
    # The threshold is on the scale of 0 to 100 that the figures 0.0 to 10.0 are printed from.
    out=$(systemd-analyze security --offline=true --threshold=20 "$work/$unit" 2>&1) || {
        echo "$out" >&2
        echo "$unit: exposure above 2.0" >&2
        status=1
    }
    echo "$out" | grep 'Overall exposure level'
done
exit $status
