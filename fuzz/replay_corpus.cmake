# Runs a fuzz target once on every file of its corpus (no fuzzing): each seed
# and each kept finding must pass. -DTARGET=fuzzer -DCORPUS=directory
file(GLOB inputs LIST_DIRECTORIES false "${CORPUS}/*")
if(NOT inputs)
  message(FATAL_ERROR "no inputs in ${CORPUS}")
endif()
execute_process(COMMAND ${TARGET} -runs=1 ${inputs} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${TARGET} failed on its corpus ${CORPUS} (status ${status})")
endif()
list(LENGTH inputs count)
message(STATUS "${count} inputs of ${CORPUS} passed")
