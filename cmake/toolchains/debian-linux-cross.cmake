# What every Linux cross toolchain file here shares: Debian's cross compilers
# for one GNU triplet (KVRSIG_CROSS_TRIPLET, set before this is included) and
# the headers and libraries of that target from its cross sysroot,
# /usr/<triplet>. The flags that decide the numbers come from the project.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${KVRSIG_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${KVRSIG_CROSS_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${KVRSIG_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
