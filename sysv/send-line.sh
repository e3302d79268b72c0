# The exact lines that put duskctl-sleep's send step after the last unmount, each init's own,
# and the one test of where they stand. Sourced by place-send-line.sh, which places them, and by
# duskctl-sleep, which accepts a request only where they stand as placed. What is not exactly
# this is refused, not read: duskctl-sleep(8).
# The names are for the scripts that source it.
# shellcheck shell=sh disable=SC2034

send_program=@CMAKE_INSTALL_FULL_SBINDIR@/duskctl-sleep
# BusyBox init (Buildroot's, poky's and BusyBox's own example inittab).
busybox_unmount='::shutdown:/bin/umount -a -r'
busybox_send="::shutdown:$send_program send"
# sysvinit with Buildroot's inittab: runlevel 0 alone, so that a reboot never sends.
sysvinit_unmount='shd2:06:wait:/bin/umount -a -r'
sysvinit_send="dusk:0:wait:$send_program send"
# sysvinit whose runlevel 0 runs rc (poky's): a start link in rc0.d right after umountfs.
rc0_entry='l0:0:wait:/etc/init.d/rc 0'
rc0_umountfs=/etc/rc0.d/S40umountfs
rc0_send=/etc/rc0.d/S41duskctl-sleep

# send_line_placed INITTAB UNMOUNT SEND [ID...]: true when SEND stands once in INITTAB, right after
# UNMOUNT, and the line before UNMOUNT does not end in a backslash (BusyBox init joins such a line
# to the next, comments too); each ID given (sysvinit) starts exactly one entry, as sysvinit
# drops an entry whose id was used before.
send_line_placed() {
	send_line_file=$1 send_line_unmount=$2 send_line_send=$3
	shift 3
	awk -v unmount="$send_line_unmount" -v send="$send_line_send" -v ids="$*" '
		$0 == send { sends++; placed = one == unmount && two !~ /\\$/ }
		{ two = one; one = $0 }
		{ entry = $0; sub(/^[ \t]+/, "", entry) }
		entry !~ /^#/ && index(entry, ":") { used[substr(entry, 1, index(entry, ":") - 1)]++ }
		END {
			count = split(ids, id, " ")
			for (i = 1; i <= count; i++) if (used[id[i]] != 1) exit 1
			exit !(sends == 1 && placed)
		}' "$send_line_file"
}
