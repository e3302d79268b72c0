#!/bin/sh
# The inittab's send line over a table of inittabs, BusyBox init's and sysvinit's: the install's
# inittab step (component inittab) puts it right after the last entry that really unmounts every
# file system at a power-off, moves a misplaced one and fails, leaving the file alone, when there
# is no such entry; and duskctl-sleep, installed and run in a root of its own, accepts a request
# under an inittab exactly when the install step leaves that inittab as it is, and always
# accepts what the install step wrote.
# Usage: check_inittab_line.sh CMAKE BUILD-DIR
cmake=$1
build=$2
here=$(dirname "$0")
# shellcheck source-path=SCRIPTDIR source=sleep_root.sh
. "$here/sleep_root.sh"
sleep_root_begin "$cmake" "$build"
failed=0

send='::shutdown:/usr/sbin/duskctl-sleep send'
sysv_send='dusk:0:wait:/usr/sbin/duskctl-sleep send'
rck='::shutdown:/etc/init.d/rcK'
swapoff='::shutdown:/sbin/swapoff -a'
umount='::shutdown:/bin/umount -a -r'
tab=$(printf '\t')
# Buildroot's inittab for sysvinit, from its entries that stop the system.
sysv_head='id:3:initdefault:|si0::sysinit:/bin/mount -t proc proc /proc|rcS:12345:wait:/etc/init.d/rcS'
shd='shd0:06:wait:/etc/init.d/rcK|shd1:06:wait:/sbin/swapoff -a|shd2:06:wait:/bin/umount -a -r'
halt='hlt0:0:wait:/sbin/halt -dhp|reb0:6:wait:/sbin/reboot'

# lines TEXT FILE: TEXT's "|"-separated lines into FILE.
lines() {
	printf '%s\n' "$1" | tr '|' '\n' >"$2"
}

# verdict INITTAB: accepted or refused, by duskctl-sleep 60 under INITTAB (its message kept).
verdict() {
	sleep_root_run "$scratch/template" "$scratch/run" "$1" : 60
	status=$(cat "$scratch/run/result/status")
	called=$(cat "$scratch/run/result/called")
	if [ "$status" -eq 0 ] && { [ "$called" = "poweroff " ] || [ "$called" = "shutdown -h -P now" ]; }; then
		echo accepted
	else
		echo refused
	fi
	cp "$scratch/run/result/said" "$scratch/said"
}

# check NAME STATUS BEFORE AFTER: the install step, on the inittab BEFORE, exits STATUS and
# leaves AFTER; duskctl-sleep accepts BEFORE when it is AFTER, and accepts AFTER.
check() {
	mkdir -p "$scratch/dest/etc"
	lines "$3" "$scratch/dest/etc/inittab"
	cp "$scratch/dest/etc/inittab" "$scratch/before"
	lines "$4" "$scratch/expected"
	DESTDIR=$scratch/dest "$cmake" --install "$build" --component inittab >"$scratch/install" 2>&1
	status=$?
	if [ "$status" -ne "$2" ] || ! cmp -s "$scratch/dest/etc/inittab" "$scratch/expected"; then
		echo "InittabLine, $1: the install step exited $status where $2 was expected; the inittab:"
		cat "$scratch/dest/etc/inittab"
		echo "--- where this was expected:"
		cat "$scratch/expected"
		echo "--- the install said:"
		cat "$scratch/install"
		failed=1
	fi
	if cmp -s "$scratch/before" "$scratch/expected" && [ "$2" -eq 0 ]; then
		want=accepted
	else
		want=refused
	fi
	got=$(verdict "$scratch/before")
	if [ "$got" != "$want" ]; then
		echo "InittabLine, $1: duskctl-sleep $got a request under the inittab before the install" \
			"step, where it must be $want; it said:"
		cat "$scratch/said"
		failed=1
	fi
	if [ "$2" -eq 0 ] && [ "$want" = refused ]; then
		got=$(verdict "$scratch/expected")
		if [ "$got" != accepted ]; then
			echo "InittabLine, $1: duskctl-sleep $got a request under the inittab the install" \
				"step writes; it said:"
			cat "$scratch/said"
			failed=1
		fi
	fi
}

# BusyBox init.
check BuildrootDefault_LineAfterUmount 0 \
	"::sysinit:/etc/init.d/rcS|# Stuff to do before rebooting|$rck|$swapoff|$umount" \
	"::sysinit:/etc/init.d/rcS|# Stuff to do before rebooting|$rck|$swapoff|$umount|$send"
