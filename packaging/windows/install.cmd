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
rem /new says it is a new one (started without an argument, a double-click, it asks);
rem nothing is created on a refusal. Started without an argument it waits for a key
rem before it ends. Exit status 0 when the DLL is installed and loads (or is removed), 1
rem on any failure; on a failure before the copy nothing has changed.
setlocal EnableExtensions DisableDelayedExpansion
set "package=%~dp0"
set "dll=EllipticalDiffuser.dll"
set "wait="
set "new="
set "uninstall="
set "given="
set "data="
set "scratch=%TEMP%\EllipticalDiffuser-install-%RANDOM%%RANDOM%.txt"
if not defined TEMP set "scratch=%package%install-scratch.txt"

:arguments
if "%~1"=="" goto arguments_read
if /i "%~1"=="/new" (
    set "new=1"
    shift
    goto arguments
)
if /i "%~1"=="/uninstall" (
    set "uninstall=1"
    shift
    goto arguments
)
if "%~1"=="/?" goto usage
set reason=more than one data folder given. Put a folder name with spaces in double quotes, for example: install.cmd "D:\My Zemax"
if defined given goto failed
set "data=%~f1"
set "given=1"
shift
goto arguments
:arguments_read

if not defined given (
    set "wait=1"
    call :documents
)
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
if "%expected:~63,1%"=="" set "expected="
if not "%expected:~64,1%"=="" set "expected="
set reason=the checksum SHA256SUMS.txt lists for %dll% is not 64 hex digits long: download the package again. Nothing was changed.
if not defined expected goto failed
if defined uninstall goto uninstall

call :sha256 "%package%%dll%"
set reason="%package%%dll%" does not match its checksum in SHA256SUMS.txt (%hash%): the download is damaged; download the package again. Nothing was changed.
if /i not "%hash%"=="%expected%" goto failed
call :version "%package%%dll%"
set "package_version=%version%"

rem Only a data folder: one that has DLL\SurfaceScatter below it, unless the user says
rem it is a new one. A path that already ends in DLL\SurfaceScatter is the folder of
rem the scatter DLLs itself, not the data folder above it.
if defined new goto data_folder_known
if /i "%data:~-19%"=="\DLL\SurfaceScatter" goto nested
if exist "%folder%\" goto data_folder_known
if defined wait goto ask_new
set reason="%data%" is not an OpticStudio data folder: it has no DLL\SurfaceScatter folder. Nothing was changed. Give the data folder OpticStudio uses (its folder settings show it), for example: install.cmd "D:\My Zemax"; if "%data%" is a new data folder, run: install.cmd "%data%" /new
goto failed

:nested
for %%p in ("%data%\..\..") do set "parent=%%~fp"
set reason="%data%" is the DLL\SurfaceScatter folder itself, not a data folder: the DLL would go into "%folder%". Nothing was changed. Give the data folder above it: install.cmd "%parent%"
goto failed

:ask_new
echo.
echo "%data%" has no DLL\SurfaceScatter folder, so it is not an OpticStudio data folder
echo (yet). If OpticStudio keeps its data elsewhere (its folder settings show where), answer N
echo and run install.cmd with that folder, for example: install.cmd "D:\My Zemax"
set "answer="
echo Is "%data%" a new data folder, to create DLL\SurfaceScatter in?
set /p "answer=[y/N] "
rem The first letter decides (a line read from a pipe may end in a carriage return).
if defined answer set "answer=%answer:~0,1%"
if /i "%answer%"=="y" goto data_folder_known
set reason="%data%" is not an OpticStudio data folder and was not confirmed as a new one. Nothing was changed.
goto failed

:data_folder_known
echo Installing %dll% into "%folder%"
rem A write-protected DLL is left alone: found by its Read-only attribute before anything
rem changes. One that OpticStudio has loaded cannot be replaced: the move below fails,
rem and the copy beside it is removed again.
set "attributes=--"
if exist "%target%" for %%a in ("%target%") do set "attributes=%%~aa"
set reason="%target%" is write-protected (Read-only): clear Read-only in the file's Properties and run install.cmd again. Nothing was changed.
if /i "%attributes:~1,1%"=="r" goto failed
set "older="
if exist "%target%" call :version "%target%"
if exist "%target%" set "older=%version%"
if defined older echo Replacing the installed copy, version %older%, with version %package_version%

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

