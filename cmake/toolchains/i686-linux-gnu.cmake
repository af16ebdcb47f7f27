# Cross build for i686-linux-gnu with Debian's cross compilers and sysroot.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KVRSIG_CROSS_TRIPLET i686-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian-linux-cross.cmake)
