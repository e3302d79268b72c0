#!/bin/sh
# Usage: check_package.sh DIR STAGE PREFIX BUILD
# Shows the fields and contents of the Debian package in DIR (made by build_package.sh from
# BUILD), and fails unless it holds exactly the files the install put in STAGE (under PREFIX)
# but for the SysV component's, which a Debian system does not use, plus the lintian override,
# which only the package ships; unless it is labelled with the architecture the programs were
# built for, and asks for a libc at least as new as every symbol version the programs use;
# static programs (no interpreter) go in duskctl-static, which needs no libc and conflicts
# with duskctl. Exits 77 (skipped) when dpkg-deb is missing outside CI.
dir=$1
stage=$2
prefix=$3
build=$4
. "$(dirname "$0")/require_tools.sh"
require_tools dpkg-deb
work=$(mktemp -d /tmp/package.XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; status=1; }
# The installed programs: the ELF files in sbin (a SysV build's stage has scripts there too).
programs() {
    for file in "$stage"/sbin/*; do
        [ "$(head -c 4 "$file" | tail -c 3)" = ELF ] && echo "$file"
    done
}
status=0

set -- "$dir"/*.deb
[ $# -eq 1 ] && [ -f "$1" ] || { fail "expected one package, got: $*"; exit 1; }
deb=$1
dpkg-deb -I "$deb"
dpkg-deb -c "$deb"

# The SysV component's files, wherever they go: under the prefix or at absolute paths.
DESTDIR=$work/sysv cmake --install "$build" --prefix /prefix --component sysv >/dev/null 2>&1 ||
    fail "the sysv component does not install"
(cd "$work/sysv" && find . ! -type d | sed 's|^\./prefix/||; s|^\./|/|' | sort) >"$work/sysv-files"
# The same files as the install, but for those; the lintian override only in the package.
package=$(dpkg-deb -f "$deb" Package)
override=share/lintian/overrides/$package
[ ! -e "$stage/$override" ] || fail "cmake --install installs the Debian-only $override"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed "s|^\.$prefix/||; s|^\./|/|" |
    sort >"$work/packaged"
(cd "$stage" && find . ! -type d | sed 's|^\./||'; echo "$override") | sort |
    comm -23 - "$work/sysv-files" >"$work/installed"
diff -u "$work/installed" "$work/packaged" >&2 || fail "package and install differ (+ only packaged)"
shipped=$(comm -12 "$work/packaged" "$work/sysv-files")
[ -z "$shipped" ] || fail "the package ships what only SysV init uses: $shipped"
# Folders of its own only under the prefix: the postinst makes those in /var, with their modes.
folders=$(dpkg-deb -c "$deb" | awk -v top="$prefix/" '$1 ~ /^d/ {
    path = substr($6, 2); if (index(top, path) != 1 && index(path, top) != 1) print path }')
[ -z "$folders" ] || fail "the package ships folders outside $prefix: $folders"

# The architecture of the programs inside, from their ELF headers: 32-bit ARM is armhf with the
# hard-float ABI, armel with the soft-float one.
architecture=$(dpkg-deb -f "$deb" Architecture)
for program in $(programs); do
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
        fail "$program is built for $expected, the package says $architecture"
done

# Static programs: their own package, which needs nothing and stands in for duskctl.
static=no
for program in $(programs); do
    readelf -lW "$program" | grep -q 'program interpreter' || static=yes
done
if [ $static = yes ]; then
    [ "$package" = duskctl-static ] || fail "static programs, the package is named $package"
    depends=$(dpkg-deb -f "$deb" Depends)
    [ -z "$depends" ] || fail "static programs, the package depends on: $depends"
    [ "$(dpkg-deb -f "$deb" Conflicts)" = duskctl ] ||
        fail "duskctl-static does not conflict with duskctl: $(dpkg-deb -f "$deb" Conflicts)"
    exit $status
fi
[ "$package" = duskctl ] || fail "dynamic programs, the package is named $package"

# The newest glibc symbol version any program needs, against the package's libc6 dependency.
needed=$(for program in $(programs); do readelf -V "$program"; done |
    sed -n 's/.*Name: GLIBC_\([0-9.]*\).*/\1/p' | sort -uV | tail -n 1)
floor=$(dpkg-deb -f "$deb" Depends | sed -n 's/.*libc6 (>= \([0-9.]*\)).*/\1/p')
if [ -z "$floor" ]; then
    fail "no versioned libc6 dependency: $(dpkg-deb -f "$deb" Depends)"
elif ! dpkg --compare-versions "$floor" ge "$needed"; then
    fail "the programs need GLIBC_$needed, the package asks for libc6 >= $floor"
fi
exit $status
