#!/bin/sh
# The Buildroot leg of CI: the package built by the real Buildroot from ../shared/integrators
# (or DUSK_INTEGRATORS), offline, in a BusyBox-init and in a sysvinit configuration built side
# by side: `make duskctl`, then `make`, then `make` once more, each time checking output/target:
# the files and their modes, the inittab line once and right after the unmount, nothing that
# belongs to systemd or Debian, programs that need libc alone. Unpacked sources, the toolchain
# copy and both output folders are kept in DUSK_BUILDROOT_CACHE (default ~/.cache/dusk-buildroot),
# keyed by the snapshots' hashes, so that a second run rebuilds only the package. Run from the
# top of the source tree.
set -eu
. "$(dirname "$0")/leg.sh"
top=$(pwd)
snapshots=${DUSK_INTEGRATORS:-$top/../shared/integrators}
cache=${DUSK_BUILDROOT_CACHE:-${HOME:-/root}/.cache/dusk-buildroot}
release=2026.02.3
buildroot=buildroot-$release

step "install"
# automake and libtool: pkgconf's generated configure links their auxiliary scripts.
apt_install make gcc g++ g++-arm-linux-gnueabihf cmake rsync file bc cpio unzip wget patch \
    python3 perl xz-utils automake libtool
[ -d "$snapshots" ] || { echo "no integrators' snapshots in $snapshots" >&2; exit 1; }

# One folder per set of snapshots and per way of setting them up (the revision below).
key=$( (echo setup-1; cd "$snapshots" && sha256sum $buildroot.tar.xz busybox-*.tar.xz \
    pkgconf-*.tar.xz patchelf-*.tar.xz sysvinit-*.tar.xz libxcrypt-*.tar.xz) |
    sha256sum | cut -c1-16)
base=$cache/$key
mkdir -p "$cache"

# Unpacks the snapshots and sets up the toolchain once; a half-made folder is never used.
setup() {
    [ -f "$base/ready" ] && return 0
    rm -rf "$base.new"
    mkdir -p "$base.new/src"
    for tarball in "$snapshots"/*.tar.xz; do
        case $tarball in */poky-*) continue ;; esac
        tar -C "$base.new/src" -xJf "$tarball"
    done
    # Debian's cross compiler, copied with a sysroot of its own: Buildroot refuses a compiler
    # configured for the host's root. Its C++ headers stay where the copy looks for them.
    tc=$base/toolchain
    new=$base.new/toolchain
    triple=arm-linux-gnueabihf
    mkdir -p "$new/bin" "$new/lib/gcc-cross/$triple" "$new/$triple/usr"
    cp -a "/usr/lib/gcc-cross/$triple/12" "$new/lib/gcc-cross/$triple/"
    cp -a "/usr/$triple/lib" "$new/$triple/lib"
    cp -a "/usr/$triple/include" "$new/$triple/usr/include"
    ln -s usr/include "$new/$triple/include"
    mkdir "$new/$triple/bin"
    # libc.so names its pieces by the host's paths: by their names alone, the linker finds them
    # where it found libc.so, in the copy or in Buildroot's staging copy of it.
    sed -i '/^GROUP/s|/[^ ()]*/||g' "$new/$triple/lib/libc.so"
    for tool in /usr/bin/"$triple"-*; do
        name=${tool##*/}
        case $name in
            *-gcc-12 | *-g++-12 | *-cpp-12) cp "$tool" "$new/bin/$name.real" ;;
            # BusyBox archives with these (with link-time optimisation in mind).
            *-gcc-ar-12 | *-gcc-nm-12 | *-gcc-ranlib-12) ln -s "$tool" "$new/bin/${name%-12}" ;;
            *gcc* | *g++* | *cpp* | *lto-dump*) ;;
            *) ln -s "$tool" "$new/bin/$name"
               ln -sf "$tool" "$new/$triple/bin/${name#"$triple"-}" ;;
        esac
    done
    # The compiler names Buildroot calls: the copy with its sysroot, which `-v` shows too.
    for name in gcc g++ cpp; do
        cat >"$new/bin/$triple-$name" <<EOF
#!/bin/sh
real=$tc/bin/$triple-$name-12.real
if [ "\$#" -eq 1 ] && [ "\$1" = -v ]; then
    "\$real" -v 2>&1 | sed 's| --with-sysroot=/ | --with-sysroot=$tc/$triple |' >&2
    exit 0
fi
exec "\$real" --sysroot=$tc/$triple "\$@"
EOF
        chmod 0755 "$new/bin/$triple-$name"
    done
    # Debian 12's tar is 1.34; Buildroot would build its own for 1.35, which it only needs to
    # unpack downloads, and nothing is downloaded here.
    mkdir -p "$base.new/bin"
    cat >"$base.new/bin/tar" <<'EOF'
