#!/bin/sh
# Checks the systemd unit template with systemd-analyze: an instance of it,
# with ExecStart pointing at the built program, must verify without a word.
#
#   check_unit.sh UNIT-TEMPLATE.in PROGRAM WORK-FOLDER [UNIT-NAME]
set -eu
template=$1
program=$2
work=$3
name=${4:-tarvelo-monitor@192.0.2.1.service}
command -v systemd-analyze >/dev/null || { echo "systemd-analyze missing (Debian package systemd)"; exit 77; }
rm -rf "$work"
mkdir -p "$work"
unit="$work/$name"
sed "s#@TARVELO_MONITOR_PATH@#$program#" "$template" >"$unit"
out=$(systemd-analyze verify --man=no "$unit" 2>&1) || { echo "$out"; exit 1; }
if [ -n "$out" ]; then
    echo "systemd-analyze had something to say about the unit:"
    echo "$out"
    exit 1
fi
echo "verified: $unit"
