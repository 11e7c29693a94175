#!/usr/bin/env bash
# diffuser-preview.exe under Wine against hostile plugins and names: the Windows rows of
# the table in test_untrusted.cpp, each with its exit status, a part of what it says and
# the files that must (not) be there afterwards.
#   check-hostile.sh WINE_RUN_SCRIPT PREFIX PROGRAM LIBRARY HOSTILE_DIR OUT
set -euo pipefail
wine_run=$1 prefix=$2 program=$3 library=$4 hostile=$5 out=$6

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

rm -rf "$out"
mkdir -p "$out"
cd "$out"

# row NAME STATUS SAID PRESENT ABSENT -- ARGS...: SAID must be said once; PRESENT and
# ABSENT are lists of names separated by spaces ("" for none); afterwards no temporary
# file may be left either.
row() {
    local name=$1 want=$2 said=$3 present=$4 absent=$5
    shift 6
    local status=0
    "$wine_run" "$prefix" "$program" "$@" >"$name.out" 2>"$name.err" || status=$?
    [ "$status" -eq "$want" ] || fail "$name: exit status $status, not $want: $(cat "$name.err")"
    # Said once: two handlers that each report the end are one too many.
    local times
    times=$(cat "$name.err" "$name.out" | grep -cF -- "$said" || true)
    [ "$times" -eq 1 ] || fail "$name: '$said' said $times times in: $(cat "$name.err")"
    local f
    for f in $present; do [ -e "$f" ] || fail "$name: $f is gone"; done
    for f in $absent; do [ ! -e "$f" ] || fail "$name: $f is there"; done
    ! compgen -G ".*.partial" >/dev/null || fail "$name: a temporary file is left: $(ls -A)"
    rm -f "$name.out" "$name.err"
    echo "$name: status $status, '$said'"
}

echo old >a.png
cp "$library" lib.dll
head -c 3000 "$library" >cut.dll

row PastTheRecord 1 "(slots 53-69, past the end of the record" "a.png" "" -- \
    --rays 20000 --png a.png --library "$hostile/hostile_past_end.dll"
[ "$(cat a.png)" = old ] || fail "PastTheRecord: a.png was replaced"
# Writes before the record and far past its checked guard, a name past its buffer, and a
# C++ exception out of the scatter call: each named as the library's.
row BeforeTheRecord 1 "slots -4 to -1, before the start of the record" "a.png" "" -- \
    --rays 20000 --png a.png --library "$hostile/hostile_before_start.dll"
row FarBeyondTheGuard 1 "slots 300, far past the end of the record" "a.png" "" -- \
    --rays 20000 --png a.png --library "$hostile/hostile_far_past_end.dll"
row ANameLongerThanItsBuffer 1 "hostile_long_name.dll wrote outside the 64-byte buffer of the name of parameter 1" \
    "a.png" "" -- --rays 2000 --png a.png --library "$hostile/hostile_long_name.dll"
row PluginThrows 1 "hostile_throws.dll threw a C++ exception out of UserScatterDefinition" "a.png" "" -- \
    --rays 50000 --png a.png --library "$hostile/hostile_throws.dll"
[ "$(cat a.png)" = old ] || fail "PluginThrows: a.png was replaced"
row ExitWhileLoaded 1 "hostile_load_exit.dll ended the program (exit) while it was being loaded" "a.png" "" -- \
    --rays 20000 --png a.png --library "$hostile/hostile_load_exit.dll"
row ExitDuringTheRun 1 "hostile_exit.dll ended the program (exit) during the run" "a.png" "" -- \
    --rays 50000 --png a.png --library "$hostile/hostile_exit.dll"
[ "$(cat a.png)" = old ] || fail "ExitDuringTheRun: a.png was replaced"
# ExitProcess runs no atexit handler: the tool's watch on the thread that ends the process
# turns the plugin's status 0 into 1, and names the library.
row ExitProcessWhileLoaded 1 "hostile_load_exit_process.dll ended the program (ExitProcess) while it was being loaded; the run did not finish" "a.png" "" -- \
    --rays 20000 --png a.png --library "$hostile/hostile_load_exit_process.dll"
