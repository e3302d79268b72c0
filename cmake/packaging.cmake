# The Debian package (cpack -G DEB): the programs, their manual pages and units, the copyright
# and changelog Debian asks for, and maintainer scripts that set the units up. It is labelled
# with the build's architecture (the cross toolchain file sets CPACK_DEBIAN_PACKAGE_ARCHITECTURE;
# a native build asks dpkg). A static build makes duskctl-static instead of duskctl.
set(DUSK_PACKAGE_CONTACT "The duskctl authors <duskctl@example.org>"
    CACHE STRING "Maintainer field of the package, and the contact in its copyright and changelog")

set(CPACK_GENERATOR DEB)
if(DUSK_STATIC)
    set(CPACK_PACKAGE_NAME ${PROJECT_NAME}-static)
else()
    set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
endif()
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${DUSK_PACKAGE_CONTACT})
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "board power controller tool and FTP name table writer
duskctl talks to the board's power controller over the serial line
/dev/ttyTS0: it reads the controller's status word, can clear it and put
the board to sleep for a number of seconds, and records what it learnt in
/var/lib/avr/status.

ftpnames rebuilds the fixed-slot FTP name tables /var/adm/ftp/users and
/var/adm/ftp/groups from the user and group databases.")
# The units name the programs by their installed path, so the package installs there too.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
if(DUSK_STATIC)
    # The static programs need nothing installed. They install the same files as the default
    # package, so only one of the two can be installed; Replaces lets dpkg swap this one in for
    # an installed duskctl in one step.
    set(CPACK_DEBIAN_PACKAGE_CONFLICTS ${PROJECT_NAME})
    set(CPACK_DEBIAN_PACKAGE_REPLACES ${PROJECT_NAME})
else()
    # dpkg-shlibdeps cannot read the target's libraries in a cross build. The programs need
    # libc alone (tests/check_linkage.sh), at most symbol version 2.34 (__libc_start_main of
    # any program linked against glibc 2.34 or later; tests/check_package.sh keeps this true).
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34)")
endif()

# Debian's copyright file (machine-readable) and changelog, in the package's documentation
# folder; the changelog compressed without a name or time stamp, as for the manual pages.
set(doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_PACKAGE_NAME})
configure_file(${PROJECT_SOURCE_DIR}/packaging/deb/copyright ${PROJECT_BINARY_DIR}/deb/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/deb/changelog ${PROJECT_BINARY_DIR}/deb/changelog @ONLY)
dusk_gzip(deb_changelog ${PROJECT_BINARY_DIR}/deb/changelog ${PROJECT_BINARY_DIR}/deb/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/deb/copyright ${PROJECT_BINARY_DIR}/deb/changelog.gz
        DESTINATION ${doc})
# What lintian would flag on purpose, each with the reason.
configure_file(${PROJECT_SOURCE_DIR}/packaging/deb/lintian-overrides
               ${PROJECT_BINARY_DIR}/deb/${CPACK_PACKAGE_NAME} @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/deb/${CPACK_PACKAGE_NAME}
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides)

# Maintainer scripts: enable the units on install, stop them on removal, forget them on purge.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/deb/postinst
    ${PROJECT_SOURCE_DIR}/packaging/deb/prerm ${PROJECT_SOURCE_DIR}/packaging/deb/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
