# Cross build for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64-posix).
#
# The posix threading flavour is chosen on purpose: it gives the tools std::thread, and
# linking with -static folds libgcc, libstdc++ and libwinpthread into each program, so
# the programs need nothing but KERNEL32.dll and msvcrt.dll, the toolchain's default C
# runtime, on the user's machine. The DLL replaces these defaults with its own short list
# (top-level CMakeLists.txt): it runs on the Universal C Runtime that Windows 10 and 11
# ship (the api-ms-win-crt-* API sets) and takes its elementary functions from there, and
# it links no C++ runtime and no winpthread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(DIFFUSER_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${DIFFUSER_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DIFFUSER_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${DIFFUSER_MINGW_TRIPLE}-windres)
set(CMAKE_DLLTOOL ${DIFFUSER_MINGW_TRIPLE}-dlltool CACHE FILEPATH "dlltool for import libraries")
set(CMAKE_OBJDUMP ${DIFFUSER_MINGW_TRIPLE}-objdump CACHE FILEPATH "objdump for PE images")

set(CMAKE_FIND_ROOT_PATH /usr/${DIFFUSER_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No MinGW runtime DLL beside the plugin: link every runtime library statically.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Release images carry no symbol table.
set(CMAKE_SHARED_LINKER_FLAGS_RELEASE_INIT "-s")
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")

# Test programs built here run under Wine, each in the build tree's own prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${CMAKE_BINARY_DIR}/wineprefix)
