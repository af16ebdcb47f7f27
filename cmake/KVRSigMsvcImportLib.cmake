# KVRSig.lib: the import library in the format Microsoft's linker reads, for
# hosts built with Microsoft's tools against a DLL built with mingw-w64
# (whose own import library, KVRSig.dll.a, only GNU linkers read). Made from
# the .def, so it names exactly the six exports; on 32-bit x86 the names are
# the undecorated cdecl ones. Included from src/ for the kvrsig target on
# Windows; a toolchain of Microsoft's own writes KVRSig.lib as it links.
if(MSVC)
  return()
endif()

# The .def itself, for hosts whose tools make their own import library.
set(kvrsig_def "${CMAKE_CURRENT_SOURCE_DIR}/kvrsig.def")
if(KVRSIG_INSTALL)
  install(FILES "${kvrsig_def}" DESTINATION "${CMAKE_INSTALL_LIBDIR}" RENAME KVRSig.def
    COMPONENT development)
endif()

if(KVRSIG_TARGET_X86_32)
  set(kvrsig_dlltool_machine i386)
elseif(CMAKE_SIZEOF_VOID_P EQUAL 8 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(ARM64|aarch64|arm64)$")
  set(kvrsig_dlltool_machine arm64)
elseif(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(kvrsig_dlltool_machine i386:x86-64)
else()
  kvrsig_part_impossible(msvc-import-lib "no import library machine for ${CMAKE_SYSTEM_PROCESSOR}")
  return()
endif()

find_program(KVRSIG_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14
  DOC "llvm-dlltool, which writes KVRSig.lib from the .def")
kvrsig_part_needs(msvc-import-lib KVRSIG_LLVM_DLLTOOL "no llvm-dlltool (Debian: llvm)")
if(NOT KVRSIG_LLVM_DLLTOOL)
  return()
endif()

set(kvrsig_msvc_lib "${CMAKE_CURRENT_BINARY_DIR}/KVRSig.lib")
add_custom_command(OUTPUT "${kvrsig_msvc_lib}"
  COMMAND "${KVRSIG_LLVM_DLLTOOL}" -m ${kvrsig_dlltool_machine} -d "${kvrsig_def}" -l "${kvrsig_msvc_lib}"
  DEPENDS "${kvrsig_def}"
  COMMENT "KVRSig.lib for Microsoft's linker"
  VERBATIM)
add_custom_target(kvrsig-msvc-import-lib ALL DEPENDS "${kvrsig_msvc_lib}")
set_target_properties(kvrsig PROPERTIES
  KVRSIG_MSVC_IMPORT_LIB "${kvrsig_msvc_lib}" KVRSIG_DLLTOOL_MACHINE ${kvrsig_dlltool_machine})
if(KVRSIG_INSTALL)
  install(FILES "${kvrsig_msvc_lib}" DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT development)
endif()
