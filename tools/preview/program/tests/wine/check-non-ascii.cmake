# diffuser-preview.exe with letters outside every ANSI code page in its paths, as a user
# with an accented name or a OneDrive folder in another language has them.
#   cmake -DWINE_RUN=... -DPROGRAM=exe -DLIBRARY=dll -DOUT=dir -DWINE_TESTS=tests/wine
#         -P check-non-ascii.cmake
# A copy of the DLL in a folder "Müller Ø 测试" is loaded by --library (a Windows path,
# Z:\...) and the picture and the profiles are written into that folder; Linux finds
# them under their UTF-8 names. The report read from a pipe is UTF-8: the library path
# as given, "±" as its two bytes; so are the profiles' header and the picture's text. A picture into a missing folder of that name fails
# with a message that names the path in UTF-8.
cmake_minimum_required(VERSION 3.20)
separate_arguments(wine UNIX_COMMAND "${WINE_RUN}")

include(${WINE_TESTS}/non-ascii.cmake)
non_ascii_folder("${OUT}" "${LIBRARY}")

execute_process(COMMAND ${wine} "${PROGRAM}" -x 10 -y 10 --rays 20000
                        --library "${dll}"
                        --png "${windows_folder}\\Bild Ø.png" --csv "${folder}/Profile 测试.csv"
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the run failed (${rc}):\n${out}${err}")
endif()
string(FIND "${out}" "library:         ${dll}" at)
if(at LESS 0)
    message(FATAL_ERROR "the report does not name the library as given:\n${out}")
endif()
expect_plus_minus("${out}" "a pipe")

foreach(name "Bild Ø.png" "Profile 测试.csv")
    if(NOT EXISTS "${folder}/${name}")
        file(GLOB there "${folder}/*")
        message(FATAL_ERROR "'${folder}/${name}' not written; the folder holds: ${there}")
    endif()
endforeach()
file(READ "${folder}/Bild Ø.png" signature LIMIT 8 HEX)
if(NOT signature STREQUAL "89504e470d0a1a0a")
    message(FATAL_ERROR "the picture is not a PNG file (${signature})")
endif()
file(STRINGS "${folder}/Profile 测试.csv" rows REGEX "^x,")
list(LENGTH rows n)
if(n LESS 10)
    message(FATAL_ERROR "the profiles hold ${n} rows along x")
endif()

# The library's path came from the wide command line: the profiles' header and the
# picture's text chunk (iTXt, for 测试 is no Latin-1) carry it whole, in UTF-8.
file(READ "${folder}/Profile 测试.csv" csv)
string(FIND "${csv}" "# library: ${dll}\n" at)
if(at LESS 0)
    string(SUBSTRING "${csv}" 0 400 head)
    message(FATAL_ERROR "the profiles do not name the library as given (${dll}):\n${head}")
endif()
file(READ "${folder}/Bild Ø.png" png HEX)
string(HEX "iTXtlibrary" chunk)
string(HEX "${dll}" path)
string(FIND "${png}" "${chunk}0000000000${path}" at)
if(at LESS 0)
    message(FATAL_ERROR "the picture has no iTXt chunk naming the library as given (${dll})")
endif()

execute_process(COMMAND ${wine} "${PROGRAM}" --rays 1000 --png "${folder}/fehlt Ø/Müller.png"
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
string(FIND "${err}" "cannot write ${folder}/fehlt Ø/Müller.png" at)
if(rc EQUAL 0 OR at LESS 0)
    message(FATAL_ERROR "a missing folder: expected a failure naming the path, got ${rc}:\n${out}${err}")
endif()
