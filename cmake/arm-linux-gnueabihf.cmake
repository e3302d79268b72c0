# Cross build for boards with a 32-bit ARMv7 and the hard-float ABI (Debian's armhf), with
# Debian's g++-arm-linux-gnueabihf; tests run under qemu-arm.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(DUSK_TARGET_TRIPLE arm-linux-gnueabihf)
set(DUSK_QEMU_NAME qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
