# The Debian package (cpack -G DEB): the programs, their manual pages and units, labelled with
# the build's architecture (the cross toolchain file sets CPACK_DEBIAN_PACKAGE_ARCHITECTURE;
# a native build asks dpkg).
set(DUSK_PACKAGE_CONTACT "root <root@localhost>" CACHE STRING "Maintainer field of the package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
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
# dpkg-shlibdeps cannot read the target's libraries in a cross build. The programs need libc
# alone (tests/check_linkage.sh), at most symbol version 2.34 (__libc_start_main of any
# program linked against glibc 2.34 or later; tests/check_package.sh keeps this true).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34)")

include(CPack)
