# Sourced by the tests of duskctl-sleep: a scratch root file system with BusyBox's tools, the
# install (programs and the sysv component) and stub poweroff, shutdown, halt and reboot that
# only record their call, and a run of duskctl-sleep in it, chrooted in a private mount
# namespace, with the root on a tmpfs of its own, so that "on the root file system" means what it
# means on a board.
# shellcheck shell=sh

# sleep_root_requirements: exits 77 (skipped) unless this can run: root, unshare, chroot, busybox.
sleep_root_requirements() {
	if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null || ! command -v chroot >/dev/null ||
		! command -v busybox >/dev/null || ! unshare -m true 2>/dev/null; then
		echo "skipped: needs root, unshare, chroot and busybox"
		exit 77
	fi
}

# sleep_root_begin CMAKE BUILD: skips unless this can run, then makes $scratch (removed at exit)
# with the template root in $scratch/template, or exits 1.
sleep_root_begin() {
	sleep_root_requirements
	scratch=$(mktemp -d) || exit 1
	# shellcheck disable=SC2064
	trap "rm -rf '$scratch'" EXIT
	sleep_root_template "$scratch/template" "$1" "$2" || {
		echo "cannot make the root to run duskctl-sleep in"
		exit 1
	}
}

# sleep_root_template DIR CMAKE BUILD: the root every run starts from, in DIR. A stub ends its
# caller with SIGTERM, as an init ending the caller's session, when /out/end-session exists.
sleep_root_template() {
	sleep_root=$1
	rm -rf "$sleep_root"
	mkdir -p "$sleep_root" || return 1
	(
		cd "$sleep_root" || exit 1
		mkdir -p bin sbin usr/bin usr/sbin etc proc dev run tmp var/lib out
		ln -s ../run var/run
		cp "$(command -v busybox)" bin/busybox
		busybox --list-full | while read -r applet; do
			[ -e "$applet" ] || ln -s /bin/busybox "$applet"
		done
	) || return 1
	DESTDIR=$sleep_root "$2" --install "$3" >/dev/null || return 1
	DESTDIR=$sleep_root "$2" --install "$3" --component sysv >/dev/null || return 1
	# What the loader loads for busybox and duskctl, where it looks for it (a static build: none).
	for sleep_program in "$(command -v busybox)" "$sleep_root"/usr/sbin/duskctl; do
		ldd "$sleep_program" 2>/dev/null | grep -o '/[^ ]*' | while read -r library; do
			mkdir -p "$sleep_root${library%/*}"
			cp -L "$library" "$sleep_root$library"
		done
	done
	for sleep_stub in poweroff shutdown halt reboot; do
		rm -f "$sleep_root/sbin/$sleep_stub"
		# shellcheck disable=SC2016
		printf '#!/bin/sh\necho "%s $*" >>/out/called\n%s\nexit "$(cat /out/status 2>/dev/null || echo 0)"\n' \
			"$sleep_stub" '[ -e /out/end-session ] && kill -TERM "$PPID"' >"$sleep_root/sbin/$sleep_stub"
		chmod 755 "$sleep_root/sbin/$sleep_stub"
	done
}

# sleep_root_run TEMPLATE SCRATCH INITTAB SETUP ARGUMENT...: runs duskctl-sleep ARGUMENT... in a
# fresh root from TEMPLATE with INITTAB as its /etc/inittab, after the shell steps SETUP (run
# with the root at $root, outside it). Leaves in SCRATCH: status, said (its standard error),
# called (the stubs called) and request (what /var/lib/duskctl holds).
sleep_root_run() {
	rm -rf "$2/root" "$2/result"
	mkdir -p "$2/root" "$2/result"
	unshare -m --propagation private sh -s "$@" <<-'EOF'
		template=$1 scratch=$2 inittab=$3 setup=$4
		shift 4
		root=$scratch/root
		mount -t tmpfs -o mode=0755 tmpfs "$root" || exit 1
		cp -a "$template/." "$root" || exit 1
		cp "$inittab" "$root/etc/inittab" || exit 1
		mount -t proc proc "$root/proc" || exit 1
		mount --bind /dev "$root/dev" || exit 1
		eval "$setup" || exit 1
		env -i PATH=/sbin:/usr/sbin:/bin:/usr/bin chroot "$root" /usr/sbin/duskctl-sleep "$@" \
			>/dev/null 2>"$scratch/result/said"
		echo $? >"$scratch/result/status"
		cat "$root/out/called" >"$scratch/result/called" 2>/dev/null
		(cd "$root/var/lib/duskctl" && for f in *; do [ -e "$f" ] && echo "$f: $(cat "$f")"; done) \
			>"$scratch/result/request"
	EOF
}