check LineRightAfterUmount_Unchanged 0 \
	"$rck|$umount|$send|::restart:/sbin/init" \
	"$rck|$umount|$send|::restart:/sbin/init"
check LineAfterUmountAndOtherActions_Unchanged 0 \
	"$rck|$umount|::restart:/sbin/init|$send|::shutdown:/bin/echo bye" \
	"$rck|$umount|::restart:/sbin/init|$send|::shutdown:/bin/echo bye"
check CommentedUmountBeforeRcK_LineAfterTheRealOne 0 \
	"#::shutdown:/bin/umount -a -r   (old)|$rck|$swapoff|$umount" \
	"#::shutdown:/bin/umount -a -r   (old)|$rck|$swapoff|$umount|$send"
check TwoUnmounts_LineAfterTheLast 0 \
	"$rck|$umount|::restart:/sbin/init|::shutdown:/bin/umount -a -r -f" \
	"$rck|$umount|::restart:/sbin/init|::shutdown:/bin/umount -a -r -f|$send"
check UmountWithoutReadOnly_FailsUnchanged 1 \
	"$rck|::shutdown:/bin/umount -a" \
	"$rck|::shutdown:/bin/umount -a"
check UmountWithoutReadOnlyAndLine_FailsUnchanged 1 \
	"$rck|::shutdown:/bin/umount -a|$send" \
	"$rck|::shutdown:/bin/umount -a|$send"
check UmountOfNfsBeforeRcK_LineAfterTheRealOne 0 \
	"::shutdown:/bin/umount -a -t nfs|$rck|$swapoff|$umount" \
	"::shutdown:/bin/umount -a -t nfs|$rck|$swapoff|$umount|$send"
check UmountOfNfsOnly_FailsUnchanged 1 \
	"$rck|::shutdown:/bin/umount -a -r -t nfs" \
	"$rck|::shutdown:/bin/umount -a -r -t nfs"
check EchoThatNamesUmount_FailsUnchanged 1 \
	"$rck|::shutdown:/bin/echo now umount -a -r" \
	"$rck|::shutdown:/bin/echo now umount -a -r"
check ShellCommandWithUmount_FailsUnchanged 1 \
	"$rck|::shutdown:/bin/umount -a -r; /bin/mount -o remount,rw /" \
	"$rck|::shutdown:/bin/umount -a -r; /bin/mount -o remount,rw /"
check RemountReadOnly_FailsUnchanged 1 \
	"$rck|::shutdown:/bin/mount -o remount,ro /" \
	"$rck|::shutdown:/bin/mount -o remount,ro /"
check CommentedUmountOnly_FailsUnchanged 1 \
	"$rck|#$umount" \
	"$rck|#$umount"
check ReadOnlyFirst_LineAfterIt 0 \
	"$rck|::shutdown:/bin/umount -r -a" \
	"$rck|::shutdown:/bin/umount -r -a|$send"
check FlagsTogether_LineAfterIt 0 \
	"$rck|::shutdown:umount -ar" \
	"$rck|::shutdown:umount -ar|$send"
check TabsBetweenWords_LineAfterIt 0 \
	"$rck|::shutdown:/bin/umount$tab-a$tab-r" \
	"$rck|::shutdown:/bin/umount$tab-a$tab-r|$send"
check IdField_LineAfterIt 0 \
	"$rck|null::shutdown:/bin/umount -a -r" \
	"$rck|null::shutdown:/bin/umount -a -r|$send"
check CommentAfterTheEntry_LineAfterIt 0 \
	"$rck|$umount # every one" \
	"$rck|$umount # every one|$send"
check LineBeforeRcK_Moved 0 \
	"$send|$rck|$swapoff|$umount" \
	"$rck|$swapoff|$umount|$send"
check LineBetweenRcKAndUmount_Moved 0 \
	"$rck|$send|$umount" \
	"$rck|$umount|$send"
check LineAfterAnotherShutdownEntry_Moved 0 \
	"$rck|$umount|::shutdown:/bin/echo bye|$send" \
	"$rck|$umount|$send|::shutdown:/bin/echo bye"
check RcKAfterUmount_LineAfterRcK 0 \
	"$umount|$rck" \
	"$umount|$rck|$send"
check LineTwice_OneLeft 0 \
	"$rck|$umount|$send|$send" \
	"$rck|$umount|$send"
