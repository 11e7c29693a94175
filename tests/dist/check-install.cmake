# Runs the package's install.cmd under Wine, in a Wine prefix of its own (its registry is
# changed), as a user would: the package unpacked into a folder whose name has ")" and
# "&" in it, started from a command prompt with a data folder, or with none as a
# double-click does (Documents redirected through the registry, answers on standard
# input). One table of cases, each a data folder set up from nothing, a command line,
# the exit status, what the report must and must not say, and what must be on disk after:
#   fresh         a data folder (with ")" and "&" in its path) gets the DLL byte for byte,
#                 its check run and the version read from its version resource;
#   replace       an older copy (version 0.9.0) is named and replaced, and kept beside it
#                 as EllipticalDiffuser.dll.0.9.0.bak;
#   reinstall     this package's own copy is left as it is, no backup made;
#   newer-kept,   a newer copy (9.0.0), another build of this version, a file that is not
#   rebuilt-kept, the DLL: each is named, the user asked, and an empty answer keeps it;
#   unknown-kept
#   newer-replaced, unknown-replaced
#                 the same answered Y: replaced, the old one kept as a .bak named for it;
#   protected     a write-protected DLL is refused and the folder left as it was;
#   nested        ...\DLL\SurfaceScatter given as the data folder is refused;
#   typo          a folder with no DLL\SurfaceScatter is refused, nothing created;
#   typo-inside   a misspelt ...\DLL\SurfaceScater is refused with the data folder above
#                 DLL as the remedy, not a /new line;
#   new-inside-N  with /new, the DLL\SurfaceScatter folder, its DLL folder, a misspelt
#                 SurfaceScatter below DLL, and the DLL's own path are each refused, the
#                 data folder named as the one to give, nothing created;
#   target-folder a folder named EllipticalDiffuser.dll where the DLL goes is refused
#                 before anything is copied (no .partial left);
#   switch        a mistyped switch (/uninstal) is refused as a switch, not read as a folder;
#   new           the same folder with /new is made and installed into;
#   documents     no argument: Documents as the registry has it (User Shell Folders,
#                 with an environment variable in it), not the profile's own;
#   unconfirmed   no argument, no data folder there, the question answered N: refused;
#   confirmed     the same answered Y: made and installed into;
#   documents-caret  Documents (from the registry) with "^" and "!" in its name;
#   documents-percent  the same with "%": installed there, or, where cmd itself expands the
#                 value twice (Wine's does), refused as a Documents folder that is not there;
#                 never installed anywhere else;
#   longest       a data folder whose longest path written (the .partial) is 259 characters
#                 long installs;
#   too-long      one character more is refused as too long, nothing created;
#   no-script-host  the script host answers without a checksum (as when a policy turns it
#                 off): said so, not taken for a damaged download;
#   concurrent    a second install.cmd while one waits for an answer is refused as such;
#   uninstall     /uninstall removes the DLL it installed and nothing else;
#   foreign       /uninstall leaves an EllipticalDiffuser.dll that is not the package's;
#   damaged       a package whose DLL does not match SHA256SUMS.txt installs nothing.
#   cmake -DWINE_RUN=wine-run.sh -DPREFIX=dir -DPACKAGE=folder -DWORK=dir
#         -DPYTHON=python3 -DVERSION=X.Y.Z -P check-install.cmake
cmake_minimum_required(VERSION 3.21)
set(faults "")
set(dll EllipticalDiffuser.dll)

include("${CMAKE_CURRENT_LIST_DIR}/install-case.cmake")

file(REMOVE_RECURSE "${WORK}")
execute_process(COMMAND ${WINE_RUN} "${PREFIX}" --init RESULT_VARIABLE r)
if(NOT r EQUAL 0)
    message(FATAL_ERROR "cannot make the Wine prefix ${PREFIX}")
endif()
set(shell_folders "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders")
# The profile's own Documents folder (Wine may link it to the home folder): no case may
# install there, so its Zemax folder must be as it was.
file(GLOB profile_documents "${PREFIX}/drive_c/users/*/Documents")
set(profile_before "")
foreach(documents IN LISTS profile_documents)
    folder_state("${documents}/Zemax" state)
    string(APPEND profile_before "${documents}: ${state}")
endforeach()

# The package as a user unpacks it, into a folder with ")" and "&" in its name, started
# through a command file that calls it by its quoted path (as Explorer's double-click does).
set(package "${WORK}/Downloads R&D (2)/package")
file(COPY "${PACKAGE}/" DESTINATION "${package}")
windows_path("${package}/install.cmd" script)
set(launcher "${WORK}/install-launcher.cmd")
file(WRITE "${launcher}" "@call \"${script}\" %*\r\n")
windows_path("${launcher}" launcher_arg)
file(SHA256 "${PACKAGE}/${dll}" package_hash)

