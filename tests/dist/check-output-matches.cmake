# Runs one command, which must succeed and print a line containing PATTERN (a regular
# expression).
#   cmake "-DCOMMAND=prog;arg;..." -DPATTERN=regex -P check-output-matches.cmake
cmake_minimum_required(VERSION 3.20)
execute_process(COMMAND ${COMMAND} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "exit ${rc}: ${COMMAND}\n${out}${err}")
endif()
if(NOT out MATCHES "${PATTERN}")
    message(FATAL_ERROR "${COMMAND} printed no '${PATTERN}':\n${out}")
endif()
message(STATUS "'${PATTERN}' printed")