rem Copy beside the target, check the copy, then put it in place. (Success is read from
rem the files, not from copy's and move's exit status, which Wine's cmd does not keep.)
del /f /q "%partial%" >nul 2>&1
copy /b /y "%package%%dll%" "%partial%" >nul 2>&1
set reason=cannot write into "%folder%": check that you may write there (run install.cmd as a user who may, or ask whoever manages the computer) and that the disk has room, then run install.cmd again. Nothing was changed.
if not exist "%partial%" goto failed_folders
call :sha256 "%partial%"
set reason=the copy in "%folder%" does not match the checksum in SHA256SUMS.txt (is the disk full?). Nothing was changed.
if /i not "%hash%"=="%expected%" goto failed_copy
move /y "%partial%" "%target%" >nul 2>&1
set reason="%target%" cannot be replaced: OpticStudio (or another program) has it loaded. Close OpticStudio and run install.cmd again. Nothing was changed.
if exist "%partial%" goto failed_copy
call :sha256 "%target%"
set reason=the installed "%target%" does not match the checksum in SHA256SUMS.txt: run install.cmd again.
if /i not "%hash%"=="%expected%" goto failed
echo Copied, SHA-256 %hash% as listed in SHA256SUMS.txt
if defined older echo Replaced the earlier copy, version %older%

echo Checking that the installed DLL loads, with diffuser-preview.exe:
"%package%diffuser-preview.exe" --library "%target%" -x 10 -y 10 --rays 100000 <nul
set reason=diffuser-preview.exe could not use the installed "%target%" (see its message above).
if errorlevel 1 goto failed
echo.
echo Installed: "%target%", version %package_version%
echo Check passed: the installed DLL loads and diffuses. Start OpticStudio to use it.
if defined wait pause
exit /b 0

rem Removes the DLL this package installs, and only that: a file of another name, or an
rem EllipticalDiffuser.dll that is not this package's (by its checksum), stays; so do the
rem folders, which belong to OpticStudio's data folder.
:uninstall
echo Removing %dll% from "%folder%"
set reason=there is no %dll% in "%folder%", so nothing was removed. If OpticStudio's data folder is elsewhere (its folder settings show it), run: install.cmd /uninstall "D:\My Zemax"
if not exist "%target%" goto failed
call :sha256 "%target%"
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
if defined wait pause
exit /b 0

:uninstall_other
call :version "%target%"
set reason="%target%" is not the DLL this package installs (version %version%, another checksum), so it was left where it is. Nothing was changed. Remove it with the install.cmd of the package it came from, or delete it yourself.
goto failed

rem :documents sets documents to the Documents folder as Windows resolves it for this
rem user: the User Shell Folders value (Personal, or the Documents known folder's id),
rem its environment variables expanded (a folder moved to OneDrive or a server is
rem there), else the Shell Folders value, else %USERPROFILE%\Documents.
:documents
set "documents="
set "key=HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer"
for %%v in (Personal {F42EE2D3-909F-4907-8871-4C22FC0BF756}) do (
    if not defined documents call :registry "%key%\User Shell Folders" %%v
)
if not defined documents call :registry "%key%\Shell Folders" Personal
if defined documents call set "documents=%documents%"
if not defined documents set "documents=%USERPROFILE%\Documents"
if "%documents:~-1%"=="\" set "documents=%documents:~0,-1%"
exit /b 0

rem :registry KEY NAME sets documents to the value NAME of KEY, if there is one.
:registry
reg query "%~1" /v "%~2" <nul >"%scratch%" 2>nul
for /f "usebackq tokens=2,*" %%a in ("%scratch%") do (
    if /i "%%a"=="REG_SZ" set "documents=%%b"
    if /i "%%a"=="REG_EXPAND_SZ" set "documents=%%b"
)
del /f /q "%scratch%" >nul 2>&1
exit /b 0

rem :sha256 FILE sets hash to the first line sha256.js prints for FILE (Windows Script
rem Host): the checksum, or its message why there is none. Callers compare it with the
rem listed checksum, so nothing else passes for one. The output goes through a file so
rem that no path is parsed as part of a command; the programs install.cmd runs read no
rem input (<nul), which is left for its own question.
:sha256
set "hash="
cscript //nologo "%package%sha256.js" "%~1" <nul >"%scratch%" 2>&1
set /p hash=<"%scratch%"
del /f /q "%scratch%" >nul 2>&1
if not defined hash set "hash=no output from cscript"
exit /b 0

rem :version FILE sets version to the version in FILE's version resource, as
rem diffuser-preview.exe --version reads it, or "not known".
:version
set "version="
"%package%diffuser-preview.exe" --version --library "%~1" <nul >"%scratch%" 2>nul
for /f "usebackq tokens=1,* delims=:" %%a in ("%scratch%") do (
    if /i "%%a"=="library version" set "version=%%b"
)
del /f /q "%scratch%" >nul 2>&1
if defined version set "version=%version:~1%"
if not defined version set "version=not known"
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
:failed_folders
if defined made_folder rmdir "%folder%" 2>nul
if defined made_dll rmdir "%data%\DLL" 2>nul
if defined made_data rmdir "%data%" 2>nul
:failed
echo.
echo install.cmd failed: %reason%
if defined wait pause
exit /b 1
