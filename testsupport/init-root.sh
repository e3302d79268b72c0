#!/bin/sh
# Roots in which the real BusyBox init or sysvinit boots as PID 1 of a private PID namespace, for
# the sleep tests. As root.
#
# init-root.sh roots OUT INITS-DIR INTEGRATORS CMAKE BUILD SBINDIR
#   The stock files and a template of each layout in OUT, from the newest folder in INITS-DIR;
#   exits 77 (skipped), or 1 under CI, when something is missing.
# init-root.sh stock INTEGRATORS STOCK
#   Takes the stock files the layouts start from out of the integrators' snapshots into STOCK:
#   BusyBox's example inittab, Buildroot's BusyBox and sysvinit inittabs, rcS and rcK, poky's
#   sysvinit inittab, rcS, rc, rcS defaults, umountfs, halt and reboot.
# init-root.sh template ROOT LAYOUT INITS STOCK CMAKE BUILD SBINDIR
#   Makes ROOT: Debian's busybox (its applets), and sysvinit-core for a sysvinit LAYOUT, from
#   INITS (tools/fetch-inits.sh); the install and its sysv component; the LAYOUT's stock inittab
#   with the send step placed as an image build places it; umount a recorder that appends its
#   call to /out/report, the controller's report (so the two stay in order); swapon and swapoff
#   doing nothing (swapoff -a would turn off the host's swap). LAYOUT: busybox-example,
#   buildroot-busybox, buildroot-sysvinit or poky-sysvinit.
# init-root.sh boot TEMPLATE SCRATCH
#   Run by avr-emu, in its mount namespace with the controller's line at /dev/ttyTS0: boots a
#   copy of TEMPLATE on a tmpfs of its own (so that its root is "/" in /proc/mounts), with
#   /dev/ttyTS0 there unless SCRATCH/no-line exists, SCRATCH/out at /out, the console into
#   SCRATCH/console, after the shell steps in SCRATCH/setup (run in the root). Writes its process id, whose
#   child is the init, to SCRATCH/pid. The root's start scripts make /run/up once booted.
set -eu

stock() {
	integrators=$1 stock=$2
	mkdir -p "$stock/buildroot" "$stock/busybox" "$stock/poky"
	tar -xJf "$integrators"/buildroot-2026.02.3.tar.xz -C "$stock/buildroot" --strip-components=1 \
		buildroot-2026.02.3/package/busybox/inittab buildroot-2026.02.3/package/sysvinit/inittab \
		buildroot-2026.02.3/package/initscripts/init.d/rcS \
		buildroot-2026.02.3/package/initscripts/init.d/rcK
	tar -xJf "$integrators"/busybox-1.36.1.tar.xz -C "$stock/busybox" --strip-components=1 \
		busybox-1.36.1/examples/inittab
	tar -xJf "$integrators"/poky-scarthgap-1d54d1c.tar.xz -C "$stock/poky" --strip-components=1 \
		poky-scarthgap/meta/recipes-core/sysvinit/sysvinit-inittab/inittab \
		poky-scarthgap/meta/recipes-core/sysvinit/sysvinit/rc \
		poky-scarthgap/meta/recipes-core/sysvinit/sysvinit/rcS \
		poky-scarthgap/meta/recipes-core/sysvinit/sysvinit/rcS-default \
		poky-scarthgap/meta/recipes-core/initscripts/initscripts-1.0/umountfs \
		poky-scarthgap/meta/recipes-core/initscripts/initscripts-1.0/halt \
		poky-scarthgap/meta/recipes-core/initscripts/initscripts-1.0/reboot
}