# Other builds of the DLL: the package's with 0.9.0 (older) and 9.0.0 (newer) in its fixed
# version information, and one of this version with other bytes (a few appended after
# the image, which the loader ignores).
function(patched_dll out file_version_ms)
    execute_process(COMMAND "${PYTHON}" -c
        "import sys, struct; b = bytearray(open(sys.argv[1], 'rb').read()); i = b.find(struct.pack('<I', 0xFEEF04BD)); assert i > 0; b[i + 8:i + 16] = struct.pack('<II', int(sys.argv[3]), 0); open(sys.argv[2], 'wb').write(b)"
        "${PACKAGE}/${dll}" "${out}" "${file_version_ms}" RESULT_VARIABLE r)
    if(NOT r EQUAL 0)
        message(FATAL_ERROR "cannot make ${out} from ${PACKAGE}/${dll}")
    endif()
endfunction()
set(older "${WORK}/older.dll")
patched_dll("${older}" 9)
set(newer "${WORK}/newer.dll")
math(EXPR nine_zero "9 << 16")
patched_dll("${newer}" ${nine_zero})
set(rebuilt "${WORK}/rebuilt.dll")
file(COPY_FILE "${PACKAGE}/${dll}" "${rebuilt}")
file(APPEND "${rebuilt}" "another build")

set(users "${WORK}/users")
set(special "${users}/Optics R&D/Zemax (test)")
set(installed_report "SHA-256 ${package_hash} as listed" "parameter 1: +X direction angle" "FWHM along x: +[0-9.]+ ± "
    "library: +[^\n]*EllipticalDiffuser.dll, version ${VERSION}\n"
    "Installed: \"@DATA@\\\\DLL\\\\SurfaceScatter\\\\EllipticalDiffuser.dll\", version ${VERSION}\n" "Check passed"
    "It is in the data folder \"@DATA@\"\\. OpticStudio uses it only if that is the data\nfolder its folder settings show")
set(refused "install.cmd failed: [^\n]*Nothing was changed")

install_case(NAME fresh DATA "${special}" SETUP data-folder ARGS "@DATA@" RC 0
     MATCH ${installed_report} NOT_MATCH "not known" "Replac" AFTER installed)
install_case(NAME replace DATA "${users}/replace/Zemax" SETUP data-folder older ARGS "@DATA@" RC 0
     MATCH "Replacing the installed copy, version 0.9.0, with version ${VERSION}\n"
           "Replaced the earlier copy, version 0.9.0; it is kept as \"@DATA@\\\\DLL\\\\SurfaceScatter\\\\EllipticalDiffuser.dll.0.9.0.bak\"\n"
           ${installed_report}
     NOT_MATCH "[[]y/N[]]" AFTER installed backup=0.9.0)
install_case(NAME reinstall DATA "${users}/reinstall/Zemax" SETUP data-folder installed ARGS "@DATA@" RC 0
     MATCH "is already this package's copy" "Installed: " "Check passed" NOT_MATCH "Replac" "[[]y/N[]]"
     AFTER installed no-backup)
# A copy install.cmd may not replace unasked: the question, then the answer's outcome.
foreach(row "newer|newer|it is newer than this package's version ${VERSION}|9.0.0"
            "rebuilt|rebuilt|it has this package's version number but other contents|${VERSION}"
            "unknown|foreign|install.cmd cannot tell which version it is: it may not be this DLL at all|unknown")
    string(REPLACE "|" ";" row "${row}")
    list(GET row 0 name)
    list(GET row 1 setup)
    list(GET row 2 why)
    list(GET row 3 label)
    install_case(NAME ${name}-kept DATA "${users}/${name} kept/Zemax" SETUP data-folder ${setup} ARGS "@DATA@" RC 1
         MATCH "is there already, and ${why}" "Replace it with version ${VERSION}[?] The copy there would be kept as [^\n]*${dll}.${label}.bak"
               "[[]y/N[]]" "install.cmd failed: the installed copy[^\n]*was kept, as asked. Nothing was changed"
         AFTER unchanged)
    if(NOT name STREQUAL "rebuilt")
        install_case(NAME ${name}-replaced DATA "${users}/${name} replaced/Zemax" SETUP data-folder ${setup} ARGS "@DATA@"
             INPUT "y" RC 0 MATCH "is there already, and ${why}" "it is kept as [^\n]*${dll}.${label}.bak\"\n" ${installed_report}
             AFTER installed backup=${label})
    endif()
endforeach()
install_case(NAME protected DATA "${users}/protected/Zemax" SETUP data-folder older protected ARGS "@DATA@" RC 1
     MATCH "install.cmd failed: \"[^\n]*\" is write-protected[^\n]*Nothing was changed" AFTER unchanged)
