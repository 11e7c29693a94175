@echo off
rem Installs EllipticalDiffuser.dll for OpticStudio: copies it from this folder into
rem DLL\SurfaceScatter of OpticStudio's data folder, checks the copy against
rem SHA256SUMS.txt and loads it with diffuser-preview.exe.
rem   install.cmd                          the data folder Zemax in your Documents folder
rem                                        (where Windows has it, also when moved)
rem   install.cmd "D:\My Zemax"            another data folder
rem   install.cmd "D:\My Zemax" /new       a data folder that has no DLL\SurfaceScatter yet
rem   install.cmd /uninstall ["D:\My Zemax"]  removes the DLL this package installed
rem A folder without DLL\SurfaceScatter below it is not taken for a data folder unless
rem /new says it is a new one (started without an argument, a double-click, it asks); a
rem path with a folder named DLL or SurfaceScatter in it, or one named like a DLL, is
rem never a data folder, /new or not. Nothing is created on a refusal. An installed copy
rem is replaced without a question only when it is an older version of this DLL; a newer
rem one, another build of this version or a file of unknown version only when the user
rem answers Y (the default keeps it), and every replaced copy is kept beside the new one
rem as a .bak file. One install.cmd runs at a time. Started without an argument it waits for a key before it ends. Exit status 0
rem when the DLL is installed and loads (or is removed), 1 on any failure or refusal; on
rem one before the copy nothing has changed.
rem Paths are only ever expanded once (no "call" with a path in it), so "%", "^", "!",
rem "&" and ")" in a folder's name are only text.
setlocal EnableExtensions DisableDelayedExpansion
set "package=%~dp0"
set "dll=EllipticalDiffuser.dll"
set "wait="
set "new="
set "uninstall="
set "given="
set "data="
set "scratch="
set "scratch_folder="
set "work_root=%TEMP%"
if not defined work_root set "work_root=%package:~0,-1%"

:arguments
if "%~1"=="" goto arguments_read
set "argument=%~1"
if /i "%argument%"=="/new" (
    set "new=1"
    shift
    goto arguments
)
if /i "%argument%"=="/uninstall" (
    set "uninstall=1"
    shift
    goto arguments
)
if "%argument%"=="/?" goto usage
set reason="%argument%" is not a switch of install.cmd: its switches are /new, /uninstall and /? (no folder name starts with "/"). Nothing was changed.
if "%argument:~0,1%"=="/" goto failed
set reason=more than one data folder given. Put a folder name with spaces in double quotes, for example: install.cmd "D:\My Zemax"
if defined given goto failed
set "data=%~f1"
set "given=1"
shift
goto arguments
:arguments_read

