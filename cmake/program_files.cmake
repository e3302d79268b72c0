# What ships with each program besides the binary: its manual page, compressed as Debian
# wants it (gzip -9n: no name or time stamp, so packages build reproducibly), and its systemd
# units, which name the program by its installed path.
function(dusk_program_files target)
    set(page ${PROJECT_SOURCE_DIR}/man/${target}.8)
    if(NOT EXISTS ${page})
        message(FATAL_ERROR "${target} has no manual page ${page}")
    endif()
    set(compressed ${PROJECT_BINARY_DIR}/man/${target}.8.gz)
    add_custom_command(OUTPUT ${compressed}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
        COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" gzip ${page} ${compressed}
        DEPENDS ${page}
        VERBATIM)
    add_custom_target(${target}_manpage ALL DEPENDS ${compressed})
    install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)

    # systemd/<program>.<type>, or <program>.<type>.in where @CMAKE_INSTALL_FULL_SBINDIR@ is
    # filled in.
    file(GLOB units ${PROJECT_SOURCE_DIR}/systemd/${target}.*)
    foreach(unit IN LISTS units)
        get_filename_component(name ${unit} NAME)
        if(name MATCHES "^(.*)\\.in$")
            configure_file(${unit} ${PROJECT_BINARY_DIR}/systemd/${CMAKE_MATCH_1} @ONLY)
            set(unit ${PROJECT_BINARY_DIR}/systemd/${CMAKE_MATCH_1})
        endif()
        install(FILES ${unit} DESTINATION lib/systemd/system)
    endforeach()
endfunction()
