# Cross build for riscv64-linux-gnu with Debian's cross compilers and sysroot.
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(KVRSIG_CROSS_TRIPLET riscv64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian-linux-cross.cmake)
