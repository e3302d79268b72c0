# The exact lines that put duskctl-sleep's send step after the last unmount, each init's own,
# and the one test of where they stand. Sourced by place-send-line.sh, which places them, and by
# duskctl-sleep, which accepts a request only where they stand as placed. What is not exactly
# this is refused, not read: duskctl-sleep(8).
# The names are for the scripts that source it.
# shellcheck shell=sh disable=SC2034

send_program=@CMAKE_INSTALL_FULL_SBINDIR@/duskctl-sleep
unmount_command='/bin/umount -a -r'
send_command="$send_program send"
# BusyBox init (Buildroot's, poky's and BusyBox's own example inittab).
busybox_unmount="::shutdown:$unmount_command"
busybox_send="::shutdown:$send_command"
# sysvinit with Buildroot's inittab: runlevel 0 alone, so that a reboot never sends.
sysvinit_unmount="shd2:06:wait:$unmount_command"
sysvinit_send="dusk:0:wait:$send_command"
# sysvinit whose runlevel 0 runs rc (poky's): a start link in rc0.d right after umountfs.
rc0_entry='l0:0:wait:/etc/init.d/rc 0'
rc0_umountfs=/etc/rc0.d/S40umountfs
rc0_send=/etc/rc0.d/S41duskctl-sleep

# send_line_placed INITTAB UNMOUNT SEND [ID...]: true when SEND stands in INITTAB right after
# UNMOUNT, neither line's command is on any other line before a "#" (BusyBox init keeps one entry
# per command, at the last line that names it and with that line's action), no line ends in a
# backslash (BusyBox init joins it to the next, comments too), and each ID given (sysvinit)
# starts exactly one entry, as sysvinit drops an entry whose id was used before.
send_line_placed() {
	send_line_file=$1 send_line_unmount=$2 send_line_send=$3
	shift 3
	awk -v unmount="$send_line_unmount" -v send="$send_line_send" -v ids="$*" \
		-v unmount_command="$unmount_command" -v send_command="$send_command" '
		$0 == send && previous == unmount { placed = 1 }
		{ line = $0; sub(/#.*/, "", line) }
		index(line, unmount_command) { unmounts++ }
		index(line, send_command) { sends++ }
		/\\$/ { joined = 1 }
		{ previous = $0; entry = $0; sub(/^[ \t]+/, "", entry) }
		entry !~ /^#/ && index(entry, ":") { used[substr(entry, 1, index(entry, ":") - 1)]++ }
		END {
			count = split(ids, id, " ")
			for (i = 1; i <= count; i++) if (used[id[i]] != 1) exit 1
			exit !(placed && unmounts == 1 && sends == 1 && !joined)
		}' "$send_line_file"
}