# copy_libraries ROOT INITS PROGRAM...: what the loader loads for each, at the same paths.
copy_libraries() {
	root=$1 inits=$2
	shift 2
	for program; do
		LD_LIBRARY_PATH=$inits/lib/x86_64-linux-gnu:$inits/usr/lib/x86_64-linux-gnu ldd "$program" |
			grep -o '/[^ ]*' | while read -r library; do
			target=${library#"$inits"}
			mkdir -p "$root${target%/*}"
			cp -L "$library" "$root$target"
		done
	done
}

template() {
	root=$1 layout=$2 inits=$3 stock=$4 cmake=$5 build=$6 sbindir=$7
	rm -rf "$root"
	mkdir -p "$root"
	cd "$root"
	mkdir -p bin sbin usr/bin usr/sbin etc/init.d proc dev run tmp var/lib root out
	ln -s ../run var/run
	cp "$inits/bin/busybox" bin/busybox
	bin/busybox --list-full | while read -r applet; do
		[ -e "$applet" ] || ln -s /bin/busybox "$applet"
	done
	programs="bin/busybox .$sbindir/duskctl .$sbindir/ftpnames .$sbindir/ftpnames-watch"
	case $layout in
	*sysvinit)
		# In place of busybox's links, which cp would write through.
		for program in "$inits"/sbin/*; do
			rm -f "sbin/${program##*/}"
		done
		cp -a "$inits/sbin/." sbin/
		programs="$programs sbin/init sbin/halt sbin/shutdown"
		;;
	esac
	DESTDIR=$root "$cmake" --install "$build" >/dev/null
	DESTDIR=$root "$cmake" --install "$build" --component sysv >/dev/null
	# shellcheck disable=SC2086
	copy_libraries "$root" "$inits" $programs
	rm -f bin/umount sbin/swapon sbin/swapoff
	# shellcheck disable=SC2016
	printf '#!/bin/sh\necho "umount $*" >>/out/report\n' >bin/umount
	printf '#!/bin/sh\nexit 0\n' >sbin/swapon
	cp sbin/swapon sbin/swapoff
	chmod 755 bin/umount sbin/swapon sbin/swapoff
	echo 'root:x:0:0:root:/root:/bin/sh' >etc/passwd
	echo 'root:x:0:' >etc/group
	echo board >etc/hostname
	# shellcheck disable=SC2016
	printf '#!/bin/sh\n[ "$1" = start ] && : >/run/up\nexit 0\n' >etc/init.d/S99up
	chmod 755 etc/init.d/S99up
	install -m 755 "$stock/buildroot/package/initscripts/init.d/rcS" etc/init.d/rcS
	install -m 755 "$stock/buildroot/package/initscripts/init.d/rcK" etc/init.d/rcK
	case $layout in
	busybox-example) cp "$stock/busybox/examples/inittab" etc/inittab ;;
	buildroot-busybox) cp "$stock/buildroot/package/busybox/inittab" etc/inittab ;;
	buildroot-sysvinit) cp "$stock/buildroot/package/sysvinit/inittab" etc/inittab ;;
	poky-sysvinit)
		# As poky's sysvinit and initscripts and the layer's recipe install them, the links
		# as update-rc.d makes them: rc S, then rc 5; rc 0 and rc 6 at a shutdown.
		poky=$stock/poky/meta/recipes-core
		cp "$poky/sysvinit/sysvinit-inittab/inittab" etc/inittab
		install -m 755 "$poky/sysvinit/sysvinit/rcS" etc/init.d/rcS
		install -m 755 "$poky/sysvinit/sysvinit/rc" etc/init.d/rc
		install -m 755 "$poky/initscripts/initscripts-1.0/umountfs" etc/init.d/umountfs
		for script in halt reboot; do
			sed 's:SED_HALTARGS:-d -f:g' "$poky/initscripts/initscripts-1.0/$script" \
				>etc/init.d/$script
			chmod 755 etc/init.d/$script
		done
		mkdir -p etc/default etc/rcS.d etc/rc0.d etc/rc5.d etc/rc6.d
		cp "$poky/sysvinit/sysvinit/rcS-default" etc/default/rcS
		rm etc/init.d/rcK etc/init.d/S99zduskctl
		mv etc/init.d/S40duskctl etc/init.d/duskctl
		mv etc/init.d/S41ftpnames etc/init.d/ftpnames
		mv etc/init.d/S99up etc/init.d/up
		ln -s ../init.d/duskctl etc/rcS.d/S40duskctl
		ln -s ../init.d/ftpnames etc/rc5.d/S41ftpnames
		ln -s ../init.d/up etc/rc5.d/S99up
		for level in 0 6; do
			ln -s ../init.d/duskctl etc/rc$level.d/K01duskctl
			ln -s ../init.d/ftpnames etc/rc$level.d/K59ftpnames
			ln -s ../init.d/umountfs etc/rc$level.d/S40umountfs
		done
		ln -s "$sbindir/duskctl-sleep" etc/rc0.d/S41duskctl-sleep
		ln -s ../init.d/halt etc/rc0.d/S90halt
		ln -s ../init.d/reboot etc/rc6.d/S90reboot
		;;
	*)
		echo "no layout $layout" >&2
		exit 1
		;;
	esac
	case $layout in
	poky-sysvinit) ;;
	*) DESTDIR=$root "$cmake" --install "$build" --component inittab >/dev/null ;;
	esac
}

