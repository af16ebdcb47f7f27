# Writes one completion script by running the built tool:
#   cmake -DTOOL=kvrsig -DSHELL_NAME=bash -DOUTPUT=file [-DEMULATOR=...] -P completion.cmake
execute_process(COMMAND ${EMULATOR} "${TOOL}" completion "${SHELL_NAME}"
  OUTPUT_FILE "${OUTPUT}.tmp" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE "${OUTPUT}.tmp")
  message(FATAL_ERROR "${TOOL} completion ${SHELL_NAME} failed: ${result}")
endif()
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
