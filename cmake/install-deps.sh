#!/usr/bin/env bash
# Makes sure the Debian packages a build needs are installed.
#   cmake/install-deps.sh PACKAGE...
# As root it installs what is missing with a non-interactive apt-get; as anyone else it
# prints the apt-get line to run and fails.
set -euo pipefail

missing=()
for pkg in "$@"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)
    [ "$status" = "installed" ] || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "Missing build dependencies. Install them with:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
fi
if ! command -v apt-get >/dev/null 2>&1; then
    echo "Missing build dependencies (${missing[*]}) and no apt-get to install them." >&2
    exit 1
fi
echo "Installing build dependencies: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
