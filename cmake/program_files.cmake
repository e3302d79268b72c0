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
endfunction()

function(dusk_program_files target)
    set(page ${PROJECT_SOURCE_DIR}/man/${target}.8)
    if(NOT EXISTS ${page})
        message(FATAL_ERROR "${target} has no manual page ${page}")
    endif()
    set(compressed ${PROJECT_BINARY_DIR}/man/${target}.8.gz)
    dusk_gzip(${target}_manpage ${page} ${compressed})
    install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)

    # Its units, systemd/<program>.<type> and systemd/<program>-<name>.<type>, and the programs
    # systemd runs as the last step of a shutdown, systemd/system-shutdown/<program>-<name>.
    file(GLOB units ${PROJECT_SOURCE_DIR}/systemd/${target}.* ${PROJECT_SOURCE_DIR}/systemd/${target}-*)
    foreach(unit IN LISTS units)
        dusk_configured(${unit} systemd unit)
        install(FILES ${unit} DESTINATION lib/systemd/system)
    endforeach()
    # Its links in the .wants folders of systemd's own units, shipped as links.
    file(GLOB wants ${PROJECT_SOURCE_DIR}/systemd/*.wants/${target}-*)
    foreach(link IN LISTS wants)
        get_filename_component(folder ${link} DIRECTORY)
        get_filename_component(folder ${folder} NAME)
        install(FILES ${link} DESTINATION lib/systemd/system/${folder})
    endforeach()
    file(GLOB hooks ${PROJECT_SOURCE_DIR}/systemd/system-shutdown/${target}-*)
    foreach(hook IN LISTS hooks)
        dusk_configured(${hook} systemd/system-shutdown hook)
        install(PROGRAMS ${hook} DESTINATION lib/systemd/system-shutdown)
    endforeach()
endfunction()

# A file as it ships: a name ending in .in has @CMAKE_INSTALL_FULL_SBINDIR@ and
# @DUSK_SHUTDOWN_DIR@ filled in, into the build's folder dir. Sets var to the file to install.
set(DUSK_SHUTDOWN_DIR ${CMAKE_INSTALL_PREFIX}/lib/systemd/system-shutdown)
function(dusk_configured source dir var)
    get_filename_component(name ${source} NAME)
    if(name MATCHES "^(.*)\\.in$")
        configure_file(${source} ${PROJECT_BINARY_DIR}/${dir}/${CMAKE_MATCH_1} @ONLY)
        set(${var} ${PROJECT_BINARY_DIR}/${dir}/${CMAKE_MATCH_1} PARENT_SCOPE)
    else()
        set(${var} ${source} PARENT_SCOPE)
    endif()
endfunction()
