# Runs one command, prints its output and keeps a copy in a file; fails when it fails.
#   cmake "-DCOMMAND=prog;arg;..." -DOUTPUT=file -P run-and-keep.cmake
cmake_minimum_required(VERSION 3.20)
execute_process(COMMAND ${COMMAND} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
file(WRITE "${OUTPUT}.partial" "${out}")
file(RENAME "${OUTPUT}.partial" "${OUTPUT}")
message("${out}${err}")
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "exit ${rc}: ${COMMAND}")
endif()