install_case(NAME nested DATA "${special}" ARGS "@NESTED@" RC 1
     MATCH "${refused}" "is the DLL.SurfaceScatter folder itself" "install.cmd \"@DATA@\"\n"
     AFTER unchanged)
install_case(NAME typo DATA "${users}/Optcs R&D (1)/Zemax" ARGS "@DATA@" RC 1
     MATCH "${refused}" "\"@DATA@\" is not an OpticStudio data folder" "install.cmd \"@DATA@\" /new\n"
     AFTER absent)
install_case(NAME typo-inside DATA "${users}/typo inside (1)/Zemax" SETUP data-folder ARGS "@DATA@\\DLL\\SurfaceScater" RC 1
     MATCH "${refused}" "lies below a folder named \"DLL\"" "install.cmd \"@DATA@\"\n" NOT_MATCH "/new" AFTER unchanged)
# With /new, no path into a data folder's DLL folder, or to the DLL itself, is taken for a
# new data folder.
set(n 0)
foreach(inside "@NESTED@" "@DATA@\\DLL" "@DATA@\\DLL\\SurfaceScater" "@NESTED@\\${dll}")
    math(EXPR n "${n} + 1")
    install_case(NAME new-inside-${n} DATA "${users}/new inside R&D/Zemax" SETUP data-folder sample ARGS "${inside}" "/new"
         RC 1 MATCH "${refused}" "install.cmd \"@DATA@\"\n" NOT_MATCH "Installing" AFTER unchanged)
endforeach()
install_case(NAME target-folder DATA "${users}/target folder/Zemax" SETUP data-folder target-folder ARGS "@DATA@" RC 1
     MATCH "install.cmd failed: [^\n]*${dll}\" is a folder, not a file[^\n]*Nothing was changed" AFTER unchanged)
install_case(NAME switch DATA "${users}/switch/Zemax" SETUP data-folder installed ARGS "/uninstal" "@DATA@" RC 1
     MATCH "install.cmd failed: \"/uninstal\" is not a switch of install.cmd" NOT_MATCH "Removing" AFTER unchanged kept)
install_case(NAME new DATA "${users}/Optcs R&D (1)/Zemax" ARGS "@DATA@" "/new" RC 0
     MATCH "Created \"@DATA@\\\\DLL\\\\SurfaceScatter\"" ${installed_report} AFTER installed)
install_case(NAME documents DATA "${users}/OneDrive (work) R&D/Documents/Zemax" DOCUMENTS "${users}/OneDrive (work) R&D"
     SETUP data-folder RC 0 MATCH ${installed_report} "Press any key" AFTER installed)
install_case(NAME unconfirmed DATA "${users}/OneDrive (home) R&D/Documents/Zemax" DOCUMENTS "${users}/OneDrive (home) R&D"
     INPUT "n" RC 1 MATCH "\"@DATA@\" has no DLL.SurfaceScatter folder" "[[]y/N[]]" "${refused}" AFTER absent)
install_case(NAME confirmed DATA "${users}/OneDrive (home) R&D/Documents/Zemax" DOCUMENTS "${users}/OneDrive (home) R&D"
     INPUT "y" RC 0 MATCH "Created \"@DATA@\\\\DLL\\\\SurfaceScatter\"" ${installed_report} AFTER installed)
install_case(NAME documents-caret DATA "${users}/Docs ^caret !bang/Zemax" DOCUMENTS "${users}" DOCUMENTS_BELOW "Docs ^caret !bang"
     SETUP data-folder RC 0 MATCH ${installed_report} AFTER installed)
# "%" in Documents: Windows' cmd expands a variable's value once, Wine's expands what it
# finds in it again, so there the value cannot be read as it is; either way the DLL goes
# into the right folder or nowhere.
set(percent "${users}/Docs 100% ^caret !bang")
install_case(NAME documents-percent DATA "${percent}/Zemax" DOCUMENTS "${users}" DOCUMENTS_BELOW "Docs 100% ^caret !bang"
     SETUP data-folder RC "0|1" MATCH "^(.*Installed: \"@DATA@[^\n]*\n.*|.*install.cmd failed: the Documents folder \"[^\n]*\" that Windows names for you is not there.*)$"
     AFTER installed-or-unchanged)
file(GLOB percent_lookalikes LIST_DIRECTORIES true "${users}/Docs 100*")
list(REMOVE_ITEM percent_lookalikes "${percent}")
if(percent_lookalikes)
    string(APPEND faults "  documents-percent:\n    made ${percent_lookalikes}\n")
endif()

