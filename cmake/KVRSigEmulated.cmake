# kvrsig_emulated_program(<variable> <target>)
#   Sets <variable> to what a test starts to run <target>: the program itself,
#   or in a cross build a shell script that runs it under
#   CMAKE_CROSSCOMPILING_EMULATOR (qemu), for tests that start the program
#   themselves (a Python test, a test that spawns the tool) rather than
#   through add_test, which adds the emulator on its own. The script execs
#   the emulator, so a signal sent to its process id reaches the program.
function(kvrsig_emulated_program variable target)
  if(NOT CMAKE_CROSSCOMPILING OR NOT CMAKE_CROSSCOMPILING_EMULATOR)
    set(${variable} "$<TARGET_FILE:${target}>" PARENT_SCOPE)
    return()
  endif()
  set(command "")
  foreach(word IN LISTS CMAKE_CROSSCOMPILING_EMULATOR)
    string(APPEND command "'${word}' ")
  endforeach()
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}-emulated")
  file(GENERATE OUTPUT "${script}"
    CONTENT "#!/bin/sh\nexec ${command}'$<TARGET_FILE:${target}>' \"$@\"\n"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(${variable} "${script}" PARENT_SCOPE)
endfunction()
