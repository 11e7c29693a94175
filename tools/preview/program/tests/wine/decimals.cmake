# Plain decimals in the Wine checks' scripts. CMake has no floating point, so a figure is
# compared in millionths.
#   include(decimals.cmake)
#   micro(12.5 m)                                     m is 12500000
#   near(a b tolerance what)                          |a − b| ≤ tolerance, or fail
#   near(a b tolerance what RELATIVE)                 |a − b| ≤ tolerance · b
function(micro value out)
    string(REGEX MATCH "^([0-9]+)\\.?([0-9]*)$" m "${value}")
    if(m STREQUAL "")
        message(FATAL_ERROR "not a plain decimal: '${value}'")
    endif()
    set(frac "${CMAKE_MATCH_2}000000")
    string(SUBSTRING "${frac}" 0 6 frac)
    math(EXPR v "${CMAKE_MATCH_1} * 1000000 + 1${frac} - 1000000")
    set(${out} ${v} PARENT_SCOPE)
endfunction()

function(near a b tolerance what)
    micro(${a} ma)
    micro(${b} mb)
    micro(${tolerance} mt)
    set(shown "${tolerance}")
    if(ARGV4 STREQUAL "RELATIVE")
        math(EXPR mt "${mt} * ${mb} / 1000000")
        set(shown "${tolerance} of ${b}")
    endif()
    math(EXPR diff "${ma} - ${mb}")
    if(diff LESS 0)
        math(EXPR diff "-${diff}")
    endif()
    if(diff GREATER mt)
        message(FATAL_ERROR "${what}: ${a} and ${b} differ by more than ${shown}")
    endif()
endfunction()