roots() {
	out=$1 inits_dir=$2 integrators=$3 cmake=$4 build=$5 sbindir=$6
	missing=
	[ "$(id -u)" -eq 0 ] || missing=" root"
	# The newest: tools/fetch-inits.sh makes one for each set of versions.
	# shellcheck disable=SC2012
	inits=$(ls -dt "$inits_dir"/*/ 2>/dev/null | head -n 1)
	[ -n "$inits" ] || missing="$missing Debian's busybox and sysvinit-core (tools/fetch-inits.sh)"
	[ -f "$integrators/buildroot-2026.02.3.tar.xz" ] ||
		missing="$missing the integrators' snapshots in $integrators"
	for tool in unshare nsenter chroot; do
		command -v $tool >/dev/null || missing="$missing $tool"
	done
	if [ -n "$missing" ]; then
		echo "cannot make the roots, missing:$missing"
		[ -n "${CI:-}" ] && exit 1
		exit 77
	fi
	rm -rf "$out"
	stock "$integrators" "$out/stock"
	for layout in busybox-example buildroot-busybox buildroot-sysvinit poky-sysvinit; do
		(template "$out/$layout" "$layout" "${inits%/}" "$out/stock" "$cmake" "$build" "$sbindir")
	done
}

boot() {
	template=$1 scratch=$2
	root=$scratch/root
	mkdir -p "$root"
	mount -t tmpfs -o mode=0755 root "$root"
	cp -a "$template/." "$root/"
	mount -t tmpfs -o mode=0755 dev "$root/dev"
	for node in null zero urandom tty; do
		: >"$root/dev/$node"
		mount --bind "/dev/$node" "$root/dev/$node"
	done
	: >"$scratch/console"
	: >"$root/dev/console"
	mount --bind "$scratch/console" "$root/dev/console"
	if [ ! -e "$scratch/no-line" ]; then
		: >"$root/dev/ttyTS0"
		mount --bind /dev/ttyTS0 "$root/dev/ttyTS0"
	fi
	mount --bind "$scratch/out" "$root/out"
	if [ -f "$scratch/setup" ]; then
		# shellcheck source=/dev/null
		(cd "$root" && . "$scratch/setup")
	fi
	# Never written: BusyBox init's askfirst shells wait on it.
	rm -f "$scratch/stdin"
	mkfifo "$scratch/stdin"
	echo $$ >"$scratch/pid"
	exec unshare --pid --fork --kill-child --uts --ipc --mount-proc="$root/proc" \
		chroot "$root" /sbin/init <>"$scratch/stdin" >>"$scratch/console" 2>&1
}

command=$1
shift
"$command" "$@"
