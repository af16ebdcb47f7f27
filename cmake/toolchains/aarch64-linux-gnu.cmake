# Cross build for aarch64-linux-gnu with Debian's cross compilers and sysroot.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(KVRSIG_CROSS_TRIPLET aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian-linux-cross.cmake)
