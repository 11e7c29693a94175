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
# Threads that crash at once: said once, the old picture kept, no temporary file left. The
# exit status is not held here: under Wine it is what its debugger leaves (5, the low byte
# of 0xC0000005, or at times 0 when the machine is busy).
HOSTILE_CALLS=10 "$wine_run" "$prefix" "$program" --rays 200000 --threads 6 --png a.png \
    --library "$hostile/hostile_crash.dll" >crash.out 2>crash.err || true
said="hostile_crash.dll crashed the run (access violation); its temporary files are removed, no output was written"
times=$(grep -cF -- "$said" crash.err || true)
[ "$times" -eq 1 ] || fail "TwoThreadsCrash: '$said' said $times times in: $(cat crash.err)"
[ "$(cat a.png)" = old ] || fail "TwoThreadsCrash: a.png was replaced"
! compgen -G ".*.partial" >/dev/null || fail "TwoThreadsCrash: a temporary file is left: $(ls -A)"
rm -f crash.out crash.err
echo "TwoThreadsCrash: '$said' once"
# A user's own file named like a temporary file, without the tools' mark, is kept.
echo theirs >.a.png.999999.partial
"$wine_run" "$prefix" "$program" --rays 2000 --png a.png >/dev/null 2>err.txt || fail "UsersPartialFile: $(cat err.txt)"
[ "$(cat .a.png.999999.partial)" = theirs ] || fail "UsersPartialFile: a user's own file was removed"
rm -f .a.png.999999.partial err.txt
echo "UsersPartialFile: kept"
