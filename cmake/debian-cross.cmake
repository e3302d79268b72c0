# What the cross toolchain files share: Debian's cross compiler for DUSK_TARGET_TRIPLE and
# qemu-user (DUSK_QEMU_NAME, with DUSK_QEMU_OPTIONS) to run what is built here on this machine.
# A dynamic build runs with the target's libraries looked up under the cross sysroot first
# (that tree has no etc/, dev/, tmp/ or var/, so the paths the programs and tests use are the
# host's); a static build (DUSK_STATIC) needs no libraries, so qemu runs it as it is.
set(CMAKE_SYSTEM_NAME Linux)

set(DUSK_SYSROOT /usr/${DUSK_TARGET_TRIPLE})
set(CMAKE_C_COMPILER ${DUSK_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${DUSK_TARGET_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH ${DUSK_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(DUSK_QEMU ${DUSK_QEMU_NAME} REQUIRED)
if(DUSK_STATIC)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${DUSK_QEMU} ${DUSK_QEMU_OPTIONS})
else()
    set(CMAKE_CROSSCOMPILING_EMULATOR ${DUSK_QEMU} ${DUSK_QEMU_OPTIONS} -L ${DUSK_SYSROOT})
    # qemu -L looks every absolute path up under the sysroot first.
    foreach(dir etc dev tmp var)
        if(EXISTS ${DUSK_SYSROOT}/${dir})
            message(FATAL_ERROR "${DUSK_SYSROOT}/${dir} exists: under ${DUSK_QEMU_NAME} -L the "
                                "programs and tests would see it in place of /${dir}")
        endif()
    endforeach()
endif()
