# Cross build for arm-linux-gnueabihf with Debian's cross compilers and sysroot.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(KVRSIG_CROSS_TRIPLET arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/debian-linux-cross.cmake)
