#!/bin/sh
# place-send-line.sh INITTAB: puts the line that sends a pending sleep request into INITTAB (an
# image's /etc/inittab, on the build host) right after its stock unmount line, as Buildroot edits
# an inittab: one sed against a known line. "::shutdown:/bin/umount -a -r" (BusyBox init) gets
# "::shutdown:SBINDIR/duskctl-sleep send"; "shd2:06:wait:/bin/umount -a -r" (sysvinit) gets
# "dusk:0:wait:SBINDIR/duskctl-sleep send", for a power-off alone. The lines are those of
# send-line.sh beside it (the build's copy, with SBINDIR filled in). A line already in its place
# leaves the file as it is, byte for byte; an inittab it cannot go into as duskctl-sleep accepts
# it fails, unchanged, with the fix. sed -i renames a new file over the old one: an inittab
# hard-linked into another package's tree (Buildroot's per-package folders) keeps its old copy.
set -u
me=place-send-line.sh
if [ $# -ne 1 ]; then
	echo "usage: $me INITTAB" >&2
	exit 2
fi
inittab=$1
# shellcheck source-path=SCRIPTDIR source=send-line.sh
. "$(dirname "$0")/send-line.sh"

fail() {
	echo "$me: $inittab: $1; the file is unchanged" >&2
	exit 1
}

if [ ! -f "$inittab" ] || [ ! -r "$inittab" ]; then
	fail "cannot read it"
fi
if grep -qxF "$busybox_unmount" "$inittab"; then
	unmount=$busybox_unmount send=$busybox_send ids=
elif grep -qxF "$sysvinit_unmount" "$inittab"; then
	unmount=$sysvinit_unmount send=$sysvinit_send ids="dusk shd2"
else
	fail "no line \"$busybox_unmount\" (BusyBox init) or \"$sysvinit_unmount\" (sysvinit) to put the sleep request's line after: add the one of its init where every file system is to be unmounted, after rcK"
fi
# shellcheck disable=SC2086
send_line_placed "$inittab" "$unmount" "$send" $ids && exit 0

# Comments, which BusyBox init also starts within a line, aside.
[ "$(sed 's/#.*//' "$inittab" | grep -cF "$unmount_command")" -eq 1 ] ||
	fail "\"$unmount_command\" must stand once, on \"$unmount\" alone: BusyBox init keeps one entry per command"
line=$(sed 's/#.*//' "$inittab" | grep -F "$send_command" | head -n 1)
[ -z "$line" ] || fail "remove \"$line\": \"$send\" goes right after \"$unmount\" alone"
# What the one sed writes must be what duskctl-sleep accepts: tried on a copy first.
script="\\|^$unmount\$|a\\
$send"
# shellcheck disable=SC2086
sed "$script" "$inittab" | send_line_placed - "$unmount" "$send" $ids ||
	fail "a line ends in a backslash (BusyBox init joins it to the next), or an id of \"$unmount\" or \"$send\" starts another entry (sysvinit keeps the first)"
sed -i "$script" "$inittab" || exit 1
echo "$me: $inittab: $send"
