SUMMARY = "Board power controller tool and FTP name table writer"
DESCRIPTION = "duskctl talks to the board's power controller over /dev/ttyTS0, records its \
status at boot and can put the board to sleep after a clean shutdown; ftpnames keeps the FTP \
name tables under /var/adm/ftp in step with the account files."
# The ptest package links GoogleTest in.
LICENSE = "MIT${@bb.utils.contains('PTEST_ENABLED', '1', ' & BSD-3-Clause', '', d)}"
LICENSE:${PN} = "MIT"
LICENSE:${PN}-ftpnames = "MIT"
LIC_FILES_CHKSUM = "file://LICENSE;md5=a1e6d69becf6a4cfcac0c1a5a7b91d9d"

# The project has no public home: an integrator sets SRC_URI and SRCREV to the repository and
# revision to build (in a .bbappend or local.conf); to build from a checkout, externalsrc in
# local.conf (see the layer's README).
SRC_URI = "git://git.example.org/duskctl.git;protocol=https;branch=main \
           file://run-ptest"
SRCREV = "0000000000000000000000000000000000000000"
PV = "2.0+git"
S = "${WORKDIR}/git"

inherit cmake systemd update-rc.d ptest

# The end-to-end tests (ptest) need GoogleTest, which is in meta-oe: without that layer the
# recipe builds without them.
DUSK_HAS_GTEST = "${@bb.utils.contains('BBFILE_COLLECTIONS', 'openembedded-layer', '1', '0', d)}"
PTEST_ENABLED = "${@'1' if bb.utils.contains('DISTRO_FEATURES', 'ptest', True, False, d) and d.getVar('DUSK_HAS_GTEST') == '1' else '0'}"
DEPENDS += "${@bb.utils.contains('PTEST_ENABLED', '1', 'googletest', '', d)}"

# The distribution's compiler flags rule (no -Werror, no optimisation or hardening of the
# project's own); the init files are installed below, for the image's init alone.
EXTRA_OECMAKE = "-DDUSK_OWN_FLAGS=OFF -DDUSK_SYSTEMD_UNITS=OFF -DDUSK_GTEST_SOURCE= \
    ${@bb.utils.contains('PTEST_ENABLED', '1', '-DDUSK_TESTS=ON -DDUSK_PTEST_DIR=${PTEST_PATH}', '-DDUSK_TESTS=OFF', d)}"

# The image's init, as poky's INIT_MANAGER settings name it: systemd, sysvinit, or busybox
# (mdev-busybox).
DUSK_INIT = "${VIRTUAL-RUNTIME_init_manager}"

do_install:append() {
    # Shipped only with the Debian package.
    rm -rf ${D}${datadir}/lintian
    install -d ${D}${localstatedir}/adm/ftp
    install -d -m 0700 ${D}${localstatedir}/lib/duskctl
    if [ "${DUSK_INIT}" = systemd ]; then
        # The project installs its units under the prefix: usrmerge, which systemd requires.
        [ "${systemd_unitdir}" = "${prefix}/lib/systemd" ] ||
            bbfatal "the units go to ${prefix}/lib/systemd, not ${systemd_unitdir}"
        DESTDIR=${D} cmake --install ${B} --component systemd
    else
        DESTDIR=${D} cmake --install ${B} --component sysv
        mv ${D}${sysconfdir}/init.d/S40duskctl ${D}${sysconfdir}/init.d/duskctl
        mv ${D}${sysconfdir}/init.d/S41ftpnames ${D}${sysconfdir}/init.d/ftpnames
        # Buildroot's rcK alone needs it: here the duskctl stop link comes first (K01).
        rm ${D}${sysconfdir}/init.d/S99zduskctl
        # A volatile /var (or a read-only root) loses the folders: populate-volatile.sh makes
        # them again at boot, before the start scripts.
        install -d ${D}${sysconfdir}/default/volatiles
        echo "d root root 0700 ${localstatedir}/lib/duskctl none" > ${D}${sysconfdir}/default/volatiles/99_duskctl
        echo "d root root 0755 ${localstatedir}/adm/ftp none" > ${D}${sysconfdir}/default/volatiles/99_ftpnames
    fi
    if [ "${DUSK_INIT}" = sysvinit ]; then
        # poky's rc 0 unmounts in S40umountfs and halts in S90halt: the sleep request is sent
        # between them (duskctl-sleep takes the stop that rc passes as its send).
        install -d ${D}${sysconfdir}/rc0.d
        ln -s ${sbindir}/duskctl-sleep ${D}${sysconfdir}/rc0.d/S41duskctl-sleep
    fi
    if [ "${DUSK_INIT}" = busybox ]; then
        # No update-rc.d without sysvinit: poky's BusyBox rcS starts /etc/rcS.d/S??*, its rcK
        # stops /etc/rc6.d/K??* at every shutdown, so the links are made here, as below.
        install -d ${D}${sysconfdir}/rcS.d ${D}${sysconfdir}/rc6.d
        ln -s ../init.d/duskctl ${D}${sysconfdir}/rcS.d/S40duskctl
        ln -s ../init.d/duskctl ${D}${sysconfdir}/rc6.d/K01duskctl
        ln -s ../init.d/ftpnames ${D}${sysconfdir}/rcS.d/S41ftpnames
        ln -s ../init.d/ftpnames ${D}${sysconfdir}/rc6.d/K59ftpnames
    fi
}