[ "$(cat a.png)" = old ] || fail "ExitProcessWhileLoaded: a.png was replaced"
row VersionExitProcessWhileLoaded 1 "ended the program (ExitProcess) while it was being loaded" "" "" -- \
    --version --library "$hostile/hostile_load_exit_process.dll"
row ExitProcessDuringTheRun 1 "hostile_exit_process.dll ended the program (ExitProcess) during the run" "a.png" "b.csv" -- \
    --rays 50000 --threads 2 --png a.png --csv b.csv --library "$hostile/hostile_exit_process.dll"
[ "$(cat a.png)" = old ] || fail "ExitProcessDuringTheRun: a.png was replaced"
row TruncatedLibrary 1 "the file is cut short: its headers describe " "cut.dll" "" -- --library cut.dll
row PictureIsTheLibrary 1 "cannot write lib.dll: it is the library " "lib.dll" "" -- \
    --rays 2000 --library lib.dll --png lib.dll
cmp -s lib.dll "$library" || fail "PictureIsTheLibrary: the library was changed"
# A valid name of 249 bytes, whatever its temporary name adds.
long=$(printf 'n%.0s' $(seq 1 245)).png
row ANameOf249Bytes 0 "wrote $long" "$long" "" -- --rays 2000 --png "$long"
# Names the platform strips of their trailing dots and spaces name one file.
row TrailingDot 1 "the same file as" "" "x.png" -- --rays 2000 --png 'x.png.' --plot x.png
row TrailingSpace 1 "the same file as" "" "s.png" -- --rays 2000 --png 's.png ' --plot s.png
# NUL is the null device, as /dev/null: written into, never "a terminal". CON is the
# console: without one (as here) that is said. A path in the verbatim form \\?\ is a path.
row NulIsTheNullDevice 0 "wrote NUL" "" "" -- --rays 2000 --png NUL
row ConsoleWithoutAConsole 1 "cannot write CON: this program has no console to write to" "" "" -- --rays 2000 --csv CON
verbatim='\\?\Z:'"${out//\//\\}"'\long.png'  # Wine's Z: is the root of the Linux file system
row VerbatimLongPath 0 "wrote $verbatim" "long.png" "" -- --rays 2000 --png "$verbatim"
# A library whose own dependency is missing names that dependency.
cp "$hostile/hostile_needs_missing.dll" needs.dll
row MissingDependency 1 "cannot load library needs.dll: it needs hostile_dependency.dll, which is not found" "" "" -- \
    --library needs.dll
# Threads that crash at once: said once, the old picture kept, no temporary file left, and
# the program ended by the first crashing thread with the access violation's code
# 0xC0000005 as its status (5 here: Wine hands its low byte on), whatever the system's
# debugger would have left.
HOSTILE_CALLS=10 row TwoThreadsCrash 5 \
    "hostile_crash.dll crashed the run (access violation); its temporary files are removed, no output was written" \
    "a.png" "" -- --rays 200000 --threads 6 --png a.png --library "$hostile/hostile_crash.dll"
[ "$(cat a.png)" = old ] || fail "TwoThreadsCrash: a.png was replaced"
# What a plugin changes of the process while it is loaded, against the plain library's run
# with the same seed: the hostile ones hand every call on to it (HOSTILE_LIBRARY), so the
# numbers must be the same digits, only the lines naming the library differ. A plugin
# linked with msvcrt.dll (as MinGW builds it, and the tools) shares the tools' C runtime:
# its setlocale("German") is seen, named and undone. One linked with the UCRT, as a
# Visual C++ build is, sets the UCRT's locale, which the tools do not print through.
export HOSTILE_LIBRARY="$library"
numbers() {  # numbers NAME ARGS...: the report, a CSV and a BSDF table, less the library's lines
    local name=$1 kind
    shift
    for kind in csv bsdf; do
        # One name for every run's file: the report names it.
        "$wine_run" "$prefix" "$program" --rays 20000 --"$kind" "out.$kind" "$@" >"$name.$kind.txt" 2>"$name.$kind.err" ||
            fail "$name: exit status $? with --$kind: $(cat "$name.$kind.err")"
        grep -avE '^(# )?(library|parameter)' "out.$kind" >"$name.$kind.numbers"
        rm "out.$kind"
        grep -avE '^(library|parameter)' "$name.$kind.txt" >"$name.$kind.report"
    done
}
same_numbers() {  # same_numbers NAME: as the plain library's, in every file
    local f
    for f in csv.numbers bsdf.numbers csv.report bsdf.report; do
        diff "plain.$f" "$1.$f" >&2 || fail "$1: its $f differs from the plain library's"
    done
}
numbers plain
! grep -q warning plain.csv.err || fail "the plain library is warned of: $(cat plain.csv.err)"
grep -q '^model FWHM x: *[0-9]*\.[0-9]' plain.csv.report || fail "the plain run's report has no decimal point"
grep -q '^x,-[0-9]*\.[0-9]*,' plain.csv.numbers || fail "the plain run's CSV has no row of numbers"
HOSTILE_LOCALE_NAME=German numbers msvcrt_locale --library "$hostile/hostile_locale.dll"
same_numbers msvcrt_locale
grep -qF "hostile_locale.dll set the locale to German_Germany.1252 while it was being loaded" msvcrt_locale.csv.err ||
    fail "LocaleThroughMsvcrt: the locale is not named: $(cat msvcrt_locale.csv.err)"
