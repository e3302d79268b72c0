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
    unmount_command='/bin/umount -a -r'
    send_command='${sbindir}/duskctl-sleep send'
    unmount="::shutdown:$unmount_command"
    send="::shutdown:$send_command"
    # BusyBox init keeps one entry per command, at the last line that names it before a "#".
    grep -qxF "$unmount" $inittab && [ "$(sed 's/#.*//' $inittab | grep -cF "$unmount_command")" = 1 ] ||
        bbfatal "${sysconfdir}/inittab needs \"$unmount\" once, its command on no other line, where every file system is to be unmounted: the sleep request's line goes right after it"
    ! sed 's/#.*//' $inittab | grep -qF "$send_command" ||
        bbfatal "${sysconfdir}/inittab names \"$send_command\" already: remove that line, \"$send\" goes right after \"$unmount\" alone"
    ! grep -q '\\$' $inittab ||
        bbfatal "${sysconfdir}/inittab: a line ends in a backslash, which BusyBox init joins to the next"
    sed -i "\|^$unmount\$|a $send" $inittab
}
