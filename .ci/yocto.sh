#!/bin/sh
# The Yocto leg of CI: the layer under poky scarthgap's own BitBake, offline, for each init poky
# offers (BusyBox init, sysvinit, systemd): `bitbake -e` of the recipe (and of the BusyBox
# inittab with the layer's append) checked for what decides packaging and enabling, then the
# recipe's own configure and install on a host build with poky's package split over the result,
# which fails on an installed file no package ships. No image: no cross toolchain, pseudo or
# fakeroot can be built offline. BitBake parses only the recipes the checks read and those that
# `bitbake -e duskctl` resolves their dependencies to (tests/yocto/parsed-recipes). Run from the
# top of the source tree, as root.
set -eu
. "$(dirname "$0")/leg.sh"
tarball=${DUSK_POKY_TARBALL:-$(pwd)/../shared/integrators/poky-scarthgap-1d54d1c.tar.xz}
user=dusk-yocto

step "install"
apt_install gawk chrpath diffstat texinfo lz4 zstd file cpio locales python3 git cmake make \
    g++ xz-utils
# Made once: locale-gen rewrites every locale, under a BitBake that may be running.
if ! locale -a | grep -qx 'en_US.utf8'; then
    grep -qx 'en_US.UTF-8 UTF-8' /etc/locale.gen || echo 'en_US.UTF-8 UTF-8' >> /etc/locale.gen
    locale-gen >/dev/null
fi
# BitBake refuses to run as root.
id "$user" >/dev/null 2>&1 || useradd -m -s /bin/sh "$user"
home=$(getent passwd "$user" | cut -d: -f6)

# Runs on one machine take turns: each rewrites the cache's source copy, and BitBake refuses a
# second run in a build folder. The lock sits in root's /run, where no other user can hold it.
exec 9>/run/dusk-ci-yocto.lock
flock -w 3600 9

