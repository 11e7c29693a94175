# `dist`: the package Windows users download, dist/EllipticalDiffuser-<version>-win64.zip,
# holding one folder with the DLL, the preview tool (when this build has it), the user
# guide as HTML with its pictures, the angle catalogue, the changes, the licences and a
# SHA-256 checksum of every file, and the explorer page. Its files are the install rules of the component
# `package` (left out of a plain install), packed by CPack's ZIP generator. The catalogue is written from the library's own table
# by the Linux build's diffuser-records (DIFFUSER_NATIVE_BUILD_DIR); the guide is
# rendered from docs/USER-GUIDE.md with Python-Markdown (Debian: python3-markdown).
#
# The target is defined once the whole source tree has been read, so that it sees the
# preview tool's target wherever that is added.

# Debian's script of Python-Markdown, run by its own /usr/bin/python3 (another python3
# earlier on the PATH may lack the module).
find_program(DIFFUSER_MARKDOWN markdown_py DOC "Python-Markdown's command line (python3-markdown)")
find_program(DIFFUSER_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH DOC "Python 3, for the datasheet")
find_program(DIFFUSER_PYTHON3 python3 DOC "Python 3, for the datasheet")

# Rays per pair and incidence in the datasheet: at 10^6 the whole datasheet (2 x 47
# pairs, then a picture run per pair and incidence) took 1 minute on 15 idle cores and
# over 5 beside another build; the package's test allows 15.
set(DIFFUSER_DATASHEET_RAYS 1000000 CACHE STRING "Rays per pair and incidence in CATALOGUE.html")

# The pictures docs/USER-GUIDE.md shows, packed beside the guide.
set(DIFFUSER_GUIDE_PICTURES
    ${PROJECT_SOURCE_DIR}/docs/preview-10x10.png
    ${PROJECT_SOURCE_DIR}/docs/preview-60x1.png
    ${PROJECT_SOURCE_DIR}/docs/facet-frame.svg
    ${PROJECT_SOURCE_DIR}/docs/explorer-screen.png)

# The package's folder and zip, also what the package's tests (tests/dist) unpack.
set(DIFFUSER_DIST_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-win64)
set(DIFFUSER_DIST_ZIP ${PROJECT_SOURCE_DIR}/dist/${DIFFUSER_DIST_NAME}.zip)

function(diffuser_add_dist)
    if(NOT TARGET diffuser-preview)
        message(FATAL_ERROR "the Windows package needs diffuser-preview.exe (DIFFUSER_BUILD_PREVIEW), "
                            "which also measures its datasheet")
    endif()
    set(stage ${PROJECT_BINARY_DIR}/dist)
    set(datasheet ${stage}/datasheet)
    set(guide ${stage}/USER-GUIDE.html)
    set(windows ${PROJECT_SOURCE_DIR}/packaging/windows)

    add_custom_command(OUTPUT ${datasheet}/CATALOGUE.html
        COMMAND ${CMAKE_COMMAND} -E rm -rf ${datasheet}
        COMMAND ${DIFFUSER_PYTHON3} ${PROJECT_SOURCE_DIR}/cmake/make-datasheet.py
                --run "${PROJECT_SOURCE_DIR}/cmake/wine-run.sh ${PROJECT_BINARY_DIR}/wineprefix"
                --preview $<TARGET_FILE:diffuser-preview> --out ${datasheet}
                --rays ${DIFFUSER_DATASHEET_RAYS} "--product=${DIFFUSER_PRODUCT_NAME}"
                --version ${PROJECT_VERSION}
        DEPENDS diffuser-preview EllipticalDiffuser ${PROJECT_SOURCE_DIR}/cmake/make-datasheet.py
                ${PROJECT_SOURCE_DIR}/cmake/datasheet_page.py ${PROJECT_SOURCE_DIR}/cmake/datasheet_script.py
                ${PROJECT_SOURCE_DIR}/cmake/script_common.py
        COMMENT "Measuring the datasheet with diffuser-preview.exe under Wine (a few minutes)"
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

    # The package's files, all in its one folder. Windows opens the plain-text files by
    # their .txt extension.
    set(package COMPONENT package EXCLUDE_FROM_ALL)
    install(TARGETS EllipticalDiffuser diffuser-preview RUNTIME DESTINATION . ${package})
    install(FILES ${windows}/install.cmd ${windows}/sha256.js ${guide} ${DIFFUSER_GUIDE_PICTURES}
                  ${datasheet}/CATALOGUE.html ${windows}/CHANGELOG.txt
            DESTINATION . ${package})
    # The explorer page, built once by the Linux build (tools/explorer: its WebAssembly
    # module is the same on every platform).
    install(FILES ${DIFFUSER_NATIVE_BUILD_DIR}/EXPLORER.html DESTINATION . ${package})
    install(DIRECTORY ${datasheet}/catalogue DESTINATION . ${package})
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt ${package})
    install(FILES ${PROJECT_SOURCE_DIR}/THIRD-PARTY DESTINATION . RENAME THIRD-PARTY.txt ${package})
    # Last: the checksum of every file installed before it.
    install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/package-checksums.cmake ${package})

    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME ${DIFFUSER_DIST_NAME})
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
    set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};package;/")
    set(CPACK_PACKAGE_DIRECTORY ${stage}/cpack)
    set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_SOURCE_DIR}/dist)
    include(CPack)

    add_custom_target(dist
        COMMAND ${CMAKE_COMMAND} -E rm -f ${DIFFUSER_DIST_ZIP}
        COMMAND ${CMAKE_CPACK_COMMAND} --config ${PROJECT_BINARY_DIR}/CPackConfig.cmake
        DEPENDS ${datasheet}/CATALOGUE.html ${guide}
        COMMENT "Packing ${DIFFUSER_DIST_ZIP}"
        VERBATIM)
    add_dependencies(dist EllipticalDiffuser diffuser-preview)
endfunction()

cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL diffuser_add_dist)
