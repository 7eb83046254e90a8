#!/bin/bash
# The packages' life in a brand-new Debian 12 root, run inside it by
# check-packages from the folder that holds the .deb files:
#
#   in-root.sh install   records what is installed, then installs both packages
#                        (and man-db, to look the page up)
#   in-root.sh run       in a private network namespace: both programs as an
#                        unprivileged user, pinging with the capability that
#                        postinst gave them, holding none while they run
#   in-root.sh purge     purges them and what came with them; nothing is left
#   in-root.sh systemd   installs systemd and tarvelo-monitor, and has the
#                        booted root run two-instances.sh
set -euo pipefail
cd "$(dirname "$0")"

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

# caps_held PID: the process's capability sets, "none" when all are empty.
caps_held() {
    local held
    held=$(grep -E '^Cap(Inh|Prm|Eff|Amb):' "/proc/$1/status" | grep -v -E ':\s+0+$' || true)
    echo "${held:-none}"
}

# wait_for SECONDS PID DESCRIPTION COMMAND...: polls COMMAND until it
# succeeds, while the process PID runs; the time is a ceiling only, so a busy
# machine makes it slower but not wrong.
wait_for() {
    local seconds=$1 pid=$2 what=$3
    shift 3
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        kill -0 "$pid" 2>/dev/null || { cat ./*.out; fail "the program ended before the $what"; }
        [ $SECONDS -lt $deadline ] || fail "no $what within $seconds s"
        sleep 0.2
    done
}

# raw_icmp_socket PID: the process holds an open raw socket (the kind only
# CAP_NET_RAW opens) of the network namespace.
raw_icmp_socket() {
    local inodes fd
    inodes=$(awk 'NR > 1 { print $10 }' /proc/net/raw)
    for fd in /proc/"$1"/fd/*; do
        case $(readlink "$fd" 2>/dev/null) in
        "socket:["*"]")
            local inode=$(readlink "$fd")
            inode=${inode#socket:[}
            inode=${inode%]}
            grep -qx "$inode" <<<"$inodes" && return 0
            ;;
        esac
    done
    return 1
}

# as_user COMMAND...: runs COMMAND in place of the shell (so that a
# background job's $! is the program's process) as nobody, without
# supplementary groups or capabilities but those the program file gives.
# apt_get ARGUMENTS...: apt-get, waiting (up to ten minutes) while another apt
# on this machine holds the download cache that the root shares with it.
apt_get() {
    local tries=0 out rc
    while :; do
        out=$(apt-get "$@" 2>&1) && rc=0 || rc=$?
        printf '%s\n' "$out"
        [ $rc -ne 0 ] && grep -q 'Could not get lock' <<<"$out" && [ $tries -lt 60 ] || return $rc
        tries=$((tries + 1))
        echo "(waiting for another apt to finish)"
        sleep 10
    done
}

# named_tarvelo: every file in the root whose name has "tarvelo" in it (the
# set-up's own files are there before the packages).
named_tarvelo() {
    find / -xdev \( -path /proc -o -path /var/cache/apt/archives -o -path "$PWD" \) -prune \
        -o -iname '*tarvelo*' -print | sort
}

as_user() {
    exec setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all \
        env -i PATH=/usr/bin:/bin HOME=/tmp/user LANG=C.UTF-8 "$@"
}

case "${1:-}" in
install)
    export DEBIAN_FRONTEND=noninteractive
    dpkg-query -W -f '${Package}\n' | sort >before.txt
    named_tarvelo >files-before.txt
    apt_get update -q >/dev/null
    apt_get install -y -q --no-install-recommends ./tarvelo-monitor_*.deb ./tarvelo_*.deb
    for program in tarvelo tarvelo-monitor; do
        getcap "/usr/bin/$program" | grep -q 'cap_net_raw=ep' ||
            fail "postinst gave /usr/bin/$program no CAP_NET_RAW ($(getcap "/usr/bin/$program"))"
    done
    stat -c '%A %n' /usr/bin/tarvelo /usr/bin/tarvelo-monitor | grep -q '^...s' &&
        fail "a program is set-user-ID"
    apt_get install -y -q --no-install-recommends man-db
    page=$(man -w tarvelo-monitor) || fail "man -w tarvelo-monitor finds no page"
    echo "man -w tarvelo-monitor: $page"
    ;;
run)
    read -r lo hi </proc/sys/net/ipv4/ping_group_range
    echo "net.ipv4.ping_group_range: $lo $hi (nobody's group 65534 is outside it)"
    mkdir -p -m 700 /tmp/user && chown 65534:65534 /tmp/user
    # A program still running when a check fails is ended with it.
    trap 'kill $(jobs -p) 2>/dev/null || true' EXIT

    # The headless monitor: pings, and writes its summary on SIGTERM.
    (as_user tarvelo-monitor -d 1 --log /tmp/user/test.TXT 127.0.0.1) >monitor.out 2>&1 &
    pid=$!
    wait_for 60 $pid "second reply from tarvelo-monitor" \
        sh -c '[ "$(grep -c "^Received 56 bytes from 127.0.0.1" monitor.out)" -ge 2 ]'
    [ "$(caps_held $pid)" = none ] || fail "tarvelo-monitor holds capabilities: $(caps_held $pid)"
    kill -TERM $pid
    status=0
    wait $pid || status=$?
    cat monitor.out
    [ $status -eq 0 ] || fail "tarvelo-monitor ended with status $status on SIGTERM"
    grep -q 'Test Summary' /tmp/user/test.TXT || fail "no summary in the log after SIGTERM"
    grep 'Total Ping attempts' /tmp/user/test.TXT

    # The window program, on Qt's offscreen platform.
    (as_user QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=/tmp/user tarvelo) >window.out 2>&1 &
    pid=$!
    wait_for 60 $pid "raw ICMP socket in tarvelo" raw_icmp_socket $pid
    [ "$(caps_held $pid)" = none ] || fail "tarvelo holds capabilities: $(caps_held $pid)"
    grep -E '^Cap(Inh|Prm|Eff|Amb):' /proc/$pid/status
    kill -0 $pid || fail "tarvelo has ended"
    kill -TERM $pid
    status=0
    wait $pid || status=$?
    cat window.out
    [ $status -eq 0 ] || fail "tarvelo ended with status $status on SIGTERM"
    echo "both programs pinged as nobody and held no capability"
    ;;
purge)
    export DEBIAN_FRONTEND=noninteractive
    # What the service's instances would have left.
    mkdir -p -m 700 /var/lib/private
    mkdir -p /var/lib/private/tarvelo-monitor
    echo log >/var/lib/private/tarvelo-monitor/192.0.2.1.TXT
    ln -sfn private/tarvelo-monitor /var/lib/tarvelo-monitor
    apt_get purge -y -q tarvelo tarvelo-monitor man-db
    # Everything that came with them, also what only a Recommends of a base
    # package keeps (man-db brought bsdextrautils, which bsdutils recommends).
    apt_get autoremove --purge -y -q -o APT::AutoRemove::RecommendsImportant=false \
        -o APT::AutoRemove::SuggestsImportant=false
    dpkg-query -W -f '${Package}\n' | sort >after.txt
    diff -u before.txt after.txt || fail "the packages installed before and after differ"
    named_tarvelo >files-after.txt
    diff -u files-before.txt files-after.txt || fail "files named tarvelo are left after the purge"
    echo "purged: the root has the packages it had before, and no new file named tarvelo"
    ;;
systemd)
    export DEBIAN_FRONTEND=noninteractive
    apt_get install -y -q --no-install-recommends systemd ./tarvelo-monitor_*.deb
    cat >/etc/systemd/system/instances-check.service <<UNIT
[Unit]
Description=Two instances of tarvelo-monitor@.service side by side
After=multi-user.target
# The container ends with the check, whatever its outcome.
SuccessAction=poweroff
FailureAction=poweroff

[Service]
Type=oneshot
ExecStart=/bin/bash $PWD/two-instances.sh
StandardOutput=append:$PWD/instances.out
StandardError=inherit

[Install]
WantedBy=multi-user.target
UNIT
    systemctl enable instances-check.service
    rm -f /usr/sbin/policy-rc.d
    ;;
*)
    echo "usage: in-root.sh install|run|purge|systemd" >&2
    exit 2
    ;;
esac
