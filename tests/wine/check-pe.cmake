# Checks a PE image with objdump, as a user's Windows would see it.
#   cmake -DOBJDUMP=... -DIMAGE=... -DKIND=dll|exe [-DEXPORTS=a;b] [-DEXTRA_IMPORTS=x.dll]
#         -P check-pe.cmake
# Machine type x86-64 (PE32+); for a DLL the DLL flag, exactly the EXPORTS by name and a
# version resource; imports only from Windows' own DLLs (KERNEL32, the C runtime msvcrt
# or the UCRT, and EXTRA_IMPORTS), never from a MinGW runtime DLL.
cmake_minimum_required(VERSION 3.20)

function(fail)
    string(JOIN "" text ${ARGN})
    message(FATAL_ERROR "${IMAGE}: ${text}")
endfunction()

if(NOT EXISTS "${IMAGE}")
    fail("no such file")
endif()
execute_process(COMMAND ${OBJDUMP} -p "${IMAGE}"
                OUTPUT_VARIABLE dump ERROR_VARIABLE errors RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    fail("objdump failed: ${errors}")
endif()

# Machine type: objdump names the format after the COFF machine field (0x8664) and the
# optional header's magic (0x20b, PE32+).
if(NOT dump MATCHES "file format pei-x86-64")
    string(REGEX MATCH "file format [^\n]*" format "${dump}")
    fail("not an x86-64 PE image (${format})")
endif()
if(NOT dump MATCHES "Magic[ \t]+020b[ \t]+\\(PE32\\+\\)")
    fail("optional header is not PE32+")
endif()
string(REGEX MATCH "Characteristics 0x[0-9a-f]+\n(\t[^\n]*\n)*" characteristics "${dump}")
if(KIND STREQUAL "dll" AND NOT characteristics MATCHES "\tDLL\n")
    fail("the DLL flag is not set: ${characteristics}")
endif()
if(KIND STREQUAL "exe" AND characteristics MATCHES "\tDLL\n")
    fail("a program with the DLL flag set")
endif()

# Imports.
string(REGEX MATCHALL "DLL Name: [^\n]+" import_lines "${dump}")
set(imports "")
foreach(line IN LISTS import_lines)
    string(REGEX REPLACE "DLL Name: " "" name "${line}")
    string(STRIP "${name}" name)
    list(APPEND imports "${name}")
endforeach()
if(NOT imports)
    fail("imports nothing; objdump output not understood")
endif()
set(allowed kernel32.dll msvcrt.dll ucrtbase.dll)
foreach(extra IN LISTS EXTRA_IMPORTS)
    string(TOLOWER "${extra}" extra)
    list(APPEND allowed "${extra}")
endforeach()
foreach(name IN LISTS imports)
    string(TOLOWER "${name}" lower)
    if(lower IN_LIST allowed OR lower MATCHES "^api-ms-win-crt-[a-z0-9-]+\\.dll$")
        continue()
    endif()
    list(JOIN allowed ", " shown)
    fail("imports ${name}; only ${shown} and api-ms-win-crt-*.dll are allowed "
         "(a MinGW runtime DLL means the runtime was not linked statically)")
endforeach()
message(STATUS "imports: ${imports}")

if(KIND STREQUAL "dll")
    # Exports: the name table objdump prints after "[Ordinal/Name Pointer] Table".
    string(FIND "${dump}" "[Ordinal/Name Pointer] Table" at)
    if(at EQUAL -1)
        fail("exports nothing by name")
    endif()
    string(SUBSTRING "${dump}" ${at} -1 tail)
    # Brackets would upset CMake's lists: index entries become "<   0> Name".
    string(REPLACE "[" "<" tail "${tail}")
    string(REPLACE "]" ">" tail "${tail}")
    string(REGEX MATCH "Table\n(\t< *[0-9]+> [^\n]+\n)+" table "${tail}")
    string(REGEX MATCHALL "> [^\n]+" entries "${table}")
    set(exports "")
    foreach(entry IN LISTS entries)
        string(REGEX REPLACE "^> " "" name "${entry}")
        list(APPEND exports "${name}")
    endforeach()
    list(SORT exports)
    set(expected ${EXPORTS})
    list(SORT expected)
    if(NOT exports STREQUAL expected)
        list(JOIN exports ", " got)
        list(JOIN expected ", " want)
        fail("exports ${got}; expected exactly ${want}")
    endif()
    message(STATUS "exports: ${exports}")

    # Version resource: an entry of type 16 (RT_VERSION) in the .rsrc directory, with a
    # leaf of non-zero size.
    string(FIND "${dump}" "The .rsrc Resource Directory section" at)
    if(at EQUAL -1)
        fail("has no resource section")
    endif()
    string(SUBSTRING "${dump}" ${at} -1 rsrc)
    if(NOT rsrc MATCHES "Type Table:[^\n]*\n[^\n]*Entry: ID: 0x0*10,")
        fail("has no version resource (type 16) in .rsrc:\n${rsrc}")
    endif()
    if(NOT rsrc MATCHES "Leaf: Addr: 0x[0-9a-f]+, Size: 0x0*[1-9a-f][0-9a-f]*,")
        fail("its version resource is empty")
    endif()
endif()
