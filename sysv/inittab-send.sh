# Where the line that sends a sleep request belongs in an inittab, read the way BusyBox init and
# sysvinit read it. Sourced by the installer (place-send-line.sh) and by duskctl-sleep, so that
# the line the one writes is the line the other accepts.
#
# It belongs right after the last entry that, at a power-off, unmounts every file system or
# leaves it read-only (umount -a -r), and after rcK: BusyBox init's ::shutdown: entries run in
# order at every halt, power-off and reboot; sysvinit's wait entries for runlevel 0 run in order
# at a power-off only, so there the line is "dusk:0:wait:...", never run at a reboot.
# shellcheck shell=sh

# inittab_kind FILE: prints busybox or sysvinit. Only sysvinit knows initdefault, only BusyBox
# init the shutdown action; failing both, sysvinit's entries name runlevels, which BusyBox
# ignores.
inittab_kind() {
	inittab_kind_=busybox inittab_levels_seen_=0
	while IFS= read -r inittab_line_ || [ -n "$inittab_line_" ]; do
		inittab_fields_ "$inittab_line_" || continue
		case $inittab_action_ in
		initdefault)
			echo sysvinit
			return 0
			;;
		shutdown) inittab_kind_=busybox-shutdown ;;
		esac
		[ -n "$inittab_levels_" ] && inittab_levels_seen_=1
	done <"$1"
	if [ "$inittab_kind_" = busybox ] && [ "$inittab_levels_seen_" -eq 1 ]; then
		echo sysvinit
	else
		echo busybox
	fi
}

# inittab_send_entry KIND PROGRAM: the send line for that init.
inittab_send_entry() {
	if [ "$1" = sysvinit ]; then
		echo "dusk:0:wait:$2 send"
	else
		echo "::shutdown:$2 send"
	fi
}

# inittab_place FILE KIND PROGRAM: prints FILE as it must be, with its one send line right
# after the last unmounting entry (and rcK). A send line that runs first after those is kept as
# it stands; any other is taken out and the line put in its place. Status 1 when FILE has no
# entry that unmounts everything at a power-off, 2 when it cannot be read.
inittab_place() {
	[ -r "$1" ] || return 2
	# First pass: the last unmounting (or rcK) entry, and whether the one send line follows it.
	inittab_n_=0 inittab_anchor_=0 inittab_unmounts_=0 inittab_sends_=0 inittab_good_=0
	inittab_next_=0
	while IFS= read -r inittab_line_ || [ -n "$inittab_line_" ]; do
		inittab_n_=$((inittab_n_ + 1))
		inittab_fields_ "$inittab_line_" || continue
		inittab_words_ "$inittab_process_"
		if inittab_is_send_ "$3"; then
			inittab_sends_=$((inittab_sends_ + 1))
			inittab_runs_at_power_off_ "$2" exactly &&
				[ "$inittab_anchor_" -gt 0 ] && [ "$inittab_next_" -eq 0 ] && inittab_good_=$inittab_n_
		fi
		inittab_runs_at_power_off_ "$2" || continue
		[ "$inittab_next_" -eq 0 ] && inittab_next_=$inittab_n_
		if inittab_is_unmount_all_; then
			inittab_unmounts_=1
		elif [ "${inittab_word1_##*/}" != rcK ]; then
			continue
		fi
		inittab_anchor_=$inittab_n_ inittab_next_=0 inittab_good_=0
	done <"$1"
	[ "$inittab_unmounts_" -eq 1 ] || return 1
	# Kept when the one send line is the first entry to run after the anchor.
	inittab_keep_=0
	[ "$inittab_sends_" -eq 1 ] && [ "$inittab_good_" -gt 0 ] && inittab_keep_=1
	inittab_n_=0
	while IFS= read -r inittab_line_ || [ -n "$inittab_line_" ]; do
		inittab_n_=$((inittab_n_ + 1))
		if [ "$inittab_keep_" -eq 0 ] && inittab_fields_ "$inittab_line_"; then
			inittab_words_ "$inittab_process_"
			inittab_is_send_ "$3" && continue
		fi
		printf '%s\n' "$inittab_line_"
		[ "$inittab_keep_" -eq 0 ] && [ "$inittab_n_" -eq "$inittab_anchor_" ] &&
			inittab_send_entry "$2" "$3"
	done <"$1"
	return 0
}

