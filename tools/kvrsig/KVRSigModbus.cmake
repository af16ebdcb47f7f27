# poll and write: Modbus TCP and RTU through libmodbus (PkgConfig::LIBMODBUS,
# found beside CLI11 at the top of this directory).

# In layers: the device link and its replies (modbus_reply, modbus_link);
# the options parsed (modbus_settings); a reading as a record (reading); the
# commands (poll, write). The points and their list are the core's, which
# check reads as well.
add_library(kvrsig-tool-modbus STATIC
  modbus_reply.cpp
  modbus_link.cpp
  modbus_settings.cpp
  reading.cpp
  poll.cpp
  write.cpp)
target_include_directories(kvrsig-tool-modbus PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(kvrsig-tool-modbus PUBLIC kvrsig-tool-core PRIVATE PkgConfig::LIBMODBUS)
target_compile_features(kvrsig-tool-modbus PUBLIC cxx_std_20)
target_compile_options(kvrsig-tool-modbus PRIVATE ${KVRSIG_WARNINGS} ${KVRSIG_NUMERIC_FLAGS})
