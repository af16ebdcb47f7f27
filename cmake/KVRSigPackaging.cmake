# Install rules, the CMake config package, pkg-config and the Debian packages.
#
# Three install components, split the way Debian splits a C library:
#   runtime      libkvrsig.so.1.1.0 and its soname link     -> libkvrsig1
#   development  header, libkvrsig.so link, CMake package, .pc -> libkvrsig-dev
#   tool         the kvrsig command-line tool and its manual page -> kvrsig
#                (declared by tools/kvrsig, when the tool is built)

include(CMakePackageConfigHelpers)

set(KVRSIG_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/KVRSig"
    CACHE STRING "Where the CMake package files go, relative to the prefix")
mark_as_advanced(KVRSIG_CMAKE_DIR)

install(TARGETS kvrsig
  EXPORT KVRSigTargets
  RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT runtime
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT development)

install(FILES "${PROJECT_SOURCE_DIR}/include/kvrsig.h"
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}" COMPONENT development)

install(EXPORT KVRSigTargets
  NAMESPACE KVRSig::
  FILE KVRSigTargets.cmake
  DESTINATION "${KVRSIG_CMAKE_DIR}"
  COMPONENT development)

configure_package_config_file(
  "${PROJECT_SOURCE_DIR}/cmake/KVRSigConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/KVRSigConfig.cmake"
  INSTALL_DESTINATION "${KVRSIG_CMAKE_DIR}")

# A host built against 1.x runs with every later 1.x: the six functions, the
# type numbers and the quality bits only ever change with the major version.
write_basic_package_version_file(
  "${PROJECT_BINARY_DIR}/KVRSigConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}"
  COMPATIBILITY SameMajorVersion)

install(FILES
    "${PROJECT_BINARY_DIR}/KVRSigConfig.cmake"
    "${PROJECT_BINARY_DIR}/KVRSigConfigVersion.cmake"
  DESTINATION "${KVRSIG_CMAKE_DIR}"
  COMPONENT development)

# pkg-config: written at install time, so that its prefix is the one the
# files actually go to.
configure_file("${PROJECT_SOURCE_DIR}/cmake/KVRSigPkgConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/KVRSigPkgConfig.cmake" @ONLY)
install(SCRIPT "${PROJECT_BINARY_DIR}/KVRSigPkgConfig.cmake" COMPONENT development)

# The licence, at the top of the prefix on Windows, where an unpacked archive
# is all a user has; the Debian packages carry it in their copyright files.
if(WIN32)
  install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION . COMPONENT runtime)
endif()

# The parts that install files of their own (the tool) declare their
# components in the global property KVRSIG_PACKAGE_COMPONENTS.
get_property(kvrsig_part_components GLOBAL PROPERTY KVRSIG_PACKAGE_COMPONENTS)

# ---------------------------------------------------------------------------
# CPack: Debian packages, one per component; on Windows one ZIP archive.

if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()

set(CPACK_PACKAGE_NAME "kvrsig")
set(CPACK_PACKAGE_VENDOR "KVRSig developers")
set(CPACK_PACKAGE_CONTACT "KVRSig developers <kvrsig@example.org>")
# Each package's synopsis is the first line of its own description below;
# CPack prepends the summary unless it is left at its default.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
if(WIN32)
  # One archive of the DLL, the header, the .def and both import libraries
  # (KVRSig.dll.a for GNU linkers, KVRSig.lib for Microsoft's), and LICENSE.
  set(CPACK_GENERATOR "ZIP")
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_PACKAGE_FILE_NAME "KVRSig-${PROJECT_VERSION}-win64")
  else()
    set(CPACK_PACKAGE_FILE_NAME "KVRSig-${PROJECT_VERSION}-win32")
  endif()
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
else()
  set(CPACK_GENERATOR "DEB")
