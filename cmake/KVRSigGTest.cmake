# GoogleTest: the installed package when it fits the target, otherwise built
# from Debian's sources in /usr/src/googletest (what a cross build needs).
if(TARGET GTest::gtest_main)
  return()
endif()

if(NOT CMAKE_CROSSCOMPILING)
  find_package(GTest CONFIG QUIET)
endif()

if(NOT GTest_FOUND)
  set(KVRSIG_GTEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH "GoogleTest sources")
  if(NOT EXISTS "${KVRSIG_GTEST_SOURCE_DIR}/CMakeLists.txt")
    message(FATAL_ERROR "KVRSig tests: GoogleTest not found (Debian: libgtest-dev, or googletest for "
      "cross builds); -DKVRSIG_BUILD_TESTS=OFF builds without the tests")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory("${KVRSIG_GTEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/_googletest" EXCLUDE_FROM_ALL SYSTEM)
  if(NOT TARGET GTest::gtest_main)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
endif()

include(GoogleTest)
