SUMMARY = "Board power controller tool and FTP name table writer"
DESCRIPTION = "duskctl talks to the board's power controller over /dev/ttyTS0, records its \
status at boot and can put the board to sleep after a clean shutdown; ftpnames keeps the FTP \
name tables under /var/adm/ftp in step with the account files."
LICENSE = "MIT"
LIC_FILES_CHKSUM = "file://LICENSE;md5=a1e6d69becf6a4cfcac0c1a5a7b91d9d"

# Built from the checkout this layer sits in.
inherit externalsrc cmake systemd update-rc.d ptest
EXTERNALSRC = "${@os.path.abspath(os.path.join(d.getVar('THISDIR'), '../../../../..'))}"
EXTERNALSRC_BUILD = "${WORKDIR}/build"
SRC_URI = "file://run-ptest"

# The programs need libc alone. The end-to-end tests, for ptest, need GoogleTest's sources:
# set DUSK_GTEST_SOURCE to a tree of them in local.conf when ptest is on.
DUSK_GTEST_SOURCE ??= ""
EXTRA_OECMAKE = "-DDUSK_SYSTEMD_UNITS=OFF \
    ${@bb.utils.contains('PTEST_ENABLED', '1', '-DDUSK_TESTS=ON -DDUSK_PTEST_DIR=${PTEST_PATH} -DDUSK_GTEST_SOURCE=${DUSK_GTEST_SOURCE}', '-DDUSK_TESTS=OFF', d)}"

# The init files come from the project's own install components, as on every other image.
do_install:append() {
    if ${@bb.utils.contains('DISTRO_FEATURES', 'systemd', 'true', 'false', d)}; then
        DESTDIR=${D} cmake --install ${B} --component systemd
    fi
    if ${@bb.utils.contains('DISTRO_FEATURES', 'sysvinit', 'true', 'false', d)}; then
        DESTDIR=${D} cmake --install ${B} --component sysv
        # update-rc.d makes the S and K links itself.
        mv ${D}${sysconfdir}/init.d/S40duskctl ${D}${sysconfdir}/init.d/duskctl
        mv ${D}${sysconfdir}/init.d/S41ftpnames ${D}${sysconfdir}/init.d/ftpnames
    fi
}

do_install_ptest() {
    DESTDIR=${D} cmake --install ${B} --component ptest
}

# ftpnames and its watcher in a package of their own, so that each package has one start script.
PACKAGES =+ "${PN}-ftpnames"
FILES:${PN}-ftpnames = "${sbindir}/ftpnames ${sbindir}/ftpnames-watch \
    ${sysconfdir}/init.d/ftpnames ${systemd_system_unitdir}/ftpnames.* ${localstatedir}/adm/ftp"

SYSTEMD_PACKAGES = "${PN} ${PN}-ftpnames"
SYSTEMD_SERVICE:${PN} = "duskctl.service"
SYSTEMD_SERVICE:${PN}-ftpnames = "ftpnames.path"

INITSCRIPT_PACKAGES = "${PN} ${PN}-ftpnames"
INITSCRIPT_NAME:${PN} = "duskctl"
INITSCRIPT_PARAMS:${PN} = "start 40 S ."
INITSCRIPT_NAME:${PN}-ftpnames = "ftpnames"
INITSCRIPT_PARAMS:${PN}-ftpnames = "start 41 2 3 4 5 . stop 59 0 1 6 ."
