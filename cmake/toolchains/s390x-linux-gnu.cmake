# Cross build for s390x-linux-gnu with Debian's cross compilers and sysroot.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(KVRSIG_CROSS_TRIPLET s390x-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian-linux-cross.cmake)
