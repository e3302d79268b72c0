# duskctl-sleep sends its request from the ::shutdown: line after "umount -a -r", which BusyBox
# init runs in the order of the file: appended last, it comes after poky's unmount line. Only in
# distributions that ask for it, so that adding the layer changes nobody else's inittab.
python () {
    if bb.utils.contains('DISTRO_FEATURES', 'duskctl', True, False, d):
        d.appendVar('do_install', '\n    duskctl_send_line\n')
}

duskctl_send_line() {
    grep -q '^::shutdown:.*umount -a' ${D}${sysconfdir}/inittab ||
        bbfatal "${sysconfdir}/inittab has no ::shutdown: line that unmounts: the sleep request would be sent before it"
    echo "::shutdown:${sbindir}/duskctl-sleep send" >> ${D}${sysconfdir}/inittab
}
