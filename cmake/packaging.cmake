# The Debian package, built by packaging/build-deb.sh from this build: the programs, their
# manual pages and units, the copyright and changelog Debian asks for, and maintainer scripts
# that set the units up. It is labelled with the build's architecture (the cross toolchain file
# sets DUSK_DEB_ARCHITECTURE; a native build asks dpkg). A static build makes duskctl-static
# instead of duskctl. Here the control file is written; the script stages, normalises and packs.
set(DUSK_PACKAGE_CONTACT "The duskctl authors <duskctl@example.org>"
    CACHE STRING "Maintainer field of the package, and the contact in its copyright and changelog")

if(DUSK_STATIC)
    set(DUSK_DEB_NAME ${PROJECT_NAME}-static)
    # The static programs need nothing installed. They install the same files as the default
    # package, so only one of the two can be installed; Replaces lets dpkg swap this one in for
    # an installed duskctl in one step.
    set(DUSK_DEB_RELATIONS "Conflicts: ${PROJECT_NAME}\nReplaces: ${PROJECT_NAME}")
    # lintian takes a position-independent program without an interpreter (a static PIE) for a
    # shared library, one that would need libc.
    set(DUSK_DEB_STATIC_OVERRIDES "# The programs are static PIEs, not shared libraries.\n")
    string(REGEX REPLACE "^/" "" sbin ${CMAKE_INSTALL_FULL_SBINDIR})
    get_property(programs GLOBAL PROPERTY DUSK_PROGRAMS)
    foreach(program IN LISTS programs)
        string(APPEND DUSK_DEB_STATIC_OVERRIDES "${DUSK_DEB_NAME}: shared-library-lacks-prerequisites "
               "[${sbin}/${program}]\n")
    endforeach()
else()
    set(DUSK_DEB_NAME ${PROJECT_NAME})
    # dpkg-shlibdeps cannot read the target's libraries in a cross build. The programs need
    # libc alone (tests/check_linkage.sh), at most symbol version 2.34 (__libc_start_main of
    # any program linked against glibc 2.34 or later; tests/check_package.sh keeps this true).
    set(DUSK_DEB_RELATIONS "Depends: libc6 (>= 2.34)")
    set(DUSK_DEB_STATIC_OVERRIDES "")
endif()
if(NOT DUSK_DEB_ARCHITECTURE)
    execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE DUSK_DEB_ARCHITECTURE
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
configure_file(${PROJECT_SOURCE_DIR}/packaging/deb/control.in ${PROJECT_BINARY_DIR}/deb/control @ONLY)
# Maintainer scripts: enable the units on install, stop them on removal, forget them on purge.
foreach(script postinst prerm postrm)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/deb/${script} ${PROJECT_BINARY_DIR}/deb/${script}
                   COPYONLY)
endforeach()

# Debian's copyright file (machine-readable) and changelog, in the package's documentation
# folder; the changelog compressed without a name or time stamp, as for the manual pages.
set(doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/${DUSK_DEB_NAME})
configure_file(${PROJECT_SOURCE_DIR}/packaging/deb/copyright ${PROJECT_BINARY_DIR}/deb/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/deb/changelog ${PROJECT_BINARY_DIR}/deb/changelog @ONLY)
dusk_gzip(deb_changelog ${PROJECT_BINARY_DIR}/deb/changelog ${PROJECT_BINARY_DIR}/deb/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/deb/copyright ${PROJECT_BINARY_DIR}/deb/changelog.gz
        DESTINATION ${doc})
# What lintian would flag on purpose, each with the reason: for the Debian package alone, as
# the install component deb that only packaging/build-deb.sh installs.
configure_file(${PROJECT_SOURCE_DIR}/packaging/deb/lintian-overrides
               ${PROJECT_BINARY_DIR}/deb/${DUSK_DEB_NAME} @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/deb/${DUSK_DEB_NAME}
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT deb EXCLUDE_FROM_ALL)

# The folders the programs need on a systemd image, made by systemd-tmpfiles at boot (and by the
# Debian package's postinst at once).
install(FILES ${PROJECT_SOURCE_DIR}/systemd/tmpfiles.d/duskctl.conf DESTINATION lib/tmpfiles.d
        ${DUSK_SYSTEMD_INSTALL})
