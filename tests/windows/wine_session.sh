#!/usr/bin/env bash
# wine_session.sh <cross build folder> [ctest arguments...]
#
# Runs the cross build's tests under Wine. Meant to be started by
# scripts/test-windows inside a new, private network namespace (unshare -n),
# where only lo exists: it brings lo up, makes a private Wine prefix in a
# temporary folder, starts it once, runs ctest and ends the prefix's
# wineserver before removing it. Nothing sent from here can leave the machine.
set -euo pipefail
build=$1
shift

own=$(readlink /proc/self/ns/net)
if [ "$own" = "$(readlink /proc/1/ns/net 2>/dev/null || true)" ]; then
    echo "wine_session.sh: run me in a private network namespace (see scripts/test-windows)" >&2
    exit 1
fi
ip link set lo up

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvelo-wine.XXXXXX")
export WINEPREFIX=$work/prefix
export WINEDEBUG=-all
# Wine console programs need no display; make sure none is used.
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

# The prefix's first start, without the .NET and HTML engines Wine would
# offer to download. The server stays up until the end, so that each test
# program starts at once.
start=$(date +%s%N)
mkdir "$WINEPREFIX"
wineserver -p
WINEDLLOVERRIDES="mscoree,mshtml=" wine wineboot --init >/dev/null 2>&1
echo "Wine prefix made in $((($(date +%s%N) - start) / 1000000)) ms"

# One test at a time: the silent host switches the namespace's echo off.
ctest --test-dir "$build" --output-on-failure --timeout 300 "$@"
