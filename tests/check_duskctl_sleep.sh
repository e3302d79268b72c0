#!/bin/sh
# duskctl-sleep as installed, run in a root of its own (BusyBox's tools, stub poweroff, shutdown,
# halt and reboot) over a table of layouts: a request is recorded and the power-off asked for, the
# way each init wants, only when everything the send line runs and reads stays on the root file
# system, which "umount -a -r" leaves readable; else it is refused with nothing recorded.
# Usage: check_duskctl_sleep.sh CMAKE BUILD-DIR
# The SETUP steps expand in the run, where $root is the root.
# shellcheck disable=SC2016
cmake=$1
build=$2
here=$(dirname "$0")
# shellcheck source-path=SCRIPTDIR source=sleep_root.sh
. "$here/sleep_root.sh"
sleep_root_begin "$cmake" "$build"
failed=0

printf '%s\n' '::sysinit:/etc/init.d/rcS' '::shutdown:/etc/init.d/rcK' \
	'::shutdown:/sbin/swapoff -a' '::shutdown:/bin/umount -a -r' \
	'::shutdown:/usr/sbin/duskctl-sleep send' >"$scratch/busybox"
printf '%s\n' 'id:3:initdefault:' 'rcS:12345:wait:/etc/init.d/rcS' \
	'shd0:06:wait:/etc/init.d/rcK' 'shd1:06:wait:/sbin/swapoff -a' \
	'shd2:06:wait:/bin/umount -a -r' 'dusk:0:wait:/usr/sbin/duskctl-sleep send' \
	'hlt0:0:wait:/sbin/halt -dhp' 'reb0:6:wait:/sbin/reboot' >"$scratch/sysvinit"
libc=$(cd "$scratch/template" && find lib* usr/lib* -name 'libc.so.*' | head -n 1)
loader=$(cd "$scratch/template" && find lib* -name 'ld-linux*' | head -n 1)

# own_file_system PATH: PATH, with what it holds, on a tmpfs of its own (run as a SETUP).
own='own() { cp -a "$root/$1" "$root/$1.held" && mount -t tmpfs tmpfs "$root/$1" &&
	cp -a "$root/$1.held/." "$root/$1" && rm -rf "$root/$1.held"; }'
refused='; nothing was changed'
not_root='is not on the root file system, so the request could not be sent after unmounting'

# check NAME INITTAB SETUP ARGUMENT STATUS SAID CALLED REQUEST: duskctl-sleep ARGUMENT under
# INITTAB, after SETUP, exits STATUS, says SAID (a part of its message, or nothing), calls the
# stubs CALLED and leaves REQUEST in /var/lib/duskctl.
check() {
	sleep_root_run "$scratch/template" "$scratch/run" "$scratch/$2" "$own; $3" "$4"
	result=$scratch/run/result
	status=$(cat "$result/status")
	said=$(cat "$result/said")
	called=$(cat "$result/called")
	request=$(cat "$result/request")
	case $said in
	*"$6"*) said_ok=1 ;;
	*) said_ok=0 ;;
	esac
	[ -n "$6" ] || [ -z "$said" ] || said_ok=0
	if [ "$status" != "$5" ] || [ "$said_ok" -eq 0 ] || [ "$called" != "$7" ] ||
		[ "$request" != "$8" ]; then
		echo "DuskctlSleep, $1: exit status $status, said \"$said\", called \"$called\"," \
			"left \"$request\"; expected $5, \"$6\", \"$7\", \"$8\""
		failed=1
	fi
}

check BusyBoxInit_RecordedThenPoweroff busybox : 60 0 "" "poweroff " "sleep: 60"
check Sysvinit_RecordedThenShutdownToRunlevel0 sysvinit : 300 0 "" "shutdown -h -P now" \
	"sleep: 300"
check LargestNumber_Recorded busybox : 2147483647 0 "" "poweroff " "sleep: 2147483647"
for seconds in abc 0 010 '' 2147483648 -5; do
	check "BadNumber${seconds:-Empty}_Refused" busybox : "$seconds" 1 \
		"is not a number of seconds from 1 to 2147483647$refused" "" ""