rem One install.cmd at a time: the lock is a file this run holds open for writing (as its
rem standard error: Wine's cmd redirects no other handle), which Windows refuses to a
rem second run and closes itself when the run ends, however it ends. The programs' own
rem messages are sent to standard output instead, where the user sees them.
if not defined given set "wait=1"
set "lock=%work_root%\EllipticalDiffuser-install.lock"
rem (The outcome comes back in status, not errorlevel, which Wine's cmd does not keep
rem through a call with a redirection.)
set reason=another install.cmd is running (in another window, perhaps waiting for an answer), or "%lock%" cannot be written: let the other one finish, or close it, then run install.cmd again. Nothing was changed.
set "ran="
set "status=1"
call :locked 2>"%lock%"
if defined scratch_folder rmdir /s /q "%scratch_folder%" >nul 2>&1
if defined ran exit /b %status%
goto failed

:locked
set "ran=1"
call :scratch_folder
set reason=cannot create a folder of its own in "%work_root%" (the TEMP folder): check that the disk has room, then run install.cmd again. Nothing was changed.
if not defined scratch_folder goto failed
set "scratch=%scratch_folder%\output.txt"

if not defined given call :documents
rem Windows always has this user's Documents folder: one that is not there was misread,
rem and nothing is installed below it.
set reason=the Documents folder "%documents%" that Windows names for you is not there, so install.cmd cannot find OpticStudio's data folder below it. Nothing was changed. Run install.cmd from a command prompt with the data folder OpticStudio uses (its folder settings show it), for example: install.cmd "D:\My Zemax"
if not defined given if not exist "%documents%\" goto failed
if not defined given set "data=%documents%\Zemax"
if "%data:~-1%"=="\" set "data=%data:~0,-1%"
set "folder=%data%\DLL\SurfaceScatter"
set "target=%folder%\%dll%"
set "partial=%folder%\%dll%.partial"

rem Messages are set without outer quotes, before the test that may fail, and outside any
rem parenthesised block: each path in them sits in quotes of its own, so a ")" or an "&"
rem in a folder's name is only text.
set "missing="
for %%f in ("%dll%" "SHA256SUMS.txt" "sha256.js" "diffuser-preview.exe") do (
    if not exist "%package%%%~f" set "missing=%%~f"
)
set reason=%missing% is missing from "%package%": extract the whole zip and run install.cmd there. Nothing was changed.
if defined missing goto failed

rem The checksum the package lists for the DLL, and the DLL's own.
set "expected="
for /f "usebackq tokens=1,2" %%a in ("%package%SHA256SUMS.txt") do (
    if /i "%%b"=="%dll%" set "expected=%%a"
)
set reason=SHA256SUMS.txt lists no checksum for %dll%: download the package again. Nothing was changed.
if not defined expected goto failed
set "measure=%expected%"
call :length
if not "%length%"=="64" set "expected="
if defined expected for /f "delims=0123456789abcdefABCDEF" %%x in ("%expected%") do set "expected="
set reason=the checksum SHA256SUMS.txt lists for %dll% is not 64 hex digits: download the package again. Nothing was changed.
if not defined expected goto failed
if defined uninstall goto uninstall

set "hash_file=%package%%dll%"
call :sha256
set reason=%checksum_failure%
if not defined hash_ok goto failed
set reason="%package%%dll%" does not match its checksum in SHA256SUMS.txt (%hash%): the download is damaged; download the package again. Nothing was changed.
if /i not "%hash%"=="%expected%" goto failed
set "version_file=%package%%dll%"
call :version
set "package_version=%version%"
set "package_number=%version_number%"

rem Only a data folder: one that has DLL\SurfaceScatter below it, unless the user says
rem it is a new one. A path through a folder named DLL or SurfaceScatter, or one named
rem like a DLL, is inside a data folder (or names the DLL), never a data folder itself,
rem /new or not: the DLL would land a level or more too deep.
call :inside_data_folder
if defined inside_name goto inside
set reason="%data%" is a file, not a folder. Nothing was changed. Give the data folder OpticStudio uses (its folder settings show it), for example: install.cmd "D:\My Zemax"
set "attributes=d-"
if exist "%data%" for %%a in ("%data%") do set "attributes=%%~aa"
if /i not "%attributes:~0,1%"=="d" goto failed
if defined new goto data_folder_known
if exist "%folder%\" goto data_folder_known
if defined wait goto ask_new
set reason="%data%" is not an OpticStudio data folder: it has no DLL\SurfaceScatter folder. Nothing was changed. Give the data folder OpticStudio uses (its folder settings show it), for example: install.cmd "D:\My Zemax"; if "%data%" is a new data folder, run: install.cmd "%data%" /new
goto failed

:inside
set suggestion=install.cmd "%inside_above%"
if not exist "%inside_above%\DLL\SurfaceScatter\" set suggestion=install.cmd "%inside_above%" /new, if it is a new data folder
set reason="%data%" is the DLL\SurfaceScatter folder itself, not a data folder: the DLL would go into "%folder%". Nothing was changed. Give the data folder above it: %suggestion%
if /i "%data%"=="%inside_above%\DLL\SurfaceScatter" goto failed
set reason="%data%" is not a data folder: it lies below a folder named "%inside_name%", and no data folder does (a data folder holds DLL\SurfaceScatter, where install.cmd puts the DLL). Nothing was changed. Give the data folder, "%inside_above%": %suggestion%
goto failed

:ask_new
echo.
echo "%data%" has no DLL\SurfaceScatter folder, so it is not an OpticStudio data folder
echo (yet). If OpticStudio keeps its data elsewhere (its folder settings show where), answer N
echo and run install.cmd with that folder, for example: install.cmd "D:\My Zemax"
echo Is "%data%" a new data folder, to create DLL\SurfaceScatter in?
call :ask
set reason="%data%" is not an OpticStudio data folder and was not confirmed as a new one. Nothing was changed.
if not defined yes goto failed

:data_folder_known
echo Installing %dll% into "%folder%"
rem Every path install.cmd writes stays within the 259 characters Windows' programs
rem handle (cmd's copy among them): a longer one would fail as if the folder could not
rem be written.
set "measure=%partial%"
call :too_long
if defined too_long goto failed
set reason="%target%" is a folder, not a file (perhaps made by mistake): move what it holds elsewhere and remove it, then run install.cmd again. Nothing was changed.
rem (Told by its attributes: Wine's "if exist" finds "file\" as well.)
set "attributes=--"
if exist "%target%" for %%a in ("%target%") do set "attributes=%%~aa"
if /i "%attributes:~0,1%"=="d" goto failed
rem A write-protected DLL is left alone: found by its Read-only attribute before anything
rem changes. One that OpticStudio has loaded cannot be replaced: the move below fails,
rem and the copies beside it are removed again.
set reason="%target%" is write-protected (Read-only): clear Read-only in the file's Properties and run install.cmd again. Nothing was changed.
if /i "%attributes:~1,1%"=="r" goto failed
set "older="
set "backup="
if exist "%target%" goto installed_copy
:installed_copy_known

rem The folders this run makes, removed again if it fails.
set "made_data="
set "made_dll="
set "made_folder="
if not exist "%data%\" set "made_data=1"
if not exist "%data%\DLL\" set "made_dll=1"
if not exist "%folder%\" (
    set "made_folder=1"
    mkdir "%folder%" 2>nul
)
set reason=cannot create the folder "%folder%": check that the drive is there and that you may create folders in "%data%", then run install.cmd again. Nothing was changed.
if not exist "%folder%\" goto failed_folders
if defined made_folder echo Created "%folder%"

rem Copy beside the target, check the copy, keep the installed copy as the backup, then
rem put the new one in place. (Success is read from the files, not from copy's and
rem move's exit status, which Wine's cmd does not keep.)
del /f /q "%partial%" >nul 2>&1
copy /b /y "%package%%dll%" "%partial%" >nul 2>&1
set reason=cannot write into "%folder%": check that you may write there (run install.cmd as a user who may, or ask whoever manages the computer) and that the disk has room, then run install.cmd again. Nothing was changed.
if not exist "%partial%" goto failed_folders
set "hash_file=%partial%"
call :sha256
set reason=%checksum_failure%
if not defined hash_ok goto failed_copy
set reason=the copy in "%folder%" does not match the checksum in SHA256SUMS.txt (is the disk full?). Nothing was changed.
if /i not "%hash%"=="%expected%" goto failed_copy
if not defined backup goto backup_kept
copy /b /y "%target%" "%backup%" >nul 2>&1
set reason=cannot keep the installed copy as "%backup%" (is the disk full?). Nothing was changed.
if not exist "%backup%" goto failed_copy
rem The backup is checked as the copy is: by its checksum, or, for a file sha256.js cannot
rem read, by its size.
set "hash_file=%backup%"
call :sha256
set "backup_hash=%hash%"
if defined hash_unreadable for %%a in ("%target%") do set "installed_hash=%%~za"
if defined hash_unreadable for %%a in ("%backup%") do set "backup_hash=%%~za"
if /i not "%backup_hash%"=="%installed_hash%" goto failed_copy
:backup_kept
move /y "%partial%" "%target%" >nul 2>&1
set reason="%target%" cannot be replaced: OpticStudio (or another program) has it loaded. Close OpticStudio and run install.cmd again. Nothing was changed.
if exist "%partial%" goto failed_copy
set "hash_file=%target%"
call :sha256
set reason=the installed "%target%" does not match the checksum in SHA256SUMS.txt: run install.cmd again.
if /i not "%hash%"=="%expected%" goto failed
echo Copied, SHA-256 %hash% as listed in SHA256SUMS.txt
if defined older echo Replaced the earlier copy, version %older%; it is kept as "%backup%"
:check

echo Checking that the installed DLL loads, with diffuser-preview.exe:
"%package%diffuser-preview.exe" --library "%target%" -x 10 -y 10 --rays 100000 <nul 2>&1
set reason=diffuser-preview.exe could not use the installed "%target%" (see its message above).
if errorlevel 1 goto failed
echo.
echo Installed: "%target%", version %package_version%
echo Check passed: the installed DLL loads and diffuses.
echo It is in the data folder "%data%". OpticStudio uses it only if that is the data
echo folder its folder settings show; if they show another, run install.cmd with that one.
set "status=0"
if defined wait pause
exit /b 0

rem An installed copy: this package's own is left as it is; an older version of this DLL is
rem replaced; a newer one, another build of this version, or a file install.cmd cannot
rem read a version from is replaced only when the user says so. What is replaced is kept.
:installed_copy
set "hash_file=%target%"
call :sha256
if defined hash_unreadable set "hash_ok=1"
set reason=%checksum_failure%
if not defined hash_ok goto failed
set "installed_hash=%hash%"
set "version_file=%target%"
call :version
set "older=%version%"
echo The installed copy is version %older%.
if /i "%installed_hash%"=="%expected%" goto already_installed
call :backup_name
if defined too_long goto failed
set reason=there are already ten backups of %dll% in "%folder%": remove those you do not need, then run install.cmd again. Nothing was changed.
if not defined backup goto failed
set "why=install.cmd cannot tell which version it is: it may not be this DLL at all"
if not defined version_number goto ask_replace
set "why=this package's version is not known to install.cmd"
if not defined package_number goto ask_replace
set "why=it has this package's version number but other contents (another build, or changed since)"
if %version_number% equ %package_number% goto ask_replace
set "why=it is newer than this package's version %package_version%"
if %version_number% gtr %package_number% goto ask_replace
goto upgrade
:ask_replace
echo "%target%" is there already, and %why%.
echo Replace it with version %package_version%? The copy there would be kept as "%backup%".
call :ask
set reason=the installed copy, version %older%, was kept, as asked. Nothing was changed.
if not defined yes goto failed
goto installed_copy_known
:upgrade
echo Replacing the installed copy, version %older%, with version %package_version%
goto installed_copy_known

:already_installed
echo "%target%" is already this package's copy (the same checksum): it is left as it is.
goto check

rem :ask reads an answer to the question just printed: yes is set for Y, and anything else
rem (an empty line, the end of the input) is No.
:ask
set "yes="
set "answer="
set /p "answer=[y/N] "
rem The first letter decides (a line read from a pipe may end in a carriage return).
if defined answer set "answer=%answer:~0,1%"
if /i "%answer%"=="y" set "yes=1"
exit /b 0

rem :backup_name sets backup to the first free name "EllipticalDiffuser.dll.VERSION.bak"
rem (then -2 to -10 before .bak) beside the installed copy, VERSION being its version or
rem "unknown"; none if all ten are taken.
:backup_name
set "backup="
set "backup_label=unknown"
if defined version_number set "backup_label=%older%"
set "backup_try=1"
:backup_next
set "backup_candidate=%target%.%backup_label%.bak"
if %backup_try% gtr 1 set "backup_candidate=%target%.%backup_label%-%backup_try%.bak"
if not exist "%backup_candidate%" goto backup_found
set /a backup_try+=1
if %backup_try% leq 10 goto backup_next
exit /b 0
:backup_found
set "measure=%backup_candidate%"
call :too_long
if not defined too_long set "backup=%backup_candidate%"
exit /b 0

rem :length sets length to the number of characters in measure. (Counted one at a time:
rem Wine's cmd may read past the end of a value for a substring that starts beyond it.)
:length
set "length=0"
set "length_rest=%measure%"
if not defined length_rest exit /b 0
:length_next
set "length_rest=%length_rest:~1%"
set /a length+=1
if defined length_rest goto length_next
exit /b 0

rem :too_long sets too_long, and reason, when the path in measure is longer than 259
rem characters.
:too_long
set "too_long="
call :length
if %length% leq 259 exit /b 0
set "too_long=1"
set reason=the path "%measure%" would be %length% characters long, and Windows' programs handle at most 259 (cmd's copy, which install.cmd uses, among them): use a data folder with a shorter path. Nothing was changed.
exit /b 0

rem :inside_data_folder sets inside_name to the outermost folder in data's path named DLL
rem or SurfaceScatter or named like a DLL (*.dll), and inside_above to the folder that
rem holds it; both stay empty for a path without one.
:inside_data_folder
set "inside_name="
set "inside_above="
set "walk=%data%"
set "walk_steps=0"
if "%walk:~-1%"==":" exit /b 0
:inside_next
set /a walk_steps+=1
if %walk_steps% gtr 200 exit /b 0
set "walk_name="
set "walk_up="
for %%p in ("%walk%") do (
    set "walk_name=%%~nxp"
    set "walk_up=%%~dpp"
)
if not defined walk_name exit /b 0
if not defined walk_up exit /b 0
set "walk_parent=%walk_up%"
if not "%walk_parent:~-2%"==":\" set "walk_parent=%walk_parent:~0,-1%"
set "walk_match="
if /i "%walk_name%"=="DLL" set "walk_match=1"
if /i "%walk_name%"=="SurfaceScatter" set "walk_match=1"
set "walk_padded=....%walk_name%"
if /i "%walk_padded:~-4%"==".dll" set "walk_match=1"
if defined walk_match set "inside_name=%walk_name%"
if defined walk_match set "inside_above=%walk_parent%"
if "%walk_parent%"=="%walk%" exit /b 0
set "walk=%walk_parent%"
goto inside_next

rem Removes the DLL this package installs, and only that: a file of another name, or an
rem EllipticalDiffuser.dll that is not this package's (by its checksum), stays; so do the
rem folders, which belong to OpticStudio's data folder.
:uninstall
echo Removing %dll% from "%folder%"
set reason=there is no %dll% in "%folder%", so nothing was removed. If OpticStudio's data folder is elsewhere (its folder settings show it), run: install.cmd /uninstall "D:\My Zemax"
if not exist "%target%" goto failed
set "hash_file=%target%"
call :sha256
if defined hash_unreadable goto uninstall_other
set reason=%checksum_failure%
if not defined hash_ok goto failed
if /i not "%hash%"=="%expected%" goto uninstall_other
set "attributes=--"
for %%a in ("%target%") do set "attributes=%%~aa"
set reason="%target%" is write-protected (Read-only): clear Read-only in the file's Properties and run install.cmd /uninstall again. Nothing was changed.
if /i "%attributes:~1,1%"=="r" goto failed
del /f /q "%target%" >nul 2>&1
set reason="%target%" cannot be removed: OpticStudio (or another program) has it loaded. Close OpticStudio and run install.cmd /uninstall again. Nothing was changed.
if exist "%target%" goto failed
del /f /q "%partial%" >nul 2>&1
echo Removed "%target%"
echo The folder "%folder%" and everything else in it are left as they were.
set "status=0"
if defined wait pause
exit /b 0

:uninstall_other
set "version_file=%target%"
call :version
set reason="%target%" is not the DLL this package installs (version %version%, another checksum), so it was left where it is. Nothing was changed. Remove it with the install.cmd of the package it came from, or delete it yourself.
goto failed

rem :scratch_folder makes a folder of this run's own in work_root for the programs' output,
rem and sets scratch_folder to it. mkdir makes a folder only if there is none of that name,
rem so two runs that draw the same random numbers (cmd seeds them from the clock) still end
rem up with a folder each.
:scratch_folder
set "scratch_folder="
set "scratch_try=0"
:scratch_folder_next
set /a scratch_try+=1
if %scratch_try% gtr 50 exit /b 0
set "scratch_candidate=%work_root%\EllipticalDiffuser-install-%RANDOM%-%RANDOM%"
mkdir "%scratch_candidate%" >nul 2>&1
if errorlevel 1 goto scratch_folder_next
set "scratch_folder=%scratch_candidate%"
exit /b 0

rem :documents sets documents to the Documents folder as Windows resolves it for this
rem user: the User Shell Folders value (Personal, or the Documents known folder's id),
rem its environment variables expanded (a folder moved to OneDrive or a server is
rem there), else the Shell Folders value, else %USERPROFILE%\Documents.
:documents
set "documents="
set "key=HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer"
set "registry_key=%key%\User Shell Folders"
set "registry_value=Personal"
call :registry
set "registry_value={F42EE2D3-909F-4907-8871-4C22FC0BF756}"
if not defined documents call :registry
set "registry_key=%key%\Shell Folders"
set "registry_value=Personal"
if not defined documents call :registry
if defined documents call :expand_documents
if not defined documents set "documents=%USERPROFILE%\Documents"
if "%documents:~-1%"=="\" set "documents=%documents:~0,-1%"
exit /b 0

rem :registry sets documents to the value registry_value of registry_key, if there is one.
:registry
reg query "%registry_key%" /v "%registry_value%" <nul >"%scratch%" 2>nul
for /f "usebackq tokens=2,*" %%a in ("%scratch%") do (
    if /i "%%a"=="REG_SZ" set "documents=%%b"
    if /i "%%a"=="REG_EXPAND_SZ" set "documents=%%b"
)
del /f /q "%scratch%" >nul 2>&1
exit /b 0

rem :expand_documents replaces each %NAME% in documents by the environment variable NAME,
rem as Windows expands such a value; a name that is not set stays as written, and every
rem other character (a "%" of its own, "^", "!") is copied as it is. One character at a
rem time, so that nothing is read twice.
:expand_documents
set "expand_rest=%documents%"
set "expanded="
:expand_text
if not defined expand_rest goto expand_end
set "expand_char=%expand_rest:~0,1%"
set "expand_rest=%expand_rest:~1%"
if "%expand_char%"=="%%" goto expand_name_start
set "expanded=%expanded%%expand_char%"
goto expand_text
:expand_name_start
set "expand_name="
:expand_name_next
if not defined expand_rest goto expand_unclosed
set "expand_char=%expand_rest:~0,1%"
set "expand_rest=%expand_rest:~1%"
if "%expand_char%"=="%%" goto expand_lookup
set "expand_name=%expand_name%%expand_char%"
goto expand_name_next
:expand_unclosed
set "expanded=%expanded%%%%expand_name%"
goto expand_end
:expand_lookup
set "expand_value="
if defined expand_name for /f "tokens=1,* delims==" %%a in ('set "%expand_name%" 2^>nul') do if /i "%%a"=="%expand_name%" set "expand_value=%%b"
if not defined expand_value goto expand_unset
set "expanded=%expanded%%expand_value%"
goto expand_text
:expand_unset
set "expanded=%expanded%%%%expand_name%%%"
goto expand_text
:expand_end
set "documents=%expanded%"
exit /b 0

rem :sha256 sets hash to the checksum sha256.js prints for hash_file (Windows Script
rem Host), and hash_ok when it is one (64 hex digits); otherwise hash holds what the
rem script host said instead and checksum_failure the message to give. The output goes
rem through a file so that no path is parsed as part of a command; the programs
rem install.cmd runs read no input (<nul), which is left for its own questions.
:sha256
set "hash="
set "hash_ok="
cscript //nologo "%package%sha256.js" "%hash_file%" <nul >"%scratch%" 2>&1
set /p hash=<"%scratch%"
del /f /q "%scratch%" >nul 2>&1
if not defined hash set "hash=no output"
set "hash=%hash:"=%"
rem Hex digits alone make a checksum (one of another length cannot match the listed one);
rem a message has other letters and spaces. sha256.js's own refusals (a file of odd length,
rem one it cannot read) say the file is not a DLL this package made.
set "hash_ok=1"
for /f "delims=0123456789abcdefABCDEF" %%x in ("%hash%") do set "hash_ok="
set "hash_unreadable="
set "hash_padded=%hash%----------"
if "%hash_padded:~0,10%"=="sha256.js:" set "hash_unreadable=1"
set checksum_failure=the checksum of "%hash_file%" could not be computed: install.cmd computes it with Windows Script Host (cscript running sha256.js), which said: "%hash%". If Windows Script Host is turned off on this computer (a policy may do that), ask whoever manages the computer to allow it, or install by hand as the user guide describes. Nothing was changed.
exit /b 0

rem :version sets version to the version in version_file's version resource, as
rem diffuser-preview.exe --version reads it, or "not known"; version_number to it as one
rem number (major, minor and patch, three digits each) when it is a plain X.Y.Z.
:version
set "version="
set "version_number="
"%package%diffuser-preview.exe" --version --library "%version_file%" <nul >"%scratch%" 2>nul
for /f "usebackq tokens=1,* delims=:" %%a in ("%scratch%") do (
    if /i "%%a"=="library version" set "version=%%b"
)
del /f /q "%scratch%" >nul 2>&1
if defined version set "version=%version:~1%"
if not defined version set "version=not known"
set "version=%version:"=%"
rem Only plain text is shown: a version resource may hold anything.
set "version_padded=%version%---------"
if /i "%version_padded:~0,9%"=="not known" set "version=not known"
if not "%version%"=="not known" for /f "delims=0123456789.-+abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ" %%x in ("%version%") do set "version=not known, its version resource is not plain text"
set "version_major="
set "version_minor="
set "version_patch="
set "version_more="
for /f "tokens=1-4 delims=." %%a in ("%version%") do (
    set "version_major=%%a"
    set "version_minor=%%b"
    set "version_patch=%%c"
    set "version_more=%%d"
)
if defined version_more exit /b 0
if not defined version_patch exit /b 0
for /f "delims=0123456789" %%x in ("%version_major%%version_minor%%version_patch%") do exit /b 0
rem A leading zero would make set /a read the number as octal.
if "%version_major:~0,1%"=="0" if not "%version_major%"=="0" exit /b 0
if "%version_minor:~0,1%"=="0" if not "%version_minor%"=="0" exit /b 0
if "%version_patch:~0,1%"=="0" if not "%version_patch%"=="0" exit /b 0
if %version_major% gtr 999 exit /b 0
if %version_minor% gtr 999 exit /b 0
if %version_patch% gtr 999 exit /b 0
set /a "version_number=version_major * 1000000 + version_minor * 1000 + version_patch"
exit /b 0

:usage
echo Installs %dll% into DLL\SurfaceScatter of OpticStudio's data folder.
echo   install.cmd                       the folder Zemax in your Documents folder
echo   install.cmd "D:\My Zemax"         another data folder
echo   install.cmd "D:\My Zemax" /new    a new data folder, without DLL\SurfaceScatter yet
echo   install.cmd /uninstall ["D:\My Zemax"]  removes the DLL this package installed
exit /b 0

:failed_copy
del /f /q "%partial%" >nul 2>&1
if defined backup del /f /q "%backup%" >nul 2>&1
:failed_folders
if defined made_folder rmdir "%folder%" 2>nul
if defined made_dll rmdir "%data%\DLL" 2>nul
if defined made_data rmdir "%data%" 2>nul
:failed
echo.
echo install.cmd failed: %reason%
set "status=1"
if defined wait pause
exit /b 1