#!/bin/sh
if [ "$#" -eq 1 ] && [ "$1" = --version ]; then
    echo "tar (GNU tar) 1.35"
    exit 0
fi
exec /bin/tar "$@"
EOF
    chmod 0755 "$base.new/bin/tar"
    touch "$base.new/ready"
    mv "$base.new" "$base"
}
step "snapshots and toolchain in $base"
exec 9>"$cache/lock"
flock -w 3600 9
setup
# Older set-ups are kept out of the cache.
for old in "$cache"/*/; do
    [ "${old%/}" = "$base" ] || rm -rf "$old"
done
exec 9>&-
src=$base/src
echo "ready after $(elapsed "$start")"

# The configuration named $1: what both share, then $2 (lines of Kconfig symbols).
configure() {
    out=$base/out-$1
    mkdir -p "$out"
    cat >"$out/defconfig.new" <<EOF
BR2_arm=y
BR2_cortex_a9=y
BR2_ARM_ENABLE_VFP=y
BR2_ARM_EABIHF=y
BR2_ARM_FPU_VFPV3D16=y
BR2_ARM_INSTRUCTIONS_THUMB2=y
BR2_JLEVEL=2
BR2_PER_PACKAGE_DIRECTORIES=y
BR2_DL_DIR="$base/dl"
BR2_TOOLCHAIN_EXTERNAL=y
BR2_TOOLCHAIN_EXTERNAL_CUSTOM=y
BR2_TOOLCHAIN_EXTERNAL_PREINSTALLED=y
BR2_TOOLCHAIN_EXTERNAL_PATH="$base/toolchain"
BR2_TOOLCHAIN_EXTERNAL_CUSTOM_PREFIX="arm-linux-gnueabihf"
BR2_TOOLCHAIN_EXTERNAL_GCC_12=y
BR2_TOOLCHAIN_EXTERNAL_HEADERS_6_1=y
BR2_TOOLCHAIN_EXTERNAL_CUSTOM_GLIBC=y
BR2_TOOLCHAIN_EXTERNAL_CXX=y
BR2_TOOLCHAIN_EXTERNAL_HAS_SSP=y
BR2_TOOLCHAIN_EXTERNAL_OPENMP=y
# BR2_TOOLCHAIN_EXTERNAL_INET_RPC is not set
# BR2_TARGET_ROOTFS_TAR is not set
BR2_PACKAGE_DUSKCTL=y
$2
EOF
    cat >"$out/local.mk" <<EOF
BUSYBOX_OVERRIDE_SRCDIR = $(echo "$src"/busybox-*)
HOST_PKGCONF_OVERRIDE_SRCDIR = $(echo "$src"/pkgconf-*)
HOST_PATCHELF_OVERRIDE_SRCDIR = $(echo "$src"/patchelf-*)
SYSVINIT_OVERRIDE_SRCDIR = $(echo "$src"/sysvinit-*)
LIBXCRYPT_OVERRIDE_SRCDIR = $(echo "$src"/libxcrypt-*)
EOF
    # A changed configuration starts afresh; the same one keeps what it built.
    if ! cmp -s "$out/defconfig.new" "$out/defconfig"; then
        find "$out" -mindepth 1 -maxdepth 1 ! -name defconfig.new ! -name local.mk \
            -exec rm -rf {} +
        mv "$out/defconfig.new" "$out/defconfig"
    fi
    rm -f "$out/defconfig.new"
}

brmake() {
    nice -n 10 make -C "$src/$buildroot" O="$out" BR2_EXTERNAL="$top/packaging/buildroot" \
        TAR="$base/bin/tar" "$@" >"$out/make.log" 2>&1 || {
        tail -n 60 "$out/make.log" >&2
        echo "make $* failed; the whole log is $out/make.log" >&2
        return 1
    }
}

# Checks output/target after a build; $1 is the inittab line, $2 the entry it must follow.
check_target() {
    target=$out/target
    failed=0
    fail() { echo "  FAIL: $*" >&2; failed=1; }
    for file in usr/sbin/duskctl usr/sbin/ftpnames usr/sbin/ftpnames-watch \
        usr/sbin/duskctl-sleep usr/lib/duskctl/sleep-seconds.sh usr/lib/duskctl/send-line.sh \
        etc/init.d/S40duskctl etc/init.d/S41ftpnames etc/init.d/S99zduskctl; do
        [ -f "$target/$file" ] || fail "no /$file"
    done
    for program in duskctl ftpnames ftpnames-watch duskctl-sleep; do
        [ -x "$target/usr/sbin/$program" ] || fail "/usr/sbin/$program is not executable"
    done
    [ "$(stat -c %a "$target/var/lib/duskctl" 2>/dev/null)" = 700 ] ||
        fail "/var/lib/duskctl is not a folder of mode 0700"
    [ "$(stat -c %a "$target/var/adm/ftp" 2>/dev/null)" = 755 ] ||
        fail "/var/adm/ftp is not a folder of mode 0755"
    # libc alone, as the package promises (and glibc's dynamic linker, which holds the stack
    # protector's guard on ARM).
    for program in duskctl ftpnames ftpnames-watch; do
        needed=$(arm-linux-gnueabihf-readelf -dW "$target/usr/sbin/$program" |
            sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | grep -v '^ld-linux' | tr '\n' ' ')
        [ "$needed" = "libc.so.6 " ] || fail "/usr/sbin/$program needs: $needed"
    done
    # What only systemd or Debian uses stays out.
    for path in usr/share/lintian usr/lib/systemd lib/systemd usr/lib/tmpfiles.d \
        usr/share/doc/duskctl; do
        [ ! -e "$target/$path" ] || fail "/$path is installed"
    done
    count=$(grep -cFx "$1" "$target/etc/inittab" || true)
    [ "$count" = 1 ] || fail "the inittab has $count lines '$1'"
    before=$(grep -B1 -Fx "$1" "$target/etc/inittab" | head -n 1)
    [ "$before" = "$2" ] || fail "the inittab line follows '$before', not '$2'"
    if [ $failed = 1 ]; then
        echo "  the inittab:" >&2
        sed 's/^/    /' "$target/etc/inittab" >&2
        return 1
    fi
    echo "  output/target checked"
}

# Builds configuration $1 ($2: its symbols; $3, $4: the inittab line and what it follows),
# one build at a time in its output folder.
build_one() {
    step "Buildroot, $1"
    begin=$(date +%s)
    exec 8>"$base/out-$1.lock"
    flock -w 3600 8
    configure "$1" "$2"
    brmake BR2_DEFCONFIG="$out/defconfig" defconfig
    # From the checkout as it is: the package's own build, and everything the last run put
    # together, are made again.
    if [ -n "$(find "$out" -maxdepth 2 -path "$out/build/duskctl-*")" ]; then
        brmake duskctl-dirclean
    fi
    rm -rf "$out/target"
    brmake duskctl
    echo "  make duskctl after $(elapsed "$begin")"
    brmake
    echo "  make after $(elapsed "$begin")"
    check_target "$3" "$4"
    # Again, as a user rebuilding the image: the line is not added twice.
    brmake
    echo "  make again after $(elapsed "$begin")"
    check_target "$3" "$4"
    # The integrator's flags, not the project's.
    flags=$(cat "$out"/build/duskctl-*/duskctl/CMakeFiles/duskctl.dir/flags.make)
    case $flags in *-Werror*) echo "  FAIL: the project's -Werror in the build" >&2; return 1 ;; esac
    case $flags in *-fno-exceptions*) ;; *) echo "  FAIL: no -fno-exceptions" >&2; return 1 ;; esac
    echo "Buildroot, $1: $(elapsed "$begin")"
    exec 8>&-
}

