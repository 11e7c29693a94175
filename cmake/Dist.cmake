# `dist`: the package Windows users download, dist/EllipticalDiffuser-<version>-win64.zip,
# holding one folder with the DLL, the preview tool (when this build has it), the user
# guide as HTML with its pictures, the angle catalogue, the changes, the licences and a
# SHA-256 checksum of every file. The catalogue is written from the library's own table
# by the Linux build's diffuser-records (DIFFUSER_NATIVE_BUILD_DIR); the guide is
# rendered from docs/USER-GUIDE.md with Python-Markdown (Debian: python3-markdown).
#
# The target is defined once the whole source tree has been read, so that it sees the
# preview tool's target wherever that is added.

# Debian's script of Python-Markdown, run by its own /usr/bin/python3 (another python3
# earlier on the PATH may lack the module).
find_program(DIFFUSER_MARKDOWN markdown_py DOC "Python-Markdown's command line (python3-markdown)")

# The pictures docs/USER-GUIDE.md shows, packed beside the guide.
set(DIFFUSER_GUIDE_PICTURES
    ${PROJECT_SOURCE_DIR}/docs/preview-10x10.png
    ${PROJECT_SOURCE_DIR}/docs/preview-60x1.png
    ${PROJECT_SOURCE_DIR}/docs/facet-frame.svg)

# The package's folder and zip, also what the package's tests (tests/dist) unpack.
set(DIFFUSER_DIST_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-win64)
set(DIFFUSER_DIST_ZIP ${PROJECT_SOURCE_DIR}/dist/${DIFFUSER_DIST_NAME}.zip)

function(diffuser_add_dist)
    set(name ${DIFFUSER_DIST_NAME})
    set(stage ${PROJECT_BINARY_DIR}/dist)
    set(catalogue ${stage}/CATALOGUE.md)
    set(guide ${stage}/USER-GUIDE.html)
    set(native_records ${DIFFUSER_NATIVE_BUILD_DIR}/tools/records/diffuser-records)
    set(zip ${DIFFUSER_DIST_ZIP})

    # Each entry is a file, or a file and the name it gets in the package ("path|name"):
    # Windows opens the plain-text files by their .txt extension.
    set(files $<TARGET_FILE:EllipticalDiffuser> ${guide} ${DIFFUSER_GUIDE_PICTURES}
        ${catalogue} ${PROJECT_SOURCE_DIR}/CHANGELOG.md
        "${PROJECT_SOURCE_DIR}/LICENSE|LICENSE.txt"
        "${PROJECT_SOURCE_DIR}/THIRD-PARTY|THIRD-PARTY.txt")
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
    add_custom_command(OUTPUT ${guide}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}
        COMMAND ${CMAKE_COMMAND} -DMARKDOWN=${DIFFUSER_MARKDOWN}
                -DINPUT=${PROJECT_SOURCE_DIR}/docs/USER-GUIDE.md -DOUTPUT=${guide}
                "-DPRODUCT=${DIFFUSER_PRODUCT_NAME}" -DVERSION=${PROJECT_VERSION}
                -P ${PROJECT_SOURCE_DIR}/cmake/render-guide.cmake
        DEPENDS ${PROJECT_SOURCE_DIR}/docs/USER-GUIDE.md ${PROJECT_SOURCE_DIR}/cmake/render-guide.cmake
        COMMENT "Rendering the user guide"
        VERBATIM)
    add_custom_target(dist
        COMMAND ${CMAKE_COMMAND} "-DFILES=${files_arg}" -DNAME=${name} -DSTAGE=${stage}
                -DZIP=${zip} -P ${PROJECT_SOURCE_DIR}/cmake/make-dist.cmake
        DEPENDS ${catalogue} ${guide}
        COMMENT "Packing ${zip}"
        VERBATIM)
    add_dependencies(dist ${depends})
endfunction()

cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL diffuser_add_dist)
