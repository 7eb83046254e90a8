# Sourced by scripts/check-fresh-setup and the packaging test: a brand-new
# Debian 12 root, made from this machine's own apt sources, and commands run
# inside it.

# tarvelo_make_base_root TARBALL: a minimal Debian 12 root (apt and what it
# needs, nothing else), as a tarball that can be unpacked as often as needed.
tarvelo_make_base_root() {
    local tarball=$1 sources=() file
    # The machine's own package sources, as its apt has them; no mirror is
    # named here.
    for file in /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list /etc/apt/sources.list; do
        [ -s "$file" ] && grep -qE '^[[:space:]]*(deb|Types:)' "$file" && sources+=("$file")
    done
    if [ ${#sources[@]} -eq 0 ]; then
        echo "no apt sources found under /etc/apt" >&2
        return 1
    fi
    rm -f "$tarball"
    # A mirror that serves a fixed snapshot has Release files whose
    # Valid-Until date has passed; their signatures are still checked.
    mmdebstrap --variant=apt --aptopt='Acquire::Check-Valid-Until "false"' \
        bookworm "$tarball" "${sources[@]}"
}

# tarvelo_unpack_root TARBALL DIR [lean]: DIR becomes a fresh copy of the
# root. A lean root, only for building, gets no documentation, manual pages
# or translations from the packages installed into it.
tarvelo_unpack_root() {
    local tarball=$1 dir=$2 lean=${3:-}
    rm -rf --one-file-system "$dir"
    mkdir -p "$dir"
    tar -C "$dir" -xf "$tarball"
    cp /etc/resolv.conf "$dir/etc/resolv.conf" 2>/dev/null || true
    # Packages installed there start no services.
    printf '#!/bin/sh\nexit 101\n' >"$dir/usr/sbin/policy-rc.d"
    chmod 755 "$dir/usr/sbin/policy-rc.d"
    # The root is thrown away after the check: dpkg need not force every file
    # to disk.
    echo force-unsafe-io >"$dir/etc/dpkg/dpkg.cfg.d/tarvelo-unsafe-io"
    if [ "$lean" = lean ]; then
        printf '%s\n' 'path-exclude=/usr/share/doc/*' 'path-exclude=/usr/share/man/*' \
            'path-exclude=/usr/share/info/*' 'path-exclude=/usr/share/locale/*' \
            >"$dir/etc/dpkg/dpkg.cfg.d/tarvelo-lean"
    fi
}

# tarvelo_in_root DIR COMMAND...: runs COMMAND (a bash command line) as root
# inside DIR, in a private mount namespace with /proc, /dev and /sys of its
# own and the machine's apt download cache (so that a package this machine
# has fetched already is not fetched again). The mounts end with the command.
tarvelo_in_root() {
    local dir=$1
    shift
    unshare --mount --propagation private -- bash -c '
        set -e
        dir=$1
        shift
        mount -t proc proc "$dir/proc"
        mount --rbind /dev "$dir/dev"
        mount --rbind /sys "$dir/sys"
        if [ -d /var/cache/apt/archives ]; then
            mount --bind /var/cache/apt/archives "$dir/var/cache/apt/archives"
        fi
        exec chroot "$dir" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
            PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
            /bin/bash -c "$*"
    ' tarvelo-root "$dir" "$@"
}
