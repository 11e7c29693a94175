# Checks an unpacked Windows package: one folder NAME holding exactly the files EXPECTED,
# and the project VERSION named where a user looks for it (the guide's version line, a
# section of the changes).
#   cmake -DROOT=unpacked -DNAME=folder "-DEXPECTED=a;b;..." -DVERSION=x.y.z -P check-package.cmake
cmake_minimum_required(VERSION 3.20)
set(faults "")

file(GLOB top RELATIVE "${ROOT}" "${ROOT}/*")
if(NOT top STREQUAL NAME)
    string(APPEND faults "  the zip's top level holds '${top}', not the one folder '${NAME}'\n")
endif()

set(folder "${ROOT}/${NAME}")
file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE "${folder}" "${folder}/*")
foreach(f IN LISTS found)
    if(NOT f IN_LIST EXPECTED)
        string(APPEND faults "  unexpected file: ${f}\n")
    endif()
endforeach()
foreach(f IN LISTS EXPECTED)
    if(NOT f IN_LIST found)
        string(APPEND faults "  missing: ${f}\n")
    elseif(NOT f STREQUAL "SHA256SUMS.txt")
        file(SIZE "${folder}/${f}" size)
        if(size EQUAL 0)
            string(APPEND faults "  empty: ${f}\n")
        endif()
    endif()
endforeach()

# A file of the package that must match a pattern, and what it then states.
function(require_text file pattern what)
    if(EXISTS "${folder}/${file}")
        file(READ "${folder}/${file}" text)
        if(NOT text MATCHES "${pattern}")
            set(faults "${faults}  ${file} does not state ${what}\n" PARENT_SCOPE)
        endif()
    endif()
endfunction()
string(REPLACE "." "\\." version_re "${VERSION}")
require_text(USER-GUIDE.html "<p class=\"version\">[^<]* ${version_re},"
             "version ${VERSION} under its title")
require_text(CHANGELOG.md "\n## ${version_re}[ \n]" "a section for version ${VERSION}")

if(faults)
    message(FATAL_ERROR "${folder}:\n${faults}")
endif()
list(LENGTH found count)
message(STATUS "${count} files as expected in ${NAME}")