endif()

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development ${kvrsig_part_components})
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "${PROJECT_DESCRIPTION}")
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
set(CPACK_COMPONENT_TOOL_DEPENDS runtime)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION "libs")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
find_program(KVRSIG_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KVRSIG_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The tool needs libkvrsig.so.1, which is in no installed package yet: let
  # dpkg-shlibdeps find it in the build tree. The tool's package names its
  # dependency on libkvrsig1 itself, below.
  get_target_property(kvrsig_library_dir kvrsig BINARY_DIR)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${kvrsig_library_dir}")
  # Packages for another architecture: the libraries the packages link are
  # looked up in that architecture's root of Debian packages
  # (cmake/KVRSigDebianRoot.cmake), whose shlibs and symbols then give the
  # dependencies, instead of in the build machine's own library directories.
  set(KVRSIG_DEB_SYSROOT "" CACHE PATH
      "Root of the packages' architecture, for dpkg-shlibdeps")
  if(KVRSIG_DEB_SYSROOT)
    list(APPEND CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
      "${KVRSIG_DEB_SYSROOT}/lib/${KVRSIG_CROSS_TRIPLET}" "${KVRSIG_DEB_SYSROOT}/usr/lib/${KVRSIG_CROSS_TRIPLET}")
  endif()
endif()

set(kvrsig_deb_version "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME "libkvrsig${PROJECT_VERSION_MAJOR}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION "libs")
# A shlibs file, and the ldconfig trigger instead of maintainer scripts that
# call ldconfig, as Debian's own shared-library packages have them. The
# shlibs file is written here rather than by CPack, which would look for a
# soname in every package's shared objects (python3-kvrsig's extension has
# none, and needs none). CPack would add the maintainer scripts to a package
# whose files it scans and finds a library in /usr/lib: this package's
# Depends come from dpkg-shlibdeps run by cmake/KVRSigShlibDepends.cmake
# instead (when dpkg-shlibdeps is there).
set(kvrsig_shlibs "${PROJECT_BINARY_DIR}/debian-control/shlibs")
file(WRITE "${kvrsig_shlibs}"
  "libkvrsig ${PROJECT_VERSION_MAJOR} libkvrsig${PROJECT_VERSION_MAJOR} (>= ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA "${PROJECT_SOURCE_DIR}/cmake/debian/triggers" "${kvrsig_shlibs}")
if(KVRSIG_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_BINARY_DIR}/KVRSigCPackProject.cmake")
  file(GENERATE OUTPUT "${CPACK_PROJECT_CONFIG_FILE}" CONTENT
"set(kvrsig_library \"$<TARGET_FILE:kvrsig>\")
set(kvrsig_library_dir \"${CMAKE_INSTALL_LIBDIR}\")
set(kvrsig_private_dirs \"${CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS}\")
set(kvrsig_work \"${PROJECT_BINARY_DIR}/debian-shlibdeps\")
include(\"${PROJECT_SOURCE_DIR}/cmake/KVRSigShlibDepends.cmake\")
")
endif()
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
"signal conditioning of raw device words - shared library
KVRSig converts raw device integers into 32-bit float engineering values
and back, under 21 fixed conditioning types (binary counts with and without
alarming, linear words, BCD, live zero, square root), and reports problems
in an OPC-style 16-bit quality word.
.
This package holds the shared library.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME "libkvrsig-dev")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION "libdevel")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libkvrsig${PROJECT_VERSION_MAJOR} (= ${kvrsig_deb_version})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
"signal conditioning of raw device words - development files
KVRSig converts raw device integers into 32-bit float engineering values
and back, under 21 fixed conditioning types.
.
This package holds the C header, the CMake package (KVRSig::kvrsig)
and the pkg-config file.")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME "kvrsig")
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "libkvrsig${PROJECT_VERSION_MAJOR} (= ${kvrsig_deb_version})")
set(CPACK_DEBIAN_TOOL_DESCRIPTION
"signal conditioning of raw device words - command-line tool
The kvrsig tool lists the conditioning types of KVRSig, shows one, converts
raw words to engineering values and back, and sweeps a type's transfer
curve.")
# Where the tool was built with its service (the cross-built packages are not).
if(TARGET kvrsig-tool-serve)
  string(APPEND CPACK_DEBIAN_TOOL_DESCRIPTION " kvrsig serve reads many Modbus devices and publishes their
points to MQTT, InfluxDB or stdout by exception, with a store-and-forward
queue on disk; the package installs it as the systemd unit
kvrsig-serve@.service.")
endif()

include(KVRSigPython)  # python3-kvrsig, when python/ builds the extension

# Debian's copyright and changelog for every package, from cmake/debian/.
if(WIN32)
  set(kvrsig_debian_components "")
else()
  set(kvrsig_debian_components ${CPACK_COMPONENTS_ALL})
endif()
foreach(component IN LISTS kvrsig_debian_components)
  string(TOUPPER "${component}" upper)
  set(package "${CPACK_DEBIAN_${upper}_PACKAGE_NAME}")
  set(docdir "${PROJECT_BINARY_DIR}/debian-doc/${package}")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/debian-copyright.in" "${docdir}/copyright" @ONLY)
  configure_file("${PROJECT_SOURCE_DIR}/cmake/debian-changelog.in" "${docdir}/changelog.Debian" @ONLY)
  if(NOT EXISTS "${docdir}/changelog.Debian.gz"
     OR "${docdir}/changelog.Debian" IS_NEWER_THAN "${docdir}/changelog.Debian.gz")
    execute_process(COMMAND gzip -n -9 -f -k "${docdir}/changelog.Debian")
  endif()
  install(FILES "${docdir}/copyright" "${docdir}/changelog.Debian.gz"
    DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}"
    COMPONENT ${component}
    EXCLUDE_FROM_ALL)
endforeach()

include(CPack)
