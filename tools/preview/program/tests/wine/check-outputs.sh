#!/usr/bin/env bash
# diffuser-preview.exe under Wine: what its outputs leave behind.
#   check-outputs.sh WINE_RUN_SCRIPT PREFIX PROGRAM OUT
# - Ctrl-C: Wine turns a SIGINT of the program's process into the console's Ctrl-C event,
#   which the program's console control handler answers by removing its temporary files
#   and exiting with STATUS_CONTROL_C_EXIT (0xC000013A; a Linux parent sees its low byte,
#   58). Interrupted while tracing a picture and while tracing a BSDF file.
# - A read-only file (Wine shows a file without write permission as read-only) is
#   refused; with --force it is replaced and stays read-only.
# - `-` writes to standard output.
set -euo pipefail
wine_run=$1 prefix=$2 program=$3 out=$4

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

rm -rf "$out"
mkdir -p "$out"

interrupt() {  # NAME ARGS...: start, wait for the temporary file, Ctrl-C, check
    local name=$1
    shift
    "$wine_run" "$prefix" "$program" --threads 2 "$@" >"$out/$name.out" 2>"$out/$name.err" &
    local pid=$! waited=0
    until compgen -G "$out/.*.partial" >/dev/null; do
        kill -0 "$pid" 2>/dev/null || fail "$name: the run ended before its temporary file showed: $(cat "$out/$name.err")"
        sleep 0.1
        waited=$((waited + 1))
        [ "$waited" -lt 1200 ] || fail "$name: no temporary file after 120 s"
    done
    sleep 1  # well into the trace
    kill -INT "$pid"
    local status=0
    wait "$pid" || status=$?
    [ "$status" -eq 58 ] || fail "$name: exit status $status after Ctrl-C, not 58 (STATUS_CONTROL_C_EXIT)"
    if compgen -G "$out/.*.partial" >/dev/null || compgen -G "$out/*.png" >/dev/null ||
        compgen -G "$out/*.bsdf" >/dev/null; then
        fail "$name: left behind: $(ls -A "$out")"
    fi
    rm -f "$out/$name.out" "$out/$name.err"
    echo "$name: Ctrl-C ended the run with status $status and left nothing"
}

interrupt picture --rays 50000000 --png "$out/big.png"
interrupt bsdf -x 60 -y 1 --bsdf "$out/one.bsdf"

# A read-only target: refused, then forced; its content replaced, its mode kept.
echo old >"$out/kept.csv"
chmod 444 "$out/kept.csv"
if "$wine_run" "$prefix" "$program" --rays 2000 --csv "$out/kept.csv" >/dev/null 2>"$out/err.txt"; then
    fail "a read-only file was replaced without --force"
fi
grep -q "read-only; use --force" "$out/err.txt" || fail "no clear refusal: $(cat "$out/err.txt")"
[ "$(cat "$out/kept.csv")" = old ] || fail "the refused file changed"
"$wine_run" "$prefix" "$program" --rays 2000 --csv "$out/kept.csv" --force >/dev/null 2>"$out/err.txt" ||
    fail "--force: $(cat "$out/err.txt")"
grep -v "^#" "$out/kept.csv" | head -1 | grep -q "^profile,theta_deg" || fail "--force did not write the profiles"
[ "$(stat -c %a "$out/kept.csv")" = 444 ] || fail "the forced file came back with mode $(stat -c %a "$out/kept.csv")"
echo "read-only file: refused, replaced with --force, still read-only"

# Standard output.
"$wine_run" "$prefix" "$program" --rays 2000 --csv - >"$out/stdout.csv" 2>"$out/err.txt" ||
    fail "--csv -: $(cat "$out/err.txt")"
grep -v "^#" "$out/stdout.csv" | head -1 | grep -q "^profile,theta_deg" || fail "--csv - wrote no profiles to standard output"
grep -q "FWHM along x" "$out/err.txt" || fail "the report did not move to standard error"
echo "--csv -: the profiles on standard output, the report on standard error"

leftover=$(ls -A "$out" | grep -v -e '^kept.csv$' -e '^stdout.csv$' -e '^err.txt$' || true)
[ -z "$leftover" ] || fail "files left behind: $leftover"
