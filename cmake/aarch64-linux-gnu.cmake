# Cross build for boards with a 64-bit ARM (Debian's arm64), with Debian's
# g++-aarch64-linux-gnu; tests run under qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(DUSK_TARGET_TRIPLE aarch64-linux-gnu)
set(DUSK_QEMU_NAME qemu-aarch64)
# The linker pads each segment of a program to 64 KiB by default, so that it loads on kernels
# with 64 KiB pages too; on a board's kernel with 4 KiB pages that is 50 KiB of zeros in each
# program. Set 16384 or 65536 here for a kernel with larger pages (getconf PAGESIZE).
set(DUSK_PAGE_SIZE 4096 CACHE STRING "Largest page size of the kernels the programs run on")
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
