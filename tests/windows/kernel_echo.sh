#!/bin/sh
# kernel_echo.sh on|off: switches the kernel's answers to ICMP echo requests
# (net.ipv4.icmp_echo_ignore_all) in this network namespace. Refuses in the
# machine's own namespace, so a run outside a private one changes nothing.
# (Where the machine's namespace cannot even be looked at, this is no root of
# the machine, whose settings then cannot be written.)
set -eu
case "${1:-}" in
on) value=0 ;;
off) value=1 ;;
*) echo "usage: $0 on|off" >&2; exit 2 ;;
esac
own=$(readlink /proc/self/ns/net)
machine=$(readlink /proc/1/ns/net 2>/dev/null || true)
if [ "$own" = "$machine" ]; then
    echo "kernel_echo.sh: not in a private network namespace; nothing changed" >&2
    exit 1
fi
echo "$value" >/proc/sys/net/ipv4/icmp_echo_ignore_all
