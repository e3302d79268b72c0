# duskctl-sleep sends its request from the line right after poky's "::shutdown:/bin/umount -a -r",
# placed as duskctl's own install places it (sysv/place-send-line.sh): one sed against that exact
# line, the same lines (sysv/send-line.sh), the same failures. Only in distributions that ask for
# it, so that adding the layer changes nobody else's inittab.
python () {
    if bb.utils.contains('DISTRO_FEATURES', 'duskctl', True, False, d):
        d.appendVar('do_install', '\n    duskctl_send_line\n')
}

duskctl_send_line() {
    inittab=${D}${sysconfdir}/inittab
    unmount='::shutdown:/bin/umount -a -r'
    send='::shutdown:${sbindir}/duskctl-sleep send'
    [ "$(grep -cxF "$unmount" $inittab)" = 1 ] ||
        bbfatal "${sysconfdir}/inittab needs \"$unmount\" once, where every file system is to be unmounted: the sleep request's line goes right after it"
    ! grep -qxF "$send" $inittab ||
        bbfatal "${sysconfdir}/inittab has \"$send\" already: remove it, it goes right after \"$unmount\" alone"
    ! grep -B1 -xF "$unmount" $inittab | head -n 1 | grep -q '\\$' ||
        bbfatal "${sysconfdir}/inittab: the line before \"$unmount\" ends in a backslash, which BusyBox init joins to it"
    sed -i "\|^$unmount\$|a $send" $inittab
}
