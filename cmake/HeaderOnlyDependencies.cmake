# The header-only libraries the host-side tools use, from the build machine's Debian
# packages (libcli11-dev, libstb-dev), as the targets diffuser_cli11 and diffuser_stb.
# Header-only code serves a cross build as well, so the headers are found outside the
# cross toolchain's root and staged into the build tree: no compiler is pointed at the
# build machine's whole include directory.
find_path(DIFFUSER_CLI11_INCLUDE_DIR CLI/CLI.hpp NO_CMAKE_FIND_ROOT_PATH)
find_path(DIFFUSER_STB_INCLUDE_DIR stb/stb_image_write.h NO_CMAKE_FIND_ROOT_PATH)
if(NOT DIFFUSER_CLI11_INCLUDE_DIR OR NOT DIFFUSER_STB_INCLUDE_DIR)
    message(FATAL_ERROR "The tools need the CLI11 and stb headers "
                        "(Debian: libcli11-dev libstb-dev; `make deps` installs them)")
endif()

set(diffuser_staged_headers ${PROJECT_BINARY_DIR}/third-party/include)
file(COPY ${DIFFUSER_CLI11_INCLUDE_DIR}/CLI DESTINATION ${diffuser_staged_headers})
file(COPY ${DIFFUSER_STB_INCLUDE_DIR}/stb/stb_image_write.h ${DIFFUSER_STB_INCLUDE_DIR}/stb/stb_image.h
     DESTINATION ${diffuser_staged_headers}/stb)

add_library(diffuser_cli11 INTERFACE)
target_include_directories(diffuser_cli11 SYSTEM INTERFACE ${diffuser_staged_headers})
add_library(diffuser_stb INTERFACE)
target_include_directories(diffuser_stb SYSTEM INTERFACE ${diffuser_staged_headers})
