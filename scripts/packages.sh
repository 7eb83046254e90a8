# Sourced by the set-up scripts: the Debian packages each step needs, and the
# function that installs the missing ones. Quick when everything is there
# already: only dpkg is asked.
#
# Every package the build, the tests, the benchmarks and the Windows build use
# is named here, and nowhere else: scripts/check-fresh-setup installs exactly
# these lists into a brand-new Debian 12 root and builds there, so a package
# left out fails the next test run instead of hiding behind one installed by
# hand.

# The programs: compiler and build tools, libcap, yaml-cpp (the monitor's
# configuration file), Qt (Qt HTTP Server's CMake
# package needs Qt WebSockets' although Debian's package does not depend on
# it), the platform plugin and font the window needs at run time, setcap, and
# xdg-open for View Log.
tarvelo_build_packages="cmake g++ ninja-build pkg-config libcap-dev libyaml-cpp-dev qt6-base-dev qt6-httpserver-dev qt6-websockets-dev qt6-qpa-plugins libgl-dev fonts-liberation2 libcap2-bin xdg-utils"
# What the tests run: namespaces (ip, unshare), a virtual X server and a
# desktop session for the window and its notifications (Xvfb, D-Bus, dunst,
# xwd, ImageMagick), validators (desktop-file-validate, appstreamcli,
# systemd-analyze),
# Chromium for the report page, Prometheus and promtool, and the locales the
# conversion tests build a German locale from.
tarvelo_test_packages="iproute2 util-linux xvfb dbus-daemon dbus-bin dunst xauth x11-apps imagemagick desktop-file-utils appstream chromium systemd prometheus locales"
# The libFuzzer targets (clang with its sanitizer and fuzzer runtimes).
tarvelo_fuzz_packages="clang libclang-rt-14-dev"
# The benchmarks' references and tools.
tarvelo_bench_packages="iputils-ping valgrind python3 fping prometheus-smokeping-prober"
# The Qt-free parts cross-built for Windows, and Wine to run their tests.
tarvelo_windows_packages="cmake ninja-build pkg-config g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix doctest-dev"
tarvelo_windows_test_packages="wine wine64 iproute2 util-linux"
# The Debian packages (scripts/package): CPack's Debian generator
# (dpkg-shlibdeps, file), the man pages (scdoc) and the icons (rsvg-convert).
tarvelo_package_packages="dpkg-dev file scdoc librsvg2-bin"
# Their test (tests/packaging/check-packages): the validators (lintian,
# desktop-file-validate, appstreamcli, systemd-analyze, man), bash completion
# and zsh, promtool, mmdebstrap for the brand-new root they are installed into
# and systemd-nspawn to boot it.
tarvelo_package_test_packages="lintian desktop-file-utils appstream systemd man-db bash-completion zsh prometheus mmdebstrap systemd-container"
# Making a brand-new Debian 12 root to prove these lists (scripts/check-fresh-setup).
tarvelo_fresh_root_packages="mmdebstrap git util-linux"

# Prints the commands a user without sudo must run as root, then fails.
tarvelo_need_root() {
    echo "Tarvelo needs administrator rights for this step, and sudo is not installed." >&2
    echo "Run as root (for example after 'su -'), then run this command again:" >&2
    local line
    for line in "$@"; do
        echo "    $line" >&2
    done
    return 1
}

tarvelo_ensure_packages() {
    local missing=() pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null 2>&1; then
            tarvelo_need_root "apt-get update" "apt-get install --no-install-recommends ${missing[*]}"
            return 1
        fi
        echo "Tarvelo needs these Debian packages to build and run: ${missing[*]}."
        echo "Installing them needs administrator rights, so sudo will ask for your password now."
        sudo=(sudo)
    fi
    for pkg in "${missing[@]}"; do
        # The tests and benchmarks run the prometheus program and the
        # smokeping prober themselves, on loopback. Each package would also
        # enable and start its system service, a server on every interface
        # (ports 9090 and 9374); masking it first keeps that from happening (a
        # mask made here is left alone by the package).
        if { [ "$pkg" = prometheus ] || [ "$pkg" = prometheus-smokeping-prober ]; } &&
            [ -d /run/systemd/system ]; then
            echo "Masking the $pkg system service before installing the package;" \
                 "'systemctl unmask $pkg.service' undoes it."
            "${sudo[@]}" systemctl mask "$pkg.service" >/dev/null ||
                echo "(systemctl could not mask it)"
        fi
    done
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q >/dev/null
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
}

tarvelo_jobs() {
    nproc 2>/dev/null || echo 2
}
