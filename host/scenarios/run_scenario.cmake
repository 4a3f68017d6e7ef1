# Runs one scenario through the host and compares its journal with the
# expected one kept beside it. Variables: HOST, COMPARE, SCRIPT, EXPECTED,
# ACTUAL, STATUS (the expected exit status), EMULATOR (optional), LISTEN
# (optional: run the real engine there).
set(listen_option)
if(LISTEN)
  set(listen_option --listen ${LISTEN})
endif()
execute_process(
  COMMAND ${EMULATOR} ${HOST} --quiet --script ${SCRIPT} --journal ${ACTUAL} ${listen_option}
  RESULT_VARIABLE status
  ERROR_VARIABLE errors)
if(NOT status STREQUAL STATUS)
  message(FATAL_ERROR "host exited with ${status}, expected ${STATUS}\n${errors}")
endif()
execute_process(COMMAND ${EMULATOR} ${COMPARE} ${EXPECTED} ${ACTUAL}
                RESULT_VARIABLE differs OUTPUT_VARIABLE diff)
if(NOT differs EQUAL 0)
  message(FATAL_ERROR "${diff}")
endif()
