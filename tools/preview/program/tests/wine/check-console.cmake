# diffuser-preview.exe writing to a console, as it does in cmd.exe or PowerShell.
#   cmake -DSCRIPT=script -DWINE_RUN=... -DPROGRAM=exe -DWINE_TESTS=tests/wine
#         -P check-console.cmake
# Wine gives a program a console when it runs on a terminal; script(1) provides one, and
# Wine shows on it in UTF-8 the characters the console received. Run from cmd.exe, the
# report's "±" arrives as itself, not as "Â±" (its UTF-8 bytes read in the console's own
# code page). That the console's code page is put back afterwards cannot be seen here:
# under Wine a program's SetConsoleOutputCP does not outlast it.
cmake_minimum_required(VERSION 3.20)
include(${WINE_TESTS}/non-ascii.cmake)

string(REPLACE "/" "\\" windows_program "Z:${PROGRAM}")
set(inner "${windows_program} -x 10 -y 10 --rays 2000")
execute_process(COMMAND "${SCRIPT}" -qec "${WINE_RUN} cmd /c '${inner}'" /dev/null
                INPUT_FILE /dev/null OUTPUT_VARIABLE raw ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the run on a terminal failed (${rc}):\n${raw}${err}")
endif()
# What the terminal shows: the console's cursor and erase sequences removed.
string(ASCII 27 esc)
string(REGEX REPLACE "${esc}\\[[0-9;?]*[A-Za-z]" "" shown "${raw}")
string(REPLACE "\r" "" shown "${shown}")

expect_plus_minus("${shown}" "the console")
message(STATUS "the console shows:\n${shown}")
