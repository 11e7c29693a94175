# diffuser-preview.exe under Wine, beside the Linux build of the same source.
#   cmake -DWINE_RUN=... -DPROGRAM=exe -DNATIVE=linux-program -DOUT=dir -P check-preview.cmake
# The Windows program loads the DLL beside it by default, traces the 10 x 10 diffuser with
# 10^6 rays and writes its picture; its widths are 10 ± 0.5 degrees and agree with the
# Linux program's within 1 % (the two platforms' elementary functions may differ in the
# last bit, so a few rays may go their own way). Then the error paths: a missing library
# and an unwritable picture give a message, a non-zero exit and no file.
cmake_minimum_required(VERSION 3.20)
separate_arguments(wine UNIX_COMMAND "${WINE_RUN}")

function(widths text out)
    string(REGEX MATCH "FWHM along x: +([0-9.]+)" mx "${text}")
    set(x ${CMAKE_MATCH_1})
    string(REGEX MATCH "FWHM along y: +([0-9.]+)" my "${text}")
    set(y ${CMAKE_MATCH_1})
    if(x STREQUAL "" OR y STREQUAL "")
        message(FATAL_ERROR "no widths in:\n${text}")
    endif()
    set(${out} ${x} ${y} PARENT_SCOPE)
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/decimals.cmake)

file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
execute_process(COMMAND ${wine} "${PROGRAM}" -x 10 -y 10 --rays 1000000 --png "${OUT}/far.png"
                OUTPUT_VARIABLE win ERROR_VARIABLE win_err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "Windows program failed (${rc}):\n${win}${win_err}")
endif()
if(NOT win MATCHES "parameter 1: +X direction angle" OR NOT win MATCHES "parameter 2: +Y direction angle")
    message(FATAL_ERROR "parameter names missing:\n${win}")
endif()
execute_process(COMMAND "${NATIVE}" -x 10 -y 10 --rays 1000000
                OUTPUT_VARIABLE lin RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "Linux program failed (${rc})")
endif()
widths("${win}" w)
widths("${lin}" l)
list(GET w 0 wx)
list(GET w 1 wy)
list(GET l 0 lx)
list(GET l 1 ly)
near(${wx} 10 0.5 "width along x")
near(${wy} 10 0.5 "width along y")
near(${wx} ${lx} 0.1 "Windows and Linux widths along x")
near(${wy} ${ly} 0.1 "Windows and Linux widths along y")

file(READ "${OUT}/far.png" signature LIMIT 8 HEX)
if(NOT signature STREQUAL "89504e470d0a1a0a")
    message(FATAL_ERROR "far.png is not a PNG file (${signature})")
endif()

# Errors: a message, a non-zero exit, nothing left behind.
foreach(case "library" "picture")
    if(case STREQUAL "library")
        set(args --library "${OUT}/missing.dll" --png "${OUT}/never.png")
        set(expected "cannot load library")
    else()
        set(args --png "${OUT}/no/such/dir/never.png")
        set(expected "cannot write")
    endif()
    execute_process(COMMAND ${wine} "${PROGRAM}" ${args} --rays 1000
                    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
    if(rc EQUAL 0 OR NOT err MATCHES "${expected}")
        message(FATAL_ERROR "${case}: expected a failure saying '${expected}', got ${rc}:\n${out}${err}")
    endif()
endforeach()
file(GLOB left "${OUT}/*")
if(NOT left STREQUAL "${OUT}/far.png")
    message(FATAL_ERROR "files left behind: ${left}")
endif()