echo "LocaleThroughMsvcrt: the same numbers, the locale named"
HOSTILE_LOCALE_NAME=de-DE numbers ucrt_locale --library "$hostile/hostile_locale_ucrt.dll"
same_numbers ucrt_locale
! grep -qF "set the locale" ucrt_locale.csv.err || fail "LocaleThroughTheUcrt: a locale change seen in the tools' runtime"
echo "LocaleThroughTheUcrt: the same numbers"
# Rounding upward from the load on: the model's figures, the traced ones and the verdict
# as the plain run's, and the change named once, with the library.
numbers rounding --library "$hostile/hostile_rounding.dll"
same_numbers rounding
said="hostile_rounding.dll set the floating-point rounding mode upward while it was being loaded"
[ "$(grep -cF -- "$said" rounding.csv.err)" -eq 1 ] || fail "RoundingUpwardAtLoad: '$said' not said once: $(cat rounding.csv.err)"
! grep -qF "floating-point control" rounding.csv.err || fail "RoundingUpwardAtLoad: the control left changed: $(cat rounding.csv.err)"
echo "RoundingUpwardAtLoad: '$said', the same numbers"
# A banner printed at load, through the C runtime's stdout, its descriptor 1 and the
# process's standard handle, by a plugin of either runtime: the picture written to
# standard output (a file) is the one written by name, byte for byte.
for banner in banner banner_ucrt; do
    lib="$hostile/hostile_$banner.dll"
    "$wine_run" "$prefix" "$program" --rays 2000 --png named.png --library "$lib" >/dev/null 2>&1 ||
        fail "BannerAtLoad ($banner): the run by name failed"
    "$wine_run" "$prefix" "$program" --rays 2000 --png - --library "$lib" >stdout.png 2>"$banner.err" ||
        fail "BannerAtLoad ($banner): $(cat "$banner.err")"
    cmp stdout.png named.png || fail "BannerAtLoad ($banner): the picture on standard output is not the picture: $(head -c 40 stdout.png | od -c)"
    # msvcrt's printf is the tools' stdout, moved to standard error (the UCRT's goes onto the file, taken back).
    [ "$banner" != banner ] || tr -d '\r' <"$banner.err" | grep -qax "hostile plugin v2" ||
        fail "BannerAtLoad ($banner): the banner is not on standard error: $(cat "$banner.err")"
    grep -qF "hostile_$banner.dll wrote " "$banner.err" || fail "BannerAtLoad ($banner): the bytes past the stream are not said"
    echo "BannerAtLoad ($banner): the picture whole"
done
unset HOSTILE_LIBRARY
# A user's own file named like a temporary file, without the tools' mark, is kept.
echo theirs >.a.png.999999.partial
"$wine_run" "$prefix" "$program" --rays 2000 --png a.png >/dev/null 2>err.txt || fail "UsersPartialFile: $(cat err.txt)"
[ "$(cat .a.png.999999.partial)" = theirs ] || fail "UsersPartialFile: a user's own file was removed"
rm -f .a.png.999999.partial err.txt
echo "UsersPartialFile: kept"
