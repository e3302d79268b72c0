# For SysV-style init (BusyBox init, sysvinit): the start scripts, duskctl-sleep, the exact lines
# it shares with the placement (send-line.sh), its manual page and the folders the scripts use.
# They form the install component sysv: `cmake --install BUILD --component sysv` installs them
# (the Buildroot package's init hook does). The line in the image's inittab that sends
# duskctl-sleep's request is the component inittab, apart, as an image build may place it in its
# own final step instead (the build's sysv/place-send-line.sh). DUSK_SYSV_INIT=ON puts both in
# the default install too. The Debian package keeps the systemd units alone.
option(DUSK_SYSV_INIT "Install the SysV start scripts with everything else" OFF)
dusk_component(sysv_install sysv ${DUSK_SYSV_INIT})
dusk_component(inittab_install inittab ${DUSK_SYSV_INIT})

foreach(script S40duskctl S41ftpnames S99zduskctl)
    configure_file(sysv/${script} ${PROJECT_BINARY_DIR}/sysv/${script} @ONLY)
    install(PROGRAMS ${PROJECT_BINARY_DIR}/sysv/${script}
            DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/init.d ${sysv_install})
endforeach()
configure_file(sysv/duskctl-sleep ${PROJECT_BINARY_DIR}/sysv/duskctl-sleep @ONLY)
install(PROGRAMS ${PROJECT_BINARY_DIR}/sysv/duskctl-sleep DESTINATION ${CMAKE_INSTALL_SBINDIR}
        ${sysv_install})
# The exact lines, for duskctl-sleep on the board and for the placement beside it in the build.
configure_file(sysv/send-line.sh ${PROJECT_BINARY_DIR}/sysv/send-line.sh @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/sysv/send-line.sh DESTINATION lib/duskctl ${sysv_install})
configure_file(sysv/place-send-line.sh ${PROJECT_BINARY_DIR}/sysv/place-send-line.sh COPYONLY)
set(page ${PROJECT_BINARY_DIR}/man/duskctl-sleep.8.gz)
dusk_gzip(duskctl-sleep_manpage ${PROJECT_SOURCE_DIR}/man/duskctl-sleep.8 ${page})
install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 ${sysv_install})

# ftpnames does not make its folder; the sleep request's folder is root's alone.
install(DIRECTORY DESTINATION ${CMAKE_INSTALL_FULL_LOCALSTATEDIR}/adm/ftp ${sysv_install})
install(DIRECTORY DESTINATION ${CMAKE_INSTALL_FULL_LOCALSTATEDIR}/lib/duskctl
        DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE ${sysv_install})

# The line after the inittab's stock unmount line, placed in the inittab found under DESTDIR.
set(DUSK_INITTAB ${CMAKE_INSTALL_FULL_SYSCONFDIR}/inittab)
set(DUSK_PLACE_SEND_LINE ${PROJECT_BINARY_DIR}/sysv/place-send-line.sh)
configure_file(sysv/inittab_line.cmake.in ${PROJECT_BINARY_DIR}/sysv/inittab_line.cmake @ONLY)
install(SCRIPT ${PROJECT_BINARY_DIR}/sysv/inittab_line.cmake ${inittab_install})