check LineRunAtBoot_Moved 0 \
	"::sysinit:/usr/sbin/duskctl-sleep send|$rck|$umount" \
	"$rck|$umount|$send"

# sysvinit.
check SysvinitBuildroot_LineAfterShd2 0 \
	"$sysv_head|$shd|$halt" \
	"$sysv_head|$shd|$sysv_send|$halt"
# sysvinit hands "# all" to umount as arguments: no unmount it can count on.
check SysvinitCommentAfterUmount_FailsUnchanged 1 \
	"$sysv_head|$shd # all|$halt" \
	"$sysv_head|$shd # all|$halt"
check SysvinitLineInPlace_Unchanged 0 \
	"$sysv_head|$shd|$sysv_send|$halt" \
	"$sysv_head|$shd|$sysv_send|$halt"
check SysvinitLineAtReboot_Replaced 0 \
	"$sysv_head|$shd|dusk:06:wait:/usr/sbin/duskctl-sleep send|$halt" \
	"$sysv_head|$shd|$sysv_send|$halt"
check SysvinitLineAfterHalt_Moved 0 \
	"$sysv_head|$shd|$halt|$sysv_send" \
	"$sysv_head|$shd|$sysv_send|$halt"
check SysvinitBusyBoxLine_Replaced 0 \
	"$sysv_head|$shd|$send|$halt" \
	"$sysv_head|$shd|$sysv_send|$halt"
check SysvinitUmountAtRebootOnly_FailsUnchanged 1 \
	"$sysv_head|shd2:6:wait:/bin/umount -a -r|$halt" \
	"$sysv_head|shd2:6:wait:/bin/umount -a -r|$halt"
check SysvinitUmountNotWaitedFor_FailsUnchanged 1 \
	"$sysv_head|shd2:06:once:/bin/umount -a -r|$halt" \
	"$sysv_head|shd2:06:once:/bin/umount -a -r|$halt"
check SysvinitRcOnly_FailsUnchanged 1 \
	"id:2:initdefault:|l0:0:wait:/etc/init.d/rc 0|l6:6:wait:/etc/init.d/rc 6" \
	"id:2:initdefault:|l0:0:wait:/etc/init.d/rc 0|l6:6:wait:/etc/init.d/rc 6"

# No final newline: the line still goes on a line of its own.
printf '%s\n%s' "$rck" "$umount" >"$scratch/nonl"
check NoFinalNewline_LineOfItsOwn 0 "$(cat "$scratch/nonl")" "$rck|$umount|$send"
mkdir -p "$scratch/dest/etc"
cp "$scratch/nonl" "$scratch/dest/etc/inittab"
DESTDIR=$scratch/dest "$cmake" --install "$build" --component inittab >/dev/null 2>&1
lines "$rck|$umount|$send" "$scratch/expected"
if ! cmp -s "$scratch/dest/etc/inittab" "$scratch/expected"; then
	echo "InittabLine, NoFinalNewline_LineOfItsOwn: the inittab:"
	cat "$scratch/dest/etc/inittab"
	failed=1
fi

# The inittab is renamed over, not written through: a hard link to it keeps the old one; its
# mode stays.
lines "$rck|$umount" "$scratch/dest/etc/inittab"
chmod 0600 "$scratch/dest/etc/inittab"
ln -f "$scratch/dest/etc/inittab" "$scratch/linked"
DESTDIR=$scratch/dest "$cmake" --install "$build" --component inittab >/dev/null 2>&1
lines "$rck|$umount" "$scratch/expected"
if ! cmp -s "$scratch/linked" "$scratch/expected" ||
	[ "$(stat -c %a "$scratch/dest/etc/inittab")" != 600 ]; then
	echo "InittabLine, HardLinked_LinkKeepsTheOldOneModeKept: the link now holds:"
	cat "$scratch/linked"
	stat -c %a "$scratch/dest/etc/inittab"
	failed=1
fi

# The sysv component leaves the inittab alone.
lines "$rck|$umount" "$scratch/dest/etc/inittab"
DESTDIR=$scratch/dest "$cmake" --install "$build" --component sysv >/dev/null 2>&1
if ! cmp -s "$scratch/dest/etc/inittab" "$scratch/expected"; then
	echo "InittabLine, SysvComponent_InittabUntouched: the inittab:"
	cat "$scratch/dest/etc/inittab"
	failed=1
fi
exit $failed
