#!/bin/bash
# Run by systemd inside a booted container (check-packages): two instances of
# tarvelo-monitor@.service side by side, each restarted once, must both keep
# pinging and appending to their own log and record in the shared folder. Writes "PASSED" or
# "FAILED: why" as its last line; its unit then powers the container off.
set -uo pipefail
a=tarvelo-monitor@127.0.0.1.service
b=tarvelo-monitor@127.0.0.2.service
state=/var/lib/tarvelo-monitor

fail() {
    echo "FAILED: $*"
    systemctl status --no-pager $a $b
    journalctl --no-pager -n 40 -u $a -u $b
    exit 1
}
# lines FILE: how many lines the file has (0 while there is none).
lines() {
    [ -r "$1" ] && wc -l <"$1" || echo 0
}
# wait_records N: both records have at least N lines; a ceiling only.
wait_records() {
    local n=$1 deadline=$((SECONDS + 60))
    until [ "$(lines $state/127.0.0.1.csv)" -ge "$n" ] &&
        [ "$(lines $state/127.0.0.2.csv)" -ge "$n" ]; do
        [ $SECONDS -lt $deadline ] || fail "the records did not reach $n lines within 60 s"
        systemctl is-failed -q $a && fail "$a failed"
        systemctl is-failed -q $b && fail "$b failed"
        sleep 0.5
    done
}

mkdir -p /etc/systemd/system/$a.d /etc/systemd/system/$b.d
for unit in $a $b; do
    printf '[Service]\nEnvironment="TARVELO_MONITOR_OPTIONS=--delay 1"\n' \
        >/etc/systemd/system/$unit.d/delay.conf
done
systemctl daemon-reload
systemctl start $a $b || fail "cannot start both instances"
wait_records 3
systemctl restart $a $b || fail "cannot restart both instances"
wait_records 6
systemctl is-active -q $a && systemctl is-active -q $b || fail "an instance is not running"
systemctl stop $a $b

for d in 127.0.0.1 127.0.0.2; do
    log=$state/$d.TXT
    [ "$(grep -c 'Test Start time' "$log")" -eq 2 ] || fail "$log does not hold both runs"
    [ "$(grep -c 'Test Summary' "$log")" -eq 2 ] || fail "$log lacks a summary"
    grep -q ",$d,$d,0,Success," $state/$d.csv || fail "no reply in the record of $d"
done
# They share the state folder, which is safe only while they run as one user:
# systemd gives the folder to the user of each instance that starts.
ls -ln /var/lib/private/tarvelo-monitor/
owners=$(stat -c %u /var/lib/private/tarvelo-monitor/* | sort -u | wc -l)
[ "$owners" -eq 1 ] || fail "the instances' files belong to $owners users"
echo PASSED
