# For SysV-style init (BusyBox init, sysvinit): the start scripts, duskctl-sleep and what it
# sources, the folders the scripts use. They form the install component sysv:
# `cmake --install BUILD --component sysv` installs them (the Buildroot package's init hook
# does). The line in the image's inittab that sends duskctl-sleep's request is the component
# inittab, apart, as an image build may add it in its own final step instead
# (sysv/place-send-line.sh). DUSK_SYSV_INIT=ON puts both in the default install too. The Debian
# package keeps the systemd units alone.
option(DUSK_SYSV_INIT "Install the SysV start scripts with everything else" OFF)
dusk_component(sysv_install sysv ${DUSK_SYSV_INIT})
dusk_component(inittab_install inittab ${DUSK_SYSV_INIT})

foreach(script S40duskctl S41ftpnames)
    configure_file(sysv/${script} ${PROJECT_BINARY_DIR}/sysv/${script} @ONLY)
    install(PROGRAMS ${PROJECT_BINARY_DIR}/sysv/${script}
            DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/init.d ${sysv_install})
endforeach()
configure_file(sysv/duskctl-sleep ${PROJECT_BINARY_DIR}/sysv/duskctl-sleep @ONLY)
install(PROGRAMS ${PROJECT_BINARY_DIR}/sysv/duskctl-sleep DESTINATION ${CMAKE_INSTALL_SBINDIR}
        ${sysv_install})
# Its reading of the inittab, the installer's too.
install(FILES sysv/inittab-send.sh DESTINATION lib/duskctl ${sysv_install})

# ftpnames does not make its folder; the sleep request's folder is root's alone.
install(DIRECTORY DESTINATION ${CMAKE_INSTALL_FULL_LOCALSTATEDIR}/adm/ftp ${sysv_install})
install(DIRECTORY DESTINATION ${CMAKE_INSTALL_FULL_LOCALSTATEDIR}/lib/duskctl
        DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE ${sysv_install})

# The line after the inittab's "umount -a -r", added to the inittab found under DESTDIR.
set(DUSK_INITTAB ${CMAKE_INSTALL_FULL_SYSCONFDIR}/inittab)
set(DUSK_PLACE_SEND_LINE ${PROJECT_SOURCE_DIR}/sysv/place-send-line.sh)
configure_file(sysv/inittab_line.cmake.in ${PROJECT_BINARY_DIR}/sysv/inittab_line.cmake @ONLY)
install(SCRIPT ${PROJECT_BINARY_DIR}/sysv/inittab_line.cmake ${inittab_install})
