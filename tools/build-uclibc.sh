#!/bin/sh
# Builds uClibc-ng 1.0.57 for armhf as Buildroot 2026.02.3 builds it, from the integrators'
# snapshots, with Debian's arm-linux-gnueabihf-gcc, and installs it as Buildroot's staging
# folder holds it: DIR/sysroot (lib/ld-uClibc.so.1, lib/libc.so.1, usr/include, usr/lib), which
# the armhf-uclibc presets build against. Built once: DIR/<key> is kept, keyed by the snapshots,
# this script (the settings), the compiler and the kernel headers; a half-made folder is never
# used. About 10 minutes on 2 cores.
# Usage: tools/build-uclibc.sh [DIR]   (default: $DUSK_UCLIBC_CACHE, else ~/.cache/dusk-uclibc)
# Needs make, gcc, xz-utils, g++-arm-linux-gnueabihf (its linux-libc-dev-armhf-cross holds the
# kernel headers) and uclibc-ng-1.0.57.tar.xz and buildroot-2026.02.3.tar.xz in
# $DUSK_INTEGRATORS (default: ../shared/integrators beside the checkout).
set -eu
cache=${1:-${DUSK_UCLIBC_CACHE:-${HOME:-/root}/.cache/dusk-uclibc}}
snapshots=${DUSK_INTEGRATORS:-$(cd "$(dirname "$0")/.." && pwd)/../shared/integrators}
uclibc=$snapshots/uclibc-ng-1.0.57.tar.xz
buildroot=$snapshots/buildroot-2026.02.3.tar.xz
triple=arm-linux-gnueabihf
headers_package=linux-libc-dev-armhf-cross
for file in "$uclibc" "$buildroot"; do
    [ -f "$file" ] || { echo "build-uclibc.sh: no $file (set DUSK_INTEGRATORS)" >&2; exit 1; }
done
command -v $triple-gcc >/dev/null ||
    { echo "build-uclibc.sh: no $triple-gcc (apt-get install gcc-$triple)" >&2; exit 1; }

# Buildroot's own configuration of uClibc-ng, which its uclibc.mk then adjusts below.
fragment=$(tar -xJOf "$buildroot" buildroot-2026.02.3/package/uclibc/uClibc-ng.config)
key=$( (sha256sum <"$uclibc"; printf '%s\n' "$fragment"; sha256sum <"$0"
        $triple-gcc --version | head -1; dpkg-query -W -f '${Version}\n' $headers_package) |
       sha256sum | cut -c1-16)
base=$cache/$key

mkdir -p "$cache"
exec 9>"$cache/lock"
flock -w 3600 9
if [ -f "$base/built" ]; then
    echo "build-uclibc.sh: $base holds uClibc-ng 1.0.57"
