#!/bin/sh
# tarvelo-monitor --diagnose over a small real path, in private namespaces:
# this one (the client) -> router -> provider -> far, joined by veth pairs,
# documentation-range addresses only. Run inside `unshare -rnm` (a user, a
# network and a mount namespace of its own): nothing it sends leaves them.
#
#   check_diagnose.sh TARVELO-MONITOR WORK-DIR
#
# Rows: the link between router and provider down gives "provider" (said on
# the display, written in the record, counted in the metrics once it ends);
# this machine's link down gives "local". Every log stays free of verdicts.
set -eu
monitor=$1
work=$2
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

mount -t tmpfs none /run
mkdir -p /run/netns
for n in router provider far; do
    ip netns add $n
    ip -n $n link set lo up
done
ip link set lo up
ip link add c0 type veth peer name r0 netns router
ip -n router link add r1 type veth peer name p0 netns provider
ip -n provider link add p1 type veth peer name f0 netns far
ip addr add 192.0.2.1/26 dev c0
ip link set c0 up
ip -n router addr add 192.0.2.2/26 dev r0
ip -n router link set r0 up
ip -n router addr add 198.51.100.1/24 dev r1
ip -n router link set r1 up
ip -n provider addr add 198.51.100.2/24 dev p0
ip -n provider link set p0 up
ip -n provider addr add 203.0.113.1/24 dev p1
ip -n provider link set p1 up
ip -n far addr add 203.0.113.80/24 dev f0
ip -n far link set f0 up
ip route add default via 192.0.2.2
ip -n router route add default via 198.51.100.2
ip -n provider route add 192.0.2.0/26 via 198.51.100.1
ip -n far route add default via 203.0.113.1
ip netns exec router sh -c 'echo 1 > /proc/sys/net/ipv4/ip_forward'
ip netns exec provider sh -c 'echo 1 > /proc/sys/net/ipv4/ip_forward'

rm -rf "$work"
mkdir -p "$work"
cd "$work"
port=$((20000 + $$ % 20000))
"$monitor" --diagnose -d 1 -t 1 -l log.txt -r record.csv -m 127.0.0.1:$port 203.0.113.80 \
    >out.txt 2>err.txt &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT

# wait_for FILE TEXT SECONDS
wait_for() {
    i=0
    while ! grep -qF -- "$2" "$1" 2>/dev/null; do
        i=$((i + 1))
        [ $i -le $(($3 * 10)) ] || fail "no \"$2\" in $1 after $3 s: $(cat "$1")"
        sleep 0.1
    done
}
scrape() {
    python3 -c 'import sys, urllib.request; print(urllib.request.urlopen(sys.argv[1]).read().decode())' \
        "http://127.0.0.1:$port/metrics"
}

# The path as found at the start: the route and the provider's first hop.
wait_for record.csv ',path,,,,state=up interface=c0 gateway=192.0.2.2' 10
wait_for record.csv ',203.0.113.80,198.51.100.2,,,,' 20
wait_for record.csv ',hop,,,,ttl=2' 20
wait_for record.csv ',192.0.2.2,0,Success,' 10
wait_for record.csv ',198.51.100.2,11013,TTL expired in transit,' 10

# Provider: the link between router and provider goes.
ip -n router link set r1 down
wait_for out.txt "203.0.113.80 unreachable: the router 192.0.2.2 answers, the provider's first hop 198.51.100.2 does not: the fault is at the provider" 30
wait_for record.csv ',verdict,,provider,,declared' 5
scrape | grep -F 'tarvelo_path_up{destination="203.0.113.80",role="provider_hop",address="198.51.100.2"} 0' >/dev/null ||
    fail "the provider hop is not down in the metrics"
ip -n router link set r1 up
ip -n router route replace default via 198.51.100.2
wait_for record.csv ',verdict,,provider,' 5
i=0
until grep -qE ',verdict,,provider,[0-9]+,ended$' record.csv; do
    i=$((i + 1))
    [ $i -le 300 ] || fail "the provider outage did not end"
    sleep 0.1
done
scrape | grep -F 'tarvelo_outages_total{destination="203.0.113.80",verdict="provider"} 1' >/dev/null ||
    fail "the provider outage is not counted: $(scrape | grep outages)"

# Local: this machine's link goes.
ip link set c0 down
wait_for out.txt "203.0.113.80 unreachable: " 30
wait_for record.csv ',verdict,,local,,declared' 30
grep -qE ',path,,,,state=(interface-down|no-route) ' record.csv || fail "no path line for the link"

kill $pid
status=0
wait $pid || status=$?
trap - EXIT
# SIGTERM ends a test as Stop does: with status 0, and nothing from the sanitizers.
[ "$status" -eq 0 ] || fail "the monitor ended with status $status: $(tail -5 err.txt)"
grep -qE 'runtime error|Sanitizer|LeakSanitizer' err.txt && fail "sanitizer report: $(head -20 err.txt)"
# The log is the described one: no verdict in it.
grep -q 'unreachable:' log.txt && fail "a verdict in the log"
grep -q 'Duration of this disconnect' log.txt || fail "no outage in the log"
echo ok
