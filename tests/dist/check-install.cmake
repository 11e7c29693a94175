# Runs the package's install.cmd under Wine against a fake user's data folder, as a user
# double-clicking it would (but with the data folder as its argument):
#   fresh       installs the DLL, byte for byte the package's, verifies it and reports
#               the preview's check of the installed copy;
#   protected   an installed DLL with the read-only attribute is refused with a message
#               and left as it was, like every other file of the folder;
#   damaged     a package whose DLL does not match SHA256SUMS.txt installs nothing.
#   cmake -DWINE_RUN=wine-run.sh;prefix -DPACKAGE=folder -DWORK=dir -P check-install.cmake
cmake_minimum_required(VERSION 3.20)
set(faults "")
set(dll EllipticalDiffuser.dll)

function(windows_path path out)
    string(REPLACE "/" "\\" p "Z:${path}")
    set(${out} "${p}" PARENT_SCOPE)
endfunction()

# Runs install.cmd of PACKAGE_DIR for DATA; sets rc and out in the caller.
function(install_into package_dir data)
    windows_path("${package_dir}/install.cmd" script)
    windows_path("${data}" data_arg)
    execute_process(COMMAND ${WINE_RUN} cmd /c "${script}" "${data_arg}"
                    OUTPUT_VARIABLE o ERROR_VARIABLE e RESULT_VARIABLE r)
    string(REPLACE "\r" "" o "${o}")
    set(rc "${r}" PARENT_SCOPE)
    set(out "${o}${e}" PARENT_SCOPE)
endfunction()

# The folder's files with their sizes, checksums and times, to show nothing changed.
function(folder_state folder out)
    file(GLOB_RECURSE found LIST_DIRECTORIES true "${folder}/*")
    list(SORT found)
    set(state "")
    foreach(f IN LISTS found)
        if(IS_DIRECTORY "${f}")
            string(APPEND state "${f}/\n")
        else()
            file(SHA256 "${f}" h)
            file(TIMESTAMP "${f}" t "%Y-%m-%dT%H:%M:%S")
            string(APPEND state "${f} ${h} ${t}\n")
        endif()
    endforeach()
    set(${out} "${state}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORK}")
set(data "${WORK}/fake-user/Documents/Zemax")
set(target "${data}/DLL/SurfaceScatter/${dll}")

# fresh: the folder DLL\SurfaceScatter does not exist yet.
install_into("${PACKAGE}" "${data}")
file(SHA256 "${PACKAGE}/${dll}" package_hash)
if(NOT rc EQUAL 0)
    string(APPEND faults "  fresh: exit ${rc}:\n${out}\n")
elseif(NOT EXISTS "${target}")
    string(APPEND faults "  fresh: reported success but installed no ${target}\n")
else()
    file(SHA256 "${target}" installed_hash)
    if(NOT installed_hash STREQUAL package_hash)
        string(APPEND faults "  fresh: the installed DLL differs from the package's\n")
    endif()
    foreach(pattern "SHA-256 ${package_hash} as listed" "parameter 1: +X direction angle"
                    "FWHM along x: +[0-9.]+ ± " "Check passed")
        if(NOT out MATCHES "${pattern}")
            string(APPEND faults "  fresh: no '${pattern}' in the report:\n${out}\n")
        endif()
    endforeach()
endif()
if(EXISTS "${target}.partial")
    string(APPEND faults "  fresh: left ${target}.partial behind\n")
endif()

# protected: an older DLL, write-protected; nothing may change.
file(WRITE "${target}" "an older DLL")
file(CHMOD "${target}" PERMISSIONS OWNER_READ GROUP_READ WORLD_READ)
folder_state("${data}" before)
install_into("${PACKAGE}" "${data}")
folder_state("${data}" after)
if(rc EQUAL 0)
    string(APPEND faults "  protected: exit 0 over a write-protected DLL:\n${out}\n")
elseif(NOT out MATCHES "install.cmd failed: [^\n]*write-protected[^\n]*Nothing was changed")
    string(APPEND faults "  protected: no clear message:\n${out}\n")
endif()
if(NOT before STREQUAL after)
    string(APPEND faults "  protected: the data folder changed:\n${before}--\n${after}\n")
endif()
file(CHMOD "${target}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# damaged: the package's DLL no longer matches its listed checksum.
set(damaged "${WORK}/damaged-package")
file(COPY "${PACKAGE}/" DESTINATION "${damaged}")
file(APPEND "${damaged}/${dll}" "xx")
set(other_data "${WORK}/other-user/Documents/Zemax")
install_into("${damaged}" "${other_data}")
if(rc EQUAL 0)
    string(APPEND faults "  damaged: exit 0 for a DLL that fails its checksum:\n${out}\n")
elseif(NOT out MATCHES "install.cmd failed: [^\n]*does not match its checksum")
    string(APPEND faults "  damaged: no clear message:\n${out}\n")
endif()
if(EXISTS "${other_data}")
    string(APPEND faults "  damaged: created ${other_data} all the same\n")
endif()

if(faults)
    message(FATAL_ERROR "install.cmd:\n${faults}")
endif()
message(STATUS "install.cmd installs, verifies and checks; refuses a write-protected DLL and a damaged package")
