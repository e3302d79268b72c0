# Cross build for the board: 32-bit ARM, hard-float ABI, with Debian's cross compiler.
# Programs built here run on this machine through qemu-user, with the ARM libraries
# looked up under the cross sysroot first (that tree has no etc/, dev/, tmp/ or var/, so the
# paths the programs and tests use are the host's).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(DUSK_TARGET_TRIPLE arm-linux-gnueabihf)
set(DUSK_SYSROOT /usr/${DUSK_TARGET_TRIPLE})
set(CMAKE_C_COMPILER ${DUSK_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${DUSK_TARGET_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH ${DUSK_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(DUSK_QEMU_ARM qemu-arm REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${DUSK_QEMU_ARM} -L ${DUSK_SYSROOT})
# qemu-arm -L looks every absolute path up under the sysroot first.
foreach(dir etc dev tmp var)
    if(EXISTS ${DUSK_SYSROOT}/${dir})
        message(FATAL_ERROR "${DUSK_SYSROOT}/${dir} exists: under qemu-arm -L the programs and "
                            "tests would see it in place of /${dir}")
    endif()
endforeach()

set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
