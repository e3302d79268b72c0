# What the cross toolchain files share: Debian's cross compiler for DUSK_TARGET_TRIPLE and
# qemu-user (DUSK_QEMU_NAME, with DUSK_QEMU_OPTIONS) to run what is built here on this machine.
# A dynamic build runs with the target's libraries looked up under the cross sysroot first, or
# uClibc-ng's folder (that tree has no etc/, dev/, tmp/ or var/, so the paths the programs and
# tests use are the host's); a static build (DUSK_STATIC) needs no libraries, so qemu runs it
# as it is.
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
# Programs against uClibc-ng (DUSK_LIBC=uclibc, CMakeLists.txt) find its libraries in the
# folder tools/build-uclibc.sh installs it into, as the board has them; everything else is
# static then.
if(DEFINED ENV{DUSK_UCLIBC_CACHE})
    set(uclibc_cache $ENV{DUSK_UCLIBC_CACHE})
else()
    set(uclibc_cache $ENV{HOME}/.cache/dusk-uclibc)
endif()
set(DUSK_UCLIBC_ROOT ${uclibc_cache}/sysroot CACHE PATH
    "uClibc-ng for the target, as tools/build-uclibc.sh installs it")
if(DUSK_STATIC)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${DUSK_QEMU} ${DUSK_QEMU_OPTIONS})
else()
    if(DUSK_LIBC STREQUAL "uclibc")
        set(libraries ${DUSK_UCLIBC_ROOT})
    else()
        set(libraries ${DUSK_SYSROOT})
    endif()
    set(CMAKE_CROSSCOMPILING_EMULATOR ${DUSK_QEMU} ${DUSK_QEMU_OPTIONS} -L ${libraries})
    # qemu -L looks every absolute path up under that folder first.
    foreach(dir etc dev tmp var)
        if(EXISTS ${libraries}/${dir})
            message(FATAL_ERROR "${libraries}/${dir} exists: under ${DUSK_QEMU_NAME} -L the "
                                "programs and tests would see it in place of /${dir}")
        endif()
    endforeach()
endif()