done
check NoInittab_Refused busybox 'rm "$root/etc/inittab"' 60 1 "cannot read /etc/inittab" "" ""
check NoProcMounts_Refused busybox 'umount "$root/proc"' 60 1 \
	"cannot read /proc/mounts, so nothing tells what stays readable after unmounting$refused" "" ""
check UsrOnItsOwnFileSystem_Refused busybox 'own usr' 60 1 \
	"/usr/sbin/duskctl-sleep $not_root$refused" "" ""
check UsrBoundFromTheRootItself_Refused busybox \
	'mkdir "$root/usr.real" && cp -a "$root/usr/." "$root/usr.real" &&
	mount --bind "$root/usr.real" "$root/usr"' 60 1 "/usr/sbin/duskctl-sleep $not_root" "" ""
check SourcedFileOnItsOwnFileSystem_Refused busybox 'own usr/lib/duskctl' 60 1 \
	"/usr/lib/duskctl/sleep-seconds.sh $not_root" "" ""
check DuskctlLinkedToAnotherFileSystem_Refused busybox \
	'mkdir "$root/data" && mount -t tmpfs tmpfs "$root/data" &&
	mv "$root/usr/sbin/duskctl" "$root/data/duskctl" &&
	ln -s /data/duskctl "$root/usr/sbin/duskctl"' 60 1 "/usr/sbin/duskctl $not_root" "" ""
check DuskctlLinkedToAMountWithASpace_Refused busybox \
	'mkdir "$root/my data" && mount -t tmpfs tmpfs "$root/my data" &&
	mv "$root/usr/sbin/duskctl" "$root/my data/duskctl" &&
	ln -s "/my data/duskctl" "$root/usr/sbin/duskctl"' 60 1 "/usr/sbin/duskctl $not_root" "" ""
check LibcLinkedToAnotherFileSystem_Refused busybox \
	'mkdir "$root/hold" && mount -t tmpfs tmpfs "$root/hold" && mv "$root/'"$libc"'" "$root/hold" &&
	ln -s /hold/'"${libc##*/}"' "$root/'"$libc"'"' 60 1 \
	"/$libc, which /bin/sh needs, is not on the root file system" "" ""
check LoaderOnItsOwnFileSystem_Refused busybox "own ${loader%/*}" 60 1 \
	"/$loader, which /bin/sh needs, is not on the root file system" "" ""
check SecondLibcCopyOnAnotherFileSystem_Refused busybox \
	'mkdir -p "$root/usr/local/lib" && own usr/local/lib && cp "$root/'"$libc"'" "$root/usr/local/lib"' \
	60 1 "/usr/local/lib/${libc##*/}, which /bin/sh needs" "" ""
check RequestFolderOnItsOwnFileSystem_Refused busybox 'own var/lib/duskctl' 60 1 \
	"/var/lib/duskctl is not on the root file system, so the request could not be read after unmounting$refused" \
	"" ""
check ShutdownUnderWay_Refused busybox ': >"$root/run/duskctl-sleep.shutting-down"' 60 1 \
	"a shutdown is under way$refused" "" ""
check PoweroffFails_Withdrawn busybox 'echo 1 >"$root/out/status"' 60 1 \
	"poweroff failed; the request is withdrawn" "poweroff " ""
check SysvinitShutdownFails_Withdrawn sysvinit 'echo 1 >"$root/out/status"' 60 1 \
	"shutdown failed; the request is withdrawn" "shutdown -h -P now" ""
# The shell that runs it tells of the signal.
check SysvinitSessionEndedByRunlevel0_RequestKept sysvinit ': >"$root/out/end-session"' 60 143 \
	Terminated \
	"shutdown -h -P now" "sleep: 60"
check BusyBoxInitEndedByASignal_Withdrawn busybox ': >"$root/out/end-session"' 60 1 "" "poweroff " ""
check SendWithNoRequest_Nothing busybox : send 0 "" "" ""
check SendWithBadRequest_Nothing busybox 'echo 010 >"$root/var/lib/duskctl/sleep"' send 0 "" "" \
	"sleep: 010"
exit $failed
