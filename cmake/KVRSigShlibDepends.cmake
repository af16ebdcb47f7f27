# Run by cpack (CPACK_PROJECT_CONFIG_FILE, written by KVRSigPackaging.cmake):
# libkvrsig1's Depends from dpkg-shlibdeps on the built library, as CPack's
# own CPACK_DEBIAN_PACKAGE_SHLIBDEPS would give it. CPack's scan of the
# package's files is left off for this one package because, finding a
# shared library under /usr/lib, it would also write maintainer scripts that
# call ldconfig, where the package has the ldconfig trigger instead.
#
# Set before: kvrsig_library (the built libkvrsig.so.1.1.0),
# kvrsig_library_dir (its directory in the package), kvrsig_private_dirs
# (dpkg-shlibdeps -l), kvrsig_work (a scratch directory).
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
file(REMOVE_RECURSE "${kvrsig_work}")
# dpkg-shlibdeps reads debian/control, and wants the object inside the
# directory tree of a package (DEBIAN/ at its top).
file(MAKE_DIRECTORY "${kvrsig_work}/debian" "${kvrsig_work}/package/DEBIAN")
file(WRITE "${kvrsig_work}/debian/control" "Source: kvrsig\n\nPackage: libkvrsig1\nArchitecture: any\n")
file(COPY "${kvrsig_library}" DESTINATION "${kvrsig_work}/package/${kvrsig_library_dir}")
get_filename_component(kvrsig_library_name "${kvrsig_library}" NAME)
set(kvrsig_l_options "")
foreach(dir IN LISTS kvrsig_private_dirs)
  list(APPEND kvrsig_l_options "-l${dir}")
endforeach()
execute_process(
  COMMAND dpkg-shlibdeps -O ${kvrsig_l_options} "package/${kvrsig_library_dir}/${kvrsig_library_name}"
  WORKING_DIRECTORY "${kvrsig_work}"
  RESULT_VARIABLE kvrsig_result OUTPUT_VARIABLE kvrsig_output ERROR_VARIABLE kvrsig_error
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT kvrsig_result EQUAL 0 OR NOT kvrsig_output MATCHES "^shlibs:Depends=(.+)$" OR kvrsig_error)
  message(FATAL_ERROR "dpkg-shlibdeps on ${kvrsig_library_name}: ${kvrsig_output} ${kvrsig_error}")
endif()
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