# Without the inittab line duskctl-sleep refuses every request: with BusyBox init, the
# busybox-inittab append places it when the distribution asks for it.
python duskctl_check_inittab() {
    if d.getVar('DUSK_INIT') == 'busybox' and not bb.utils.contains('DISTRO_FEATURES', 'duskctl', True, False, d):
        bb.warn("DISTRO_FEATURES lacks 'duskctl': the inittab has no line to send a sleep request, so duskctl-sleep refuses every one")
}
do_install[prefuncs] += "duskctl_check_inittab"

# ptest.bbclass installs run-ptest beside them.
do_install_ptest() {
    DESTDIR=${D} cmake --install ${B} --component ptest
}

# ftpnames and its watcher in a package of their own, so that each package has one start script.
PACKAGES =+ "${PN}-ftpnames"
FILES:${PN}-ftpnames = "${sbindir}/ftpnames ${sbindir}/ftpnames-watch \
    ${sysconfdir}/init.d/ftpnames ${sysconfdir}/rc*.d/*ftpnames \
    ${sysconfdir}/default/volatiles/99_ftpnames \
    ${systemd_system_unitdir}/ftpnames.* ${localstatedir}/adm"
FILES:${PN} += "${sysconfdir}/rc*.d/*duskctl ${sysconfdir}/rc0.d/S41duskctl-sleep \
    ${nonarch_libdir}/duskctl \
    ${nonarch_libdir}/tmpfiles.d/duskctl.conf ${systemd_system_unitdir} \
    ${systemd_unitdir}/system-shutdown ${localstatedir}/lib/duskctl"
# The tmpfiles entry that makes /var/adm/ftp at boot ships with duskctl.
RDEPENDS:${PN}-ftpnames += "${@'${PN}' if d.getVar('DUSK_INIT') == 'systemd' else ''}"

SYSTEMD_PACKAGES = "${PN} ${PN}-ftpnames"
# What the Debian package enables.
SYSTEMD_SERVICE:${PN} = "duskctl.service"
SYSTEMD_SERVICE:${PN}-ftpnames = "ftpnames.path ftpnames.service ftpnames.timer"
SYSTEMD_AUTO_ENABLE = "enable"

INITSCRIPT_PACKAGES = "${PN} ${PN}-ftpnames"
INITSCRIPT_NAME:${PN} = "duskctl"
# The stop, first at a power-off or reboot, ends the taking of sleep requests.
INITSCRIPT_PARAMS:${PN} = "start 40 S . stop 01 0 6 ."
INITSCRIPT_NAME:${PN}-ftpnames = "ftpnames"
INITSCRIPT_PARAMS:${PN}-ftpnames = "start 41 2 3 4 5 . stop 59 0 1 6 ."

# The tests run the installed programs, ftpnames too, against an emulator, as root.
RDEPENDS:${PN}-ptest += "${PN}-ftpnames"
LICENSE:${PN}-ptest = "MIT & BSD-3-Clause"
