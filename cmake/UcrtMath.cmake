# The Universal C Runtime's elementary functions, the one way every Windows target reaches
# them: the functions listed in cmake/ucrt-math.def, imported from the UCRT's maths API set
# (api-ms-win-crt-math-l1-1-0.dll) by an import library that dlltool makes from that list.
# MinGW-w64 would otherwise link its own x87 routines from libmingwex.
#
# The list gives two import libraries, one a spelling, each an imported target:
#   diffuser_ucrt_math          the functions under their plain names (`sin`, `__imp_sin`),
#                               linked ahead of the C runtime: for the DLL, whose C runtime
#                               is the UCRT, and for the library's tests, which compute what
#                               the DLL computes;
#   diffuser_ucrt_math_renamed  the same functions under names of their own
#                               (`diffuser_ucrt_sin`, DIFFUSER_UCRT_MATH_RENAMED in
#                               model/PlatformMath.h): for the model's copy in the programs,
#                               whose own figures stay on their C runtime (msvcrt.dll).
if(NOT MINGW)
    return()
endif()

set(diffuser_ucrt_math_list ${CMAKE_CURRENT_LIST_DIR}/ucrt-math.def)
file(STRINGS ${diffuser_ucrt_math_list} diffuser_ucrt_math_lines REGEX "^[a-z0-9_]+ @[0-9]+$")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${diffuser_ucrt_math_list})

# diffuser_ucrt_math_imports(<target> <prefix>): the imported target <target>, an
# import library of the listed functions, each named <prefix><function> (with no prefix,
# under the list's own names and hints).
function(diffuser_ucrt_math_imports target prefix)
    set(def "LIBRARY api-ms-win-crt-math-l1-1-0.dll\nEXPORTS\n")
    foreach(line IN LISTS diffuser_ucrt_math_lines)
        string(REGEX REPLACE " .*" "" name "${line}")
        if(prefix)
            string(APPEND def "${prefix}${name} == ${name}\n")
        else()
            string(APPEND def "${line}\n")
        endif()
    endforeach()
    # Made when the build is configured (the list is a configure dependency), so that the
    # library is an imported one and stands in a target's link line where it is named:
    # the DLL's, ahead of the UCRT's own import library.
    set(def_file ${PROJECT_BINARY_DIR}/${target}.def)
    set(library ${PROJECT_BINARY_DIR}/lib${target}.a)
    # Made again only when its list changed (dlltool stamps the time into it, and every
    # Windows target would be linked again).
    file(CONFIGURE OUTPUT ${def_file} CONTENT "${def}")
    if(NOT EXISTS ${library} OR ${def_file} IS_NEWER_THAN ${library})
        execute_process(COMMAND ${CMAKE_DLLTOOL} -d ${def_file} -l ${library} RESULT_VARIABLE failed)
        if(failed)
            message(FATAL_ERROR "${CMAKE_DLLTOOL} could not make ${library} from ${def_file}")
        endif()
    endif()
    add_library(${target} STATIC IMPORTED GLOBAL)
    set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${library})
endfunction()

diffuser_ucrt_math_imports(diffuser_ucrt_math "")
# Code that calls sin and cos of one angle under their plain names: GCC would join the two
# into one sincos call, which MinGW takes from its own x87 code instead of the UCRT.
set_target_properties(diffuser_ucrt_math PROPERTIES
    INTERFACE_COMPILE_OPTIONS "$<$<COMPILE_LANGUAGE:CXX>:-fno-builtin-sin>;$<$<COMPILE_LANGUAGE:CXX>:-fno-builtin-cos>")

diffuser_ucrt_math_imports(diffuser_ucrt_math_renamed diffuser_ucrt_)
set_target_properties(diffuser_ucrt_math_renamed PROPERTIES INTERFACE_COMPILE_DEFINITIONS DIFFUSER_UCRT_MATH_RENAMED)
