# Cross build for boards with a 32-bit ARMv5TE or later and the soft-float ABI (Debian's
# armel), with Debian's g++-arm-linux-gnueabi. The compiler makes ARMv5TE soft-float code by
# default; saying so keeps any other arm-linux-gnueabi compiler from aiming at a newer CPU.
# Thumb code, as the armhf compiler makes by default, is a quarter smaller than ARM code.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(DUSK_TARGET_TRIPLE arm-linux-gnueabi)
set(CMAKE_C_FLAGS_INIT "-march=armv5te -mfloat-abi=soft -mthumb")
set(CMAKE_CXX_FLAGS_INIT "-march=armv5te -mfloat-abi=soft -mthumb")
# The tests run on an emulated ARMv5TE (ARM926EJ-S), so an instruction that such a board lacks
# fails them.
set(DUSK_QEMU_NAME qemu-arm)
set(DUSK_QEMU_OPTIONS -cpu arm926)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
