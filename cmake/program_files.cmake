# What ships with each program besides the binary: its manual page and its systemd units, which
# name the program by its installed path.

# Compresses source into output as Debian wants it (gzip -9n: no name or time stamp, so packages
# build reproducibly), as part of every build.
function(dusk_gzip target source output)
    get_filename_component(dir ${output} DIRECTORY)
    add_custom_command(OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
        COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" gzip ${source} ${output}
        DEPENDS ${source}
        VERBATIM)
    add_custom_target(${target} ALL DEPENDS ${output})
    add_dependencies(programs ${target})
endfunction()

# The units and shutdown programs form the install component systemd. DUSK_SYSTEMD_UNITS=OFF
# leaves them out of the default install, for images whose init is not systemd; then
# `cmake --install BUILD --component systemd` installs them (the Buildroot package's hook does).
option(DUSK_SYSTEMD_UNITS "Install the systemd units with everything else" ON)

# Sets var to the install() arguments of component: in the default install only when wanted.
function(dusk_component var component wanted)
    if(wanted)
        set(${var} COMPONENT ${component} PARENT_SCOPE)
    else()
        set(${var} COMPONENT ${component} EXCLUDE_FROM_ALL PARENT_SCOPE)
    endif()
endfunction()
dusk_component(DUSK_SYSTEMD_INSTALL systemd ${DUSK_SYSTEMD_UNITS})
# systemd's folder for the units and shutdown programs: lib/systemd under the prefix, or a path
# of its own, such as Debian 12's /lib/systemd, where its packaging helpers look for units.
set(DUSK_SYSTEMD_DIR lib/systemd CACHE STRING "systemd's folder, under the prefix unless absolute")

# dusk_program_files(PROGRAM UNITS FILE... UNIT_LINKS LINK... SHUTDOWN_HOOKS FILE...):
# man/PROGRAM.8, the named units in systemd/ and links to them in systemd/*.wants/, and the
# named programs in systemd/system-shutdown/ that systemd runs as the
# last step of a shutdown. Every file is named: nothing ships for what its name looks like.
function(dusk_program_files target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "UNITS;UNIT_LINKS;SHUTDOWN_HOOKS")
    set(page ${PROJECT_SOURCE_DIR}/man/${target}.8)
    if(NOT EXISTS ${page})
        message(FATAL_ERROR "${target} has no manual page ${page}")
    endif()
    set(compressed ${PROJECT_BINARY_DIR}/man/${target}.8.gz)
    dusk_gzip(${target}_manpage ${page} ${compressed})
    install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)

    foreach(name IN LISTS arg_UNITS)
        dusk_configured(${PROJECT_SOURCE_DIR}/systemd/${name} systemd unit)
        install(FILES ${unit} DESTINATION ${DUSK_SYSTEMD_DIR}/system ${DUSK_SYSTEMD_INSTALL})
    endforeach()
    foreach(name IN LISTS arg_SHUTDOWN_HOOKS)
        dusk_configured(${PROJECT_SOURCE_DIR}/systemd/system-shutdown/${name} systemd/system-shutdown hook)
        install(PROGRAMS ${hook} DESTINATION ${DUSK_SYSTEMD_DIR}/system-shutdown
                ${DUSK_SYSTEMD_INSTALL})
    endforeach()
    # Its links in the .wants folders of systemd's own units (FOLDER.wants/UNIT), shipped as links.
    foreach(link IN LISTS arg_UNIT_LINKS)
        get_filename_component(folder ${link} DIRECTORY)
        install(FILES ${PROJECT_SOURCE_DIR}/systemd/${link}
                DESTINATION ${DUSK_SYSTEMD_DIR}/system/${folder} ${DUSK_SYSTEMD_INSTALL})
    endforeach()
endfunction()

# A file as it ships: a name ending in .in has @CMAKE_INSTALL_FULL_SBINDIR@, @DUSK_SHUTDOWN_DIR@
# and @DUSK_LIBDIR@ filled in, into the build's folder dir. Sets var to the file to install.
cmake_path(ABSOLUTE_PATH DUSK_SYSTEMD_DIR BASE_DIRECTORY ${CMAKE_INSTALL_PREFIX}
           OUTPUT_VARIABLE DUSK_SHUTDOWN_DIR)
string(APPEND DUSK_SHUTDOWN_DIR /system-shutdown)
# Shell pieces that scripts of the programs source, as @DUSK_LIBDIR@ (installed in lib/duskctl).
set(DUSK_LIBDIR ${CMAKE_INSTALL_PREFIX}/lib/duskctl)
function(dusk_configured source dir var)
    if(NOT EXISTS ${source})
        message(FATAL_ERROR "No ${source} to install")
    endif()
    get_filename_component(name ${source} NAME)
    if(name MATCHES "^(.*)\\.in$")
        configure_file(${source} ${PROJECT_BINARY_DIR}/${dir}/${CMAKE_MATCH_1} @ONLY)
        set(${var} ${PROJECT_BINARY_DIR}/${dir}/${CMAKE_MATCH_1} PARENT_SCOPE)
    else()
        set(${var} ${source} PARENT_SCOPE)
    endif()
endfunction()