# The longest path install.cmd writes is the .partial beside the DLL: at 259 characters
# it installs, at 260 it is refused before anything is made.
windows_path("${users}/long/" long_root)
string(LENGTH "${long_root}\\DLL\\SurfaceScatter\\${dll}.partial" fixed)
math(EXPR pad "259 - ${fixed}")
set(padding "")
string(REPEAT "d" 99 chunk)
while(TRUE)
    string(LENGTH "${padding}" have)
    if(NOT have LESS pad)
        break()
    endif()
    string(APPEND padding "${chunk}/")
endwhile()
string(SUBSTRING "${padding}" 0 ${pad} padding)
string(REGEX REPLACE "/$" "d" padding "${padding}")
install_case(NAME longest DATA "${users}/long/${padding}" ARGS "@DATA@" "/new" RC 0 MATCH ${installed_report} AFTER installed)
install_case(NAME too-long DATA "${users}/long/${padding}e" ARGS "@DATA@" "/new" RC 1
     MATCH "install.cmd failed: the path \"[^\n]*.partial\" would be 260 characters long[^\n]*at most 259[^\n]*Nothing was changed"
     NOT_MATCH "check that you may write" AFTER absent)

# A script host that answers with a message instead of a checksum, as Windows Script Host
# does when a policy turns it off (the policy itself only exists on Windows).
set(no_host "${WORK}/no-script-host-package")
file(COPY "${PACKAGE}/" DESTINATION "${no_host}")
file(WRITE "${no_host}/sha256.js"
     "WScript.Echo(\"Windows Script Host access is disabled on this machine. Contact your administrator for details.\");\r\nWScript.Quit(1);\r\n")
install_case(NAME no-script-host DATA "${users}/no script host/Zemax" SETUP data-folder ARGS "@DATA@" PACKAGE "${no_host}" RC 1
     MATCH "install.cmd failed: the checksum of [^\n]* could not be computed[^\n]*Windows Script Host[^\n]*said: \"Windows Script Host access is disabled on this machine"
     NOT_MATCH "damaged" AFTER unchanged)

# concurrent: a second run while the first waits at its question (install-concurrent.py).
set(first "${users}/concurrent first/Zemax")
set(second "${users}/concurrent second/Zemax")
file(MAKE_DIRECTORY "${first}/DLL/SurfaceScatter" "${second}/DLL/SurfaceScatter")
file(COPY_FILE "${newer}" "${first}/DLL/SurfaceScatter/${dll}")
windows_path("${first}" first_arg)
windows_path("${second}" second_arg)
string(REPLACE ";" " " run "${WINE_RUN} ${PREFIX}")
execute_process(COMMAND "${PYTHON}" "${CMAKE_CURRENT_LIST_DIR}/install-concurrent.py" --run "${run}"
                        --launcher "${launcher_arg}" --first "${first}" --first-windows "${first_arg}"
                        --second "${second}" --second-windows "${second_arg}"
                OUTPUT_VARIABLE o ERROR_VARIABLE e RESULT_VARIABLE r)
if(NOT r EQUAL 0)
    string(APPEND faults "  concurrent:\n${o}${e}\n")
endif()

install_case(NAME uninstall DATA "${users}/uninstall (1)/Zemax" SETUP data-folder sample installed
     ARGS "/uninstall" "@DATA@" RC 0 MATCH "Removed \"@DATA@\\\\DLL\\\\SurfaceScatter\\\\EllipticalDiffuser.dll\""
     AFTER removed)
install_case(NAME foreign DATA "${users}/foreign & co/Zemax" SETUP data-folder foreign ARGS "/uninstall" "@DATA@" RC 1
     MATCH "${refused}" "is not the DLL this package installs \\(version not known" AFTER unchanged kept)

# damaged: the package's DLL no longer matches its listed checksum.
set(damaged "${WORK}/damaged-package")
file(COPY "${PACKAGE}/" DESTINATION "${damaged}")
file(APPEND "${damaged}/${dll}" "xx")
install_case(NAME damaged DATA "${users}/damaged/Zemax" SETUP data-folder ARGS "@DATA@" PACKAGE "${damaged}" RC 1
     MATCH "install.cmd failed: [^\n]*does not match its checksum[^\n]*download the package again" AFTER unchanged)

set(profile_after "")
foreach(documents IN LISTS profile_documents)
    folder_state("${documents}/Zemax" state)
    string(APPEND profile_after "${documents}: ${state}")
endforeach()
if(NOT profile_before STREQUAL profile_after)
    string(APPEND faults "  the profile's own Documents\\Zemax changed:\n${profile_before}--\n${profile_after}\n")
endif()

if(faults)
    message(FATAL_ERROR "install.cmd:\n${faults}")
endif()
message(STATUS "install.cmd: every case as expected")
