@echo off
rem Installs EllipticalDiffuser.dll for OpticStudio: copies it from this folder into
rem DLL\SurfaceScatter of the data folder, checks the copy against SHA256SUMS.txt and
rem loads it with diffuser-preview.exe.
rem   install.cmd                  data folder %USERPROFILE%\Documents\Zemax
rem   install.cmd "D:\My Zemax"    another data folder
rem Started without an argument (a double-click), it waits for a key before it ends.
rem Exit status 0 when the DLL is installed and loads, 1 on any failure; on a failure
rem before the copy nothing has changed.
setlocal EnableExtensions DisableDelayedExpansion
set "package=%~dp0"
set "dll=EllipticalDiffuser.dll"
set "wait="
set "data=%~f1"
if "%~1"=="" set "data=%USERPROFILE%\Documents\Zemax"
if "%~1"=="" set "wait=1"
set "folder=%data%\DLL\SurfaceScatter"
set "target=%folder%\%dll%"
set "partial=%folder%\%dll%.partial"

echo Installing %dll% into %folder%
for %%f in ("%dll%" "SHA256SUMS.txt" "sha256.js" "diffuser-preview.exe") do (
    if not exist "%package%%%~f" (
        set "reason=%%~f is missing from %package%: extract the whole zip and run install.cmd there."
        goto failed
    )
)

rem The checksum the package lists for the DLL, and the DLL's own.
set "expected="
for /f "usebackq tokens=1,2" %%a in ("%package%SHA256SUMS.txt") do (
    if /i "%%b"=="%dll%" set "expected=%%a"
)
if not defined expected (
    set "reason=SHA256SUMS.txt lists no checksum for %dll%."
    goto failed
)
if "%expected:~63,1%"=="" set "expected="
if not "%expected:~64,1%"=="" set "expected="
if not defined expected (
    set "reason=the checksum SHA256SUMS.txt lists for %dll% is not 64 hex digits long."
    goto failed
)
call :sha256 "%package%%dll%"
if /i not "%hash%"=="%expected%" (
    set "reason=%package%%dll% does not match its checksum in SHA256SUMS.txt (%hash%): the download is damaged; download the package again."
    goto failed
)

rem A write-protected DLL is left alone: found by its Read-only attribute before anything
rem changes. One that OpticStudio has loaded cannot be replaced: the move below fails,
rem and the copy beside it is removed again.
set "attributes=--"
if exist "%target%" for %%a in ("%target%") do set "attributes=%%~aa"
if /i "%attributes:~1,1%"=="r" (
    set "reason=%target% is write-protected (Read-only): clear Read-only in the file's Properties and run install.cmd again. Nothing was changed."
    goto failed
)

if not exist "%folder%\" (
    mkdir "%folder%" 2>nul
    if not exist "%folder%\" (
        set "reason=cannot create the folder %folder%."
        goto failed
    )
    echo Created %folder%
)

rem Copy beside the target, check the copy, then put it in place. (Success is read from
rem the files, not from copy's and move's exit status, which Wine's cmd does not keep.)
del /f /q "%partial%" >nul 2>&1
copy /b /y "%package%%dll%" "%partial%" >nul 2>&1
if not exist "%partial%" (
    set "reason=cannot write into %folder%."
    goto failed
)
call :sha256 "%partial%"
if /i not "%hash%"=="%expected%" (
    set "reason=the copy in %folder% does not match the checksum in SHA256SUMS.txt (disk full?)."
    goto failed_copy
)
move /y "%partial%" "%target%" >nul 2>&1
if exist "%partial%" (
    set "reason=%target% cannot be replaced: OpticStudio (or another program) has it loaded. Close OpticStudio and run install.cmd again. Nothing was changed."
    goto failed_copy
)
call :sha256 "%target%"
if /i not "%hash%"=="%expected%" (
    set "reason=the installed %target% does not match the checksum in SHA256SUMS.txt."
    goto failed
)
echo Copied, SHA-256 %hash% as listed in SHA256SUMS.txt

echo Checking that the installed DLL loads, with diffuser-preview.exe:
"%package%diffuser-preview.exe" --library "%target%" -x 10 -y 10 --rays 100000
if errorlevel 1 (
    set "reason=diffuser-preview.exe could not use the installed %target% (see its message above)."
    goto failed
)
echo.
echo Installed: %target%
echo Check passed: the installed DLL loads and diffuses. Start OpticStudio to use it.
if defined wait pause
exit /b 0

rem :sha256 FILE sets hash to the first line sha256.js prints for FILE (Windows Script
rem Host): the checksum, or its message why there is none. Callers compare it with the
rem listed checksum, so nothing else passes for one.
:sha256
set "hash="
for /f "usebackq delims=" %%h in (`cscript //nologo "%package%sha256.js" "%~1"`) do (
    if not defined hash set "hash=%%h"
)
if not defined hash set "hash=no output from cscript"
exit /b 0

:failed_copy
del /f /q "%partial%" >nul 2>&1
:failed
echo.
echo install.cmd failed: %reason%
if defined wait pause
exit /b 1