PATH=$base/toolchain/bin:$PATH
# The configurations to build (DUSK_BUILDROOT_CONFIGS: some of busybox and sysvinit).
configs=${DUSK_BUILDROOT_CONFIGS:-busybox sysvinit}
# The configurations side by side, each in its own output folder: much of a Buildroot build
# runs on one core (configure scripts, make reading every package's rules, the finalize steps),
# so two keep both cores busy. Each one's lines are shown once all are done.
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
builds=
build() {
    case " $configs " in *" $1 "*) ;; *) return 0 ;; esac
    build_one "$@" >"$logs/$1" 2>&1 &
    builds="$builds $1:$!"
}
build busybox "BR2_INIT_BUSYBOX=y" \
    "::shutdown:/usr/sbin/duskctl-sleep send" "::shutdown:/bin/umount -a -r"
build sysvinit "BR2_INIT_SYSV=y" \
    "dusk:0:wait:/usr/sbin/duskctl-sleep send" "shd2:06:wait:/bin/umount -a -r"
failed=
for build in $builds; do
    wait "${build#*:}" || failed="$failed ${build%%:*}"
    cat "$logs/${build%%:*}"
done
[ -z "$failed" ] || { echo "Buildroot failed:$failed" >&2; exit 1; }
echo "Buildroot leg took $(elapsed "$start")"
