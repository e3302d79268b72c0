#!/bin/sh
# Usage: check_package.sh DEB
# Shows the fields and contents of a Debian package of duskctl as dpkg-buildpackage made it,
# and fails unless it is labelled with the architecture its programs were built for (a cross
# build's too) and asks for a libc6 at least as new as every glibc symbol version they use.
deb=$1
work=$(mktemp -d /tmp/package.XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; status=1; }
status=0
dpkg-deb -I "$deb" && dpkg-deb -c "$deb" && dpkg-deb -x "$deb" "$work" || exit 1
set -- "$work"/usr/sbin/*
[ -f "$1" ] || fail "no programs in $deb"

# From their ELF headers: 32-bit ARM is armhf with the hard-float ABI, armel with the soft-float one.
architecture=$(dpkg-deb -f "$deb" Architecture)
for program in "$@"; do
    machine=$(readelf -h "$program" | sed -n 's/^ *Machine: *//p')
    flags=$(readelf -h "$program" | sed -n 's/^ *Flags: *//p')
    case $machine:$flags in
        ARM:*hard-float\ ABI*) expected=armhf ;;
        ARM:*soft-float\ ABI*) expected=armel ;;
        AArch64:*) expected=arm64 ;;
        *X86-64:*) expected=amd64 ;;
        *80386:*) expected=i386 ;;
        *) expected="unknown ($machine, $flags)" ;;
    esac
    [ "$architecture" = "$expected" ] ||
        fail "${program#"$work"} is built for $expected, the package says $architecture"
done

# The newest glibc symbol version any program needs, against the package's libc6 dependency
# (libc6 itself: a cross build must not depend on its toolchain's libc6-ARCH-cross).
needed=$(for program in "$@"; do readelf -V "$program"; done |
    sed -n 's/.*Name: GLIBC_\([0-9.]*\).*/\1/p' | sort -uV | tail -n 1)
floor=$(dpkg-deb -f "$deb" Depends | sed -n 's/.*libc6 (>= \([0-9.]*\)).*/\1/p')
if [ -z "$floor" ]; then
    fail "no versioned libc6 dependency: $(dpkg-deb -f "$deb" Depends)"
elif ! dpkg --compare-versions "$floor" ge "$needed"; then
    fail "the programs need GLIBC_$needed, the package asks for libc6 >= $floor"
fi
exit $status
