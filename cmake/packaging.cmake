# The Debian package (cpack -G DEB): the programs, their manual pages and units, labelled with
# the build's architecture (the cross toolchain file sets CPACK_DEBIAN_PACKAGE_ARCHITECTURE;
# a native build asks dpkg). A static build makes duskctl-static instead of duskctl.
set(DUSK_PACKAGE_CONTACT "root <root@localhost>" CACHE STRING "Maintainer field of the package")

set(CPACK_GENERATOR DEB)
if(DUSK_STATIC)
    set(CPACK_PACKAGE_NAME ${PROJECT_NAME}-static)
else()
    set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
endif()
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${DUSK_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "AVR power controller tool and FTP name table writer")
set(CPACK_PACKAGE_DESCRIPTION "duskctl reads, clears and sleeps the board's AVR power \
controller; ftpnames rebuilds the FTP user and group name tables from the account databases.")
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

include(CPack)
