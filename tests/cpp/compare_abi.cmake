# Runs PROGRAM and fails unless its output is the file EXPECTED, showing both when they differ.
execute_process(COMMAND ${PROGRAM} OUTPUT_VARIABLE actual RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} failed: ${status}")
endif()
file(READ ${EXPECTED} expected)
if(NOT actual STREQUAL expected)
  message(FATAL_ERROR "The C ABI of qirex_factory.h changed. If that is deliberate, bump its "
    "version, record it in CHANGELOG.md and update ${EXPECTED}.\nExpected:\n${expected}\n"
    "Actual:\n${actual}")
endif()
