#!/usr/bin/env bash
# Runs a Windows console program under Wine in a prefix of its own.
#   cmake/wine-run.sh PREFIX --init           create the prefix if it is missing
#   cmake/wine-run.sh PREFIX PROGRAM [ARG...] run PROGRAM (a Windows .exe) in the prefix
# The prefix is created on first use (that takes a few seconds), also by concurrent
# callers, which wait for each other. Needs no display: console programs only. Works as
# root as long as the prefix belongs to the user running it.
set -euo pipefail

if [ $# -lt 2 ]; then
    echo "usage: $0 PREFIX --init | PREFIX PROGRAM [ARG...]" >&2
    exit 2
fi
prefix=$1
shift

wine=""
for candidate in wine64 /usr/lib/wine/wine64 /usr/lib/x86_64-linux-gnu/wine/wine64 wine; do
    if command -v "$candidate" >/dev/null 2>&1; then
        wine=$(command -v "$candidate")
        break
    fi
done
if [ -z "$wine" ]; then
    echo "wine64 not found; install Debian's wine64 package (make installs it as root)." >&2
    exit 1
fi

mkdir -p "$prefix"
export WINEPREFIX
WINEPREFIX=$(cd "$prefix" && pwd)
export WINEDEBUG=-all
# No Mono or Gecko installer dialogs, no attempt to reach a display.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

# Create the prefix once. The lock serialises concurrent first starts; the marker is
# written only after wineboot has finished, so an interrupted start is redone.
marker="$WINEPREFIX/.diffuser-prefix-ready"
if [ ! -e "$marker" ]; then
    exec 9>"$WINEPREFIX.lock"
    flock 9
    if [ ! -e "$marker" ]; then
        echo "Creating the Wine prefix $WINEPREFIX (first start, takes a few seconds)" >&2
        "$wine" wineboot -i >/dev/null 2>&1 || true
        wineserver=$(dirname "$wine")/wineserver
        [ -x "$wineserver" ] || wineserver=$(dirname "$wine")/wineserver64
        [ -x "$wineserver" ] && WINESERVER="$wineserver" "$wineserver" -w || true
        if [ ! -d "$WINEPREFIX/drive_c/windows/system32" ]; then
            echo "Creating the Wine prefix $WINEPREFIX failed." >&2
            exit 1
        fi
        touch "$marker"
    fi
    exec 9>&-
fi

if [ "$1" = "--init" ]; then
    exit 0
fi
exec "$wine" "$@"
