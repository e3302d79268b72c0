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
