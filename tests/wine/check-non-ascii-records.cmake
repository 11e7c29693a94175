# The record tools under Wine with letters outside every ANSI code page in their paths.
#   cmake -DWINE_RUN=... -DHOST=exe -DRECORDS=exe -DLIBRARY=dll -DOUT=dir
#         -P check-non-ascii-records.cmake
# In a folder "Müller Ø 测试" beside a copy of the DLL: diffuser-records.exe writes the
# record set and the catalogue, diffuser-host.exe loads the DLL by its Windows path
# (Z:\...), reads the records and writes its run, asks for names and the version
# resource, and diffuser-records.exe reads all three record files back. Linux finds every
# file under its UTF-8 name, and a missing input is named in UTF-8 in the message.
cmake_minimum_required(VERSION 3.20)
separate_arguments(wine UNIX_COMMAND "${WINE_RUN}")

include(${CMAKE_CURRENT_LIST_DIR}/non-ascii.cmake)
non_ascii_folder("${OUT}" "${LIBRARY}")
get_filename_component(dll_name "${LIBRARY}" NAME)

function(run what)
    execute_process(COMMAND ${wine} ${ARGN}
                    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${what} failed (${rc}):\n${out}${err}")
    endif()
    string(REPLACE "\r" "" out "${out}")
    set(out "${out}" PARENT_SCOPE)
endfunction()

function(written name)
    if(NOT EXISTS "${folder}/${name}")
        file(GLOB there "${folder}/*")
        message(FATAL_ERROR "'${folder}/${name}' not written; the folder holds: ${there}")
    endif()
endfunction()

run("the record set" "${RECORDS}" generate "${folder}/Eingabe Ø.txt")
written("Eingabe Ø.txt")
run("the run" "${HOST}" run "${dll}" "${folder}/Eingabe Ø.txt" "${windows_folder}\\Ausgabe 测试.txt")
written("Ausgabe 测试.txt")
run("the comparison" "${RECORDS}" compare "${folder}/Eingabe Ø.txt"
    "${folder}/Ausgabe 测试.txt" "${folder}/Ausgabe 测试.txt" --exact)
if(NOT out MATCHES "([0-9]+) of ([0-9]+) records bit-identical" OR
   NOT CMAKE_MATCH_1 EQUAL CMAKE_MATCH_2 OR CMAKE_MATCH_1 LESS 1000)
    message(FATAL_ERROR "the comparison did not read the records:\n${out}")
endif()
run("the catalogue" "${RECORDS}" catalogue "${folder}/Katalog ü.md")
written("Katalog ü.md")

run("the names" "${HOST}" names "${dll}" 1 2)
if(NOT out STREQUAL "1\tX direction angle\t0\t0\n2\tY direction angle\t0\t0\n")
    message(FATAL_ERROR "unexpected names:\n${out}")
endif()
run("the version" "${HOST}" version "${dll}")
if(NOT out MATCHES "\nFileType\tDLL\n" OR NOT out MATCHES "\nOriginalFilename\t${dll_name}\n")
    message(FATAL_ERROR "no version resource read:\n${out}")
endif()

execute_process(COMMAND ${wine} "${RECORDS}" compare "${folder}/fehlt ü.txt"
                        "${folder}/Ausgabe 测试.txt" "${folder}/Ausgabe 测试.txt"
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
string(FIND "${err}" "cannot open '${folder}/fehlt ü.txt'" at)
if(rc EQUAL 0 OR at LESS 0)
    message(FATAL_ERROR "a missing input: expected a failure naming it, got ${rc}:\n${out}${err}")
endif()