# inittab_advice KIND PROGRAM: what to do when there is no entry to put the line after.
inittab_advice() {
	if [ "$1" = sysvinit ]; then
		echo "add a runlevel 0 wait entry that runs umount -a -r after the one that runs" \
			"/etc/init.d/rcK and before the one that halts (as \"shd2:06:wait:/bin/umount -a -r\")," \
			"then the line \"$(inittab_send_entry "$1" "$2")\" right after it"
	else
		echo "add the entry \"::shutdown:/bin/umount -a -r\" after the one that runs" \
			"/etc/init.d/rcK, then the line \"$(inittab_send_entry "$1" "$2")\" right after it"
	fi
}

# inittab_fields_ LINE: sets inittab_levels_, inittab_action_ and inittab_process_; false for a
# comment, a blank line or one with fewer than four fields. BusyBox init ends an entry at "#";
# sysvinit passes a "#" after the first column on as an argument, so inittab_hash_ tells of one.
inittab_fields_() {
	case $1 in ?*\#*) inittab_hash_=1 ;; *) inittab_hash_=0 ;; esac
	set -- "${1%%#*}"
	case $1 in
	*:*:*:*) ;;
	*) return 1 ;;
	esac
	set -- "${1#*:}"
	inittab_levels_=${1%%:*}
	set -- "${1#*:}"
	inittab_action_=${1%%:*}
	inittab_process_=${1#*:}
}

# inittab_words_ PROCESS: sets inittab_word1_ to its first word, inittab_rest_ to the others
# and inittab_count_ to their number, split as both inits split a command with no shell
# characters; one with them is run by a shell and sets inittab_count_ to 0.
inittab_words_() {
	inittab_word1_='' inittab_rest_='' inittab_count_=0
	case $1 in
	*[\~\`\!\$^\&\*\(\)=\|\\{}\[\]\;\"\'\<\>?]*) return 0 ;;
	esac
	inittab_ifs_=$IFS
	IFS=' 	'
	set -f
	# shellcheck disable=SC2086
	set -- $1
	set +f
	IFS=$inittab_ifs_
	inittab_count_=$#
	[ $# -gt 0 ] || return 0
	inittab_word1_=$1
	shift
	inittab_rest_="$*"
}

# inittab_runs_at_power_off_ KIND [exactly]: true when the entry last split runs, waited for,
# at a power-off; with "exactly", at a power-off alone (sysvinit's runlevel 0 only).
inittab_runs_at_power_off_() {
	if [ "$1" = sysvinit ]; then
		# Not what it seems: sysvinit would hand the "#" and what follows to the command.
		[ "$inittab_action_" = wait ] && [ "$inittab_hash_" -eq 0 ] || return 1
		if [ -n "${2-}" ]; then
			[ "$inittab_levels_" = 0 ]
		else
			case $inittab_levels_ in *0*) return 0 ;; esac
			return 1
		fi
	else
		[ "$inittab_action_" = shutdown ]
	fi
}

# inittab_is_send_ PROGRAM: true when the entry last split runs "PROGRAM send".
inittab_is_send_() {
	[ "$inittab_count_" -eq 2 ] && [ "$inittab_word1_" = "$1" ] && [ "$inittab_rest_" = send ]
}

# inittab_is_unmount_all_: true when the entry last split runs umount with -a and -r and no
# other argument that narrows or changes it (-t, -O, a mount point, -l).
inittab_is_unmount_all_() {
	case $inittab_word1_ in
	umount | /*/umount) ;;
	*) return 1 ;;
	esac
	inittab_all_=0 inittab_ro_=0
	for inittab_arg_ in $inittab_rest_; do
		case $inittab_arg_ in
		--all) inittab_all_=1 ;;
		--read-only) inittab_ro_=1 ;;
		--* | -) return 1 ;;
		-*)
			inittab_flags_=${inittab_arg_#-}
			while [ -n "$inittab_flags_" ]; do
				case $inittab_flags_ in
				a*) inittab_all_=1 ;;
				r*) inittab_ro_=1 ;;
				[fnvd]*) ;;
				*) return 1 ;;
				esac
				inittab_flags_=${inittab_flags_#?}
			done
			;;
		*) return 1 ;;
		esac
	done
	[ "$inittab_all_" -eq 1 ] && [ "$inittab_ro_" -eq 1 ]
}