step "poky, cached by the tarball's hash"
# One folder per tarball and per way of setting the builds up (the revision below).
cache=$home/.cache/dusk-yocto/$( (echo setup-2; sha256sum <"$tarball") | sha256sum | cut -c1-16)
for old in "$home"/.cache/dusk-yocto/*/; do
    [ "${old%/}" = "$cache" ] || rm -rf "$old"
done
if [ ! -d "$cache/poky" ]; then
    rm -rf "$cache.new" && mkdir -p "$cache.new"
    tar -xJf "$tarball" -C "$cache.new"
    mv "$cache.new"/poky-* "$cache.new/poky" && mv "$cache.new" "$cache"
fi
# The source as the user sees it, times kept, so that BitBake's parse cache holds across runs.
rm -rf "$cache/source" && mkdir -p "$cache/source"
tar --exclude=./.git --exclude='./build*' -cf - . | tar -xf - -C "$cache/source"
chown -R "$user:" "$home/.cache"

# as_user INIT COMMAND: runs COMMAND in the build folder of INIT, as the user (in bash, which
# passes the folder to the sourced oe-init-build-env).
as_user() {
    su "$user" -s /bin/bash -c "export LANG=en_US.UTF-8 PATH=/usr/local/bin:/usr/bin:/bin
        cd '$cache/poky' && . ./oe-init-build-env '$cache/build-$1' >/dev/null && $2"
}
# value NAME FILE: NAME's value in the output of bitbake -e.
value() { sed -n "s/^\(export \)\{0,1\}$1=\"\(.*\)\"\$/\2/p" "$2"; }
# expect FILE NAME TEXT...: fails unless NAME's value holds each TEXT.
expect() {
    file=$1 name=$2
    shift 2
    for text in "$@"; do
        case " $(value "$name" "$file" | tr -s ' ') " in
            *" $text "*) ;;
            *) echo "$name is \"$(value "$name" "$file")\", without $text" >&2; exit 1 ;;
        esac
    done
}
# shipped LISTING PACKAGE PATH...: fails unless the package split put each PATH in PACKAGE.
shipped() {
    listing=$1 package=$2
    shift 2
    for path in "$@"; do
        grep -qx "$package: $path" "$listing" || { echo "$package does not ship $path" >&2; exit 1; }
    done
}

# The recipes BitBake parses, by file name: poky's others are masked (BBMASK), and so are the
# recipes and appends of meta-poky and meta-yocto-bsp, none of which touches those recipes. A
# dependency not among them fails `bitbake -e` with "Nothing PROVIDES": add it to the list.
parsed=$(grep -v '^#' tests/yocto/parsed-recipes | paste -sd '|')

for init in mdev-busybox sysvinit systemd; do
    step "$init: bitbake -e ($(elapsed "$start"))"
    build=$cache/build-$init
    if [ ! -f "$build/conf/local.conf" ]; then
        as_user "$init" "bitbake-layers add-layer '$cache/source/packaging/yocto/meta-duskctl' >/dev/null"
    fi
    # Written anew each run (BitBake reads conf/auto.conf after local.conf): BusyBox init with
    # the layer's inittab line; sysvinit and systemd as poky has them.
    cat > "$build/conf/auto.conf" <<CONF
BB_NO_NETWORK = "1"
INIT_MANAGER = "$init"
BBMASK += "/meta-poky/recipes- /meta-yocto-bsp/recipes-"
BBMASK += "/meta/recipes-[^/]+/[^/]+/(?!($parsed)[_.])"
BBFILE_PATTERN_IGNORE_EMPTY_yocto = "1"
BBFILE_PATTERN_IGNORE_EMPTY_yoctobsp = "1"
CONF
    [ "$init" != mdev-busybox ] ||
        echo 'DISTRO_FEATURES:append = " duskctl"' >> "$build/conf/auto.conf"
    chown "$user:" "$build/conf/auto.conf"
    env=$build/duskctl.env
    as_user "$init" "nice -n 10 bitbake -e duskctl > '$env'"
    expect "$env" EXTRA_OECMAKE -DDUSK_OWN_FLAGS=OFF -DDUSK_SYSTEMD_UNITS=OFF -DDUSK_TESTS=OFF
    expect "$env" PACKAGES duskctl-ftpnames duskctl duskctl-doc
    expect "$env" RDEPENDS:duskctl-ptest duskctl duskctl-ftpnames
    expect "$env" SRCREV 0000000000000000000000000000000000000000
    case $init in
    mdev-busybox)
        expect "$env" DUSK_INIT busybox
        as_user "$init" "nice -n 10 bitbake -e busybox-inittab > '$build/inittab.env'"
        sed -n '/^do_install() {/,/^}/p' "$build/inittab.env" | grep -qx ' *duskctl_send_line' ||
            { echo "busybox-inittab does not add the send line" >&2; exit 1; }
        # The append's function as BitBake wrote it out, run on poky's own inittab: the send
        # line right after the unmount line, as duskctl's own install places it.
        image=$(value D "$build/inittab.env")
        placed=$(mktemp -d)
        mkdir -p "$placed/etc"
        cp "$cache/poky/meta/recipes-core/busybox/files/inittab" "$placed/etc/inittab"
        { echo 'bbfatal() { echo "$*" >&2; exit 1; }'
          sed -n '/^duskctl_send_line() {/,/^}/p' "$build/inittab.env" | sed "s|$image|$placed|g"
          echo duskctl_send_line; } | sh
        after=$(grep -A1 -xF '::shutdown:/bin/umount -a -r' "$placed/etc/inittab" | tail -n 1)
        rm -rf "$placed"
        [ "$after" = "::shutdown:/usr/sbin/duskctl-sleep send" ] ||
            { echo "busybox-inittab's append put \"$after\" after the unmount line" >&2; exit 1; }
        ;;
    sysvinit)
        expect "$env" DUSK_INIT sysvinit
        expect "$env" PACKAGESPLITFUNCS populate_packages_updatercd
        expect "$env" INITSCRIPT_PACKAGES duskctl duskctl-ftpnames
        expect "$env" INITSCRIPT_NAME:duskctl duskctl
        # The stop, first at power-off and reboot, ends the taking of sleep requests.
        expect "$env" INITSCRIPT_PARAMS:duskctl start 40 S . stop 01 0 6 .
        expect "$env" INITSCRIPT_NAME:duskctl-ftpnames ftpnames
        # The send step is a start link in rc0.d (shipped, below): sysvinit's inittab is poky's.
        as_user "$init" "nice -n 10 bitbake -e sysvinit-inittab > '$build/inittab.env'"
        ! sed -n '/^do_install() {/,/^}/p' "$build/inittab.env" | grep -q duskctl ||
            { echo "sysvinit-inittab names duskctl" >&2; exit 1; }
        ;;
    systemd)
        expect "$env" DUSK_INIT systemd
        expect "$env" SYSTEMD_PACKAGES duskctl duskctl-ftpnames
        expect "$env" SYSTEMD_SERVICE:duskctl duskctl.service
        expect "$env" SYSTEMD_SERVICE:duskctl-ftpnames ftpnames.path ftpnames.service ftpnames.timer
        expect "$env" SYSTEMD_AUTO_ENABLE enable
        expect "$env" systemd_system_unitdir /usr/lib/systemd/system
        ;;
    esac

    step "$init: every installed file in a package ($(elapsed "$start"))"
    listing=$build/packaged.txt
    # One host build for every init whose configure is the same, kept for the next run.
    as_user "$init" "python3 '$cache/source/tests/yocto/check_packaged.py' '$cache/poky' \
        '$cache/source' '$build/packaged' '$cache/host-build' > '$listing'"
    cat "$listing"
    shipped "$listing" duskctl /usr/sbin/duskctl /usr/lib/duskctl/sleep-seconds.sh
    shipped "$listing" duskctl-ftpnames /usr/sbin/ftpnames /usr/sbin/ftpnames-watch
    shipped "$listing" duskctl-doc /usr/share/man/man8/duskctl.8.gz
    ! grep -q lintian "$listing" || { echo "a Debian-only file ships" >&2; exit 1; }
    case $init in
    systemd)
        for unit in $(value SYSTEMD_SERVICE:duskctl "$env"); do
            shipped "$listing" duskctl "/usr/lib/systemd/system/$unit"
        done
        for unit in $(value SYSTEMD_SERVICE:duskctl-ftpnames "$env"); do
            shipped "$listing" duskctl-ftpnames "/usr/lib/systemd/system/$unit"
        done
        shipped "$listing" duskctl /usr/lib/tmpfiles.d/duskctl.conf
        ;;
    *)
        shipped "$listing" duskctl /etc/init.d/duskctl /usr/sbin/duskctl-sleep \
            /etc/default/volatiles/99_duskctl
        shipped "$listing" duskctl-ftpnames /etc/init.d/ftpnames /etc/default/volatiles/99_ftpnames
        ;;
    esac
    [ "$init" != mdev-busybox ] ||
        shipped "$listing" duskctl /etc/rcS.d/S40duskctl /etc/rc6.d/K01duskctl
    [ "$init" != sysvinit ] || shipped "$listing" duskctl /etc/rc0.d/S41duskctl-sleep
done
echo "yocto leg took $(elapsed "$start")"
