#!/bin/sh
# place-send-line.sh INITTAB SLEEP_PROGRAM: puts the line that sends a pending sleep request into
# INITTAB (an image's /etc/inittab, on the build host), right after the last entry that unmounts
# every file system or leaves it read-only: "::shutdown:SLEEP_PROGRAM send" for BusyBox init,
# "dusk:0:wait:SLEEP_PROGRAM send" for sysvinit (a power-off only, never a reboot). A line in
# its place already leaves the file as it is; one elsewhere is moved. An inittab with no entry
# to put it after fails, unchanged, as duskctl-sleep would refuse every request.
#
# The new inittab is written beside the old one and renamed over it, with the old one's mode:
# an image's inittab may be hard-linked into another package's tree, which must not change.
set -u
me=place-send-line.sh
if [ $# -ne 2 ]; then
	echo "usage: $me INITTAB SLEEP_PROGRAM" >&2
	exit 2
fi
inittab=$1
program=$2
# shellcheck source-path=SCRIPTDIR source=inittab-send.sh
. "$(dirname "$0")/inittab-send.sh"

if [ ! -f "$inittab" ] || [ ! -r "$inittab" ]; then
	echo "$me: cannot read $inittab" >&2
	exit 1
fi
kind=$(inittab_kind "$inittab")
placed=$(inittab_place "$inittab" "$kind" "$program")
case $? in
0) ;;
1)
	echo "$me: $inittab has no entry that unmounts every file system at a power-off;" \
		"$(inittab_advice "$kind" "$program")" >&2
	exit 1
	;;
*)
	echo "$me: cannot read $inittab" >&2
	exit 1
	;;
esac
[ "$placed" = "$(cat "$inittab")" ] && exit 0

mode=$(stat -c %a "$inittab") || exit 1
draft=$(mktemp "$inittab.XXXXXX") || exit 1
trap 'rm -f "$draft"' EXIT
trap 'exit 1' HUP INT TERM
if ! printf '%s\n' "$placed" >"$draft" || ! chmod "$mode" "$draft"; then
	echo "$me: cannot write $draft" >&2
	exit 1
fi
# Owned as before where this may change it (not under fakeroot's absence, say).
chown "$(stat -c %u:%g "$inittab")" "$draft" 2>/dev/null
mv -f "$draft" "$inittab" || exit 1
trap - EXIT
echo "$me: $inittab: $(inittab_send_entry "$kind" "$program")"
