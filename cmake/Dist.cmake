# `dist`: the package Windows users download, dist/EllipticalDiffuser-<version>-win64.zip,
# holding one folder with the DLL, the README, the angle catalogue and, when this build
# has it, the preview tool. The catalogue is written from the library's own table by the
# Linux build's diffuser-records (DIFFUSER_NATIVE_BUILD_DIR).
#
# The target is defined once the whole source tree has been read, so that it sees the
# preview tool's target wherever that is added.
function(diffuser_add_dist)
    set(name ${PROJECT_NAME}-${PROJECT_VERSION}-win64)
    set(stage ${PROJECT_BINARY_DIR}/dist)
    set(catalogue ${stage}/CATALOGUE.md)
    set(native_records ${DIFFUSER_NATIVE_BUILD_DIR}/tools/records/diffuser-records)
    set(zip ${PROJECT_SOURCE_DIR}/dist/${name}.zip)

    set(files $<TARGET_FILE:EllipticalDiffuser> ${PROJECT_SOURCE_DIR}/README.md ${catalogue})
    set(depends EllipticalDiffuser)
    if(TARGET diffuser-preview)
        list(APPEND files $<TARGET_FILE:diffuser-preview>)
        list(APPEND depends diffuser-preview)
    endif()
    string(REPLACE ";" "$<SEMICOLON>" files_arg "${files}")

    add_custom_command(OUTPUT ${catalogue}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}
        COMMAND ${native_records} catalogue ${catalogue}
        DEPENDS ${native_records} ${PROJECT_SOURCE_DIR}/interface/UserParameters.cpp
        COMMENT "Writing the angle catalogue"
        VERBATIM)
    add_custom_target(dist
        COMMAND ${CMAKE_COMMAND} "-DFILES=${files_arg}" -DNAME=${name} -DSTAGE=${stage}
                -DZIP=${zip} -P ${PROJECT_SOURCE_DIR}/cmake/make-dist.cmake
        DEPENDS ${catalogue}
        COMMENT "Packing ${zip}"
        VERBATIM)
    add_dependencies(dist ${depends})
endfunction()

cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL diffuser_add_dist)
