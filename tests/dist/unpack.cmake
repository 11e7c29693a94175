# Builds the Windows package (the `dist` target) and unpacks the zip afresh into OUT.
#   cmake -DBUILD_DIR=... -DZIP=... -DOUT=dir -P unpack.cmake
cmake_minimum_required(VERSION 3.20)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target dist
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "building the package failed:\n${out}${err}")
endif()
if(NOT EXISTS "${ZIP}")
    message(FATAL_ERROR "the dist target made no ${ZIP}")
endif()
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf "${ZIP}"
                WORKING_DIRECTORY "${OUT}" ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "unpacking ${ZIP} failed: ${err}")
endif()
message(STATUS "${ZIP} unpacked into ${OUT}")
