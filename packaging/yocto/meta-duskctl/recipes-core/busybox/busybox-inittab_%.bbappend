# duskctl-sleep sends its request from the ::shutdown: line after "umount -a -r", which BusyBox
# init runs in the order of the file: appended last, it comes after poky's unmount line. Only in
# distributions that ask for it, so that adding the layer changes nobody else's inittab.
python () {
    if bb.utils.contains('DISTRO_FEATURES', 'duskctl', True, False, d):
        d.appendVar('do_install', '\n    duskctl_send_line\n')
}

duskctl_send_line() {
    # Only an unmount that leaves every file system unmounted or read-only, as duskctl-sleep
    # checks at run time: "umount -a" alone leaves the root writable.
    grep -Eq '^[^:#]*::shutdown:(/s?bin/)?umount[[:space:]]+(-a[[:space:]]+-r|-r[[:space:]]+-a|-ar|-ra)[[:space:]]*$' \
        ${D}${sysconfdir}/inittab ||
        bbfatal "${sysconfdir}/inittab has no ::shutdown: line that runs umount -a -r: the sleep request would be sent before it, or with the root writable"
    echo "::shutdown:${sbindir}/duskctl-sleep send" >> ${D}${sysconfdir}/inittab
}
