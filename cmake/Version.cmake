# The project's one version and the names that go with it, for every binary and output.
#
# - diffuser_version: an interface target whose generated header, DiffuserVersion.h,
#   gives programs the project's name and version (link it and include the header).
# - diffuser_add_version_resource(target "description"): on Windows, the version resource
#   Windows shows under Properties > Details, made from the same version, for a DLL or a
#   program.

set(DIFFUSER_PRODUCT_NAME "Elliptical Diffuser")
set(DIFFUSER_FILE_DESCRIPTION "Elliptical diffuser surface-scattering plugin (64-bit)")
set(DIFFUSER_COMPANY "Elliptical Diffuser developers")
set(DIFFUSER_COPYRIGHT "Copyright (C) 2026 Elliptical Diffuser developers")

set(diffuser_version_dir ${PROJECT_BINARY_DIR}/generated/version)
configure_file(${CMAKE_CURRENT_LIST_DIR}/DiffuserVersion.h.in
               ${diffuser_version_dir}/DiffuserVersion.h @ONLY)
add_library(diffuser_version INTERFACE)
target_include_directories(diffuser_version INTERFACE ${diffuser_version_dir})

# The resource script is configured from the target's own name and file: FILETYPE, the
# description and the original file name differ between the DLL and the programs.
function(diffuser_add_version_resource target description)
    if(NOT WIN32)
        return()
    endif()
    enable_language(RC)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
        set(DIFFUSER_RC_FILETYPE VFT_APP)
    elseif(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
        set(DIFFUSER_RC_FILETYPE VFT_DLL)
    else()
        message(FATAL_ERROR "diffuser_add_version_resource: ${target} is a ${type}")
    endif()
    set(DIFFUSER_RC_DESCRIPTION "${description}")
    set(DIFFUSER_RC_INTERNAL_NAME "${target}")
    set(configured ${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc.in)
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/VersionResource.rc.in ${configured} @ONLY)
    # The file name as built (prefix, output name, suffix) is known only at generation.
    file(GENERATE OUTPUT ${rc} INPUT ${configured} TARGET ${target})
    set_source_files_properties(${rc} PROPERTIES GENERATED TRUE)
    target_sources(${target} PRIVATE ${rc})
endfunction()