else
    rm -rf "$base.new"
    mkdir -p "$base.new/sysroot" "$base.new/kernel-headers"
    build=$base.new/build
    mkdir "$build"
    tar -xJf "$uclibc" -C "$build" --strip-components=1

    # The kernel's headers alone, as Buildroot's linux-headers package gives them: the cross
    # sysroot beside them holds glibc's headers, which must not stand in for uClibc-ng's.
    dpkg-query -L $headers_package | grep "^/usr/$triple/include/.*\.h$" |
        while read -r header; do
            relative=${header#/usr/"$triple"/include/}
            mkdir -p "$base.new/kernel-headers/${relative%/*}"
            cp "$header" "$base.new/kernel-headers/$relative"
        done

    # uclibc.mk's fix-ups, in its own idiom, for BR2_arm with BR2_ARM_EABIHF, an MMU, NPTL
    # (Buildroot's default threads), no locale and no wide characters (its defaults), shared
    # libraries, and kernel headers 6.1 (so 64-bit time_t stays on).
    config=$build/.config
    printf '%s\n' "$fragment" >"$config"
    set_opt() { sed -i "/\\<$1\\>/d" "$config"; echo "$1=$2" >>"$config"; }
    enable_opt() { set_opt "$1" y; }
    disable_opt() { sed -i "/\\<$1\\>/d" "$config"; echo "# $1 is not set" >>"$config"; }
    set_opt CROSS_COMPILER_PREFIX "\"$triple-\""
    enable_opt TARGET_arm
    set_opt TARGET_ARCH '"arm"'
    set_opt KERNEL_HEADERS "\"$base.new/kernel-headers\""
    set_opt RUNTIME_PREFIX '"/"'
    set_opt DEVEL_PREFIX '"/usr"'
    set_opt SHARED_LIB_LOADER_PREFIX '"/lib"'
    disable_opt DOSTRIP
    enable_opt ARCH_HAS_MMU
    enable_opt ARCH_USE_MMU
    sed -i '/CONFIG_ARM_.ABI/d' "$config"
    enable_opt CONFIG_ARM_EABI
    enable_opt ARCH_LITTLE_ENDIAN
    enable_opt ARCH_WANTS_LITTLE_ENDIAN
    disable_opt ARCH_BIG_ENDIAN
    disable_opt ARCH_WANTS_BIG_ENDIAN
    enable_opt UCLIBC_HAS_IPV6
    enable_opt UCLIBC_HAS_FPU
    enable_opt UCLIBC_HAS_FLOATS
    # Buildroot's "Enable stack protection support" (BR2_TOOLCHAIN_BUILDROOT_USE_SSP), off by
    # default: the project's own flags ask for -fstack-protector-strong, which needs it.
    enable_opt UCLIBC_HAS_SSP
    enable_opt UCLIBC_BUILD_SSP
    enable_opt UCLIBC_HAS_THREADS
    disable_opt UCLIBC_HAS_LINUXTHREADS
    enable_opt UCLIBC_HAS_THREADS_NATIVE
    disable_opt PTHREADS_DEBUG_SUPPORT
    disable_opt UCLIBC_HAS_LOCALE
    disable_opt UCLIBC_HAS_WCHAR
    enable_opt HAVE_SHARED

    # Buildroot's UCLIBC_MAKE_FLAGS. Its compiler makes ARM code (Buildroot's default
    # instruction set) and links with binutils' default SysV hash tables, the only kind
    # ld-uClibc.so reads without LDSO_GNU_HASH_SUPPORT; Debian's compiler makes Thumb code and
    # GNU hash tables unless told.
    set -- ARCH=arm CROSS_COMPILE=$triple- HOSTCC=gcc \
        UCLIBC_EXTRA_CFLAGS="-marm -g0 -fno-lto" UCLIBC_EXTRA_LDFLAGS="-Wl,--hash-style=sysv"
    {
        make -C "$build" "$@" olddefconfig
        make -C "$build" "$@" headers
        make -C "$build" "$@" -j2
        make -C "$build" "$@" PREFIX="$base.new/sysroot" DEVEL_PREFIX=/usr/ RUNTIME_PREFIX=/ \
            install_runtime install_dev
    } >"$base.new/build.log" 2>&1 ||
        { tail -40 "$base.new/build.log" >&2; echo "build-uclibc.sh: build failed" >&2; exit 1; }
    # The headers a program includes, as in Buildroot's staging folder.
    cp -R "$base.new/kernel-headers/." "$base.new/sysroot/usr/include/"
    cp "$config" "$base.new/uClibc-ng.config"
    rm -rf "$build" "$base.new/kernel-headers"
    echo "uClibc-ng 1.0.57 $key" >"$base.new/built"
    mv "$base.new" "$base"
    echo "build-uclibc.sh: uClibc-ng 1.0.57 built into $base"
fi
# The name the presets use, switched over in one rename; older builds go.
ln -sfn "$key/sysroot" "$cache/sysroot.new"
mv -T "$cache/sysroot.new" "$cache/sysroot"
for old in "$cache"/*/; do
    old=${old%/}
    [ -L "$old" ] || [ "$old" = "$base" ] || rm -rf "$old"
done
echo "build-uclibc.sh: $cache/sysroot"
