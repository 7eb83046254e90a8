# Sourced by the set-up scripts: installs the Debian packages a step needs.
# Quick when everything is there already: only dpkg is asked.

tarvelo_build_packages="cmake g++ ninja-build pkg-config libcap-dev qt6-base-dev qt6-httpserver-dev qt6-qpa-plugins libgl-dev fonts-liberation2 libcap2-bin xdg-utils"
tarvelo_test_packages="iproute2 util-linux xvfb dbus-daemon dbus-bin dunst xauth x11-apps imagemagick desktop-file-utils appstream clang libclang-rt-14-dev chromium systemd prometheus"
tarvelo_bench_packages="iputils-ping valgrind python3"
# scripts/package and its test: CPack's Debian generator (dpkg-shlibdeps, file),
# the man pages and icons, and the validators the test runs on the packages.
tarvelo_package_packages="dpkg-dev file scdoc librsvg2-bin lintian desktop-file-utils appstream systemd man-db bash-completion zsh prometheus"
tarvelo_windows_packages="cmake ninja-build g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix doctest-dev wine wine64 iproute2 util-linux"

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
        echo "Tarvelo needs these Debian packages to build and run: ${missing[*]}."
        echo "Installing them needs administrator rights, so sudo will ask for your password now."
        sudo=(sudo)
    fi
    for pkg in "${missing[@]}"; do
        # The tests run the prometheus program themselves, on loopback. The
        # package would also enable and start its system service, a server on
        # port 9090 of every interface; masking it first keeps that from
        # happening (a mask made here is left alone by the package).
        if [ "$pkg" = prometheus ] && [ -d /run/systemd/system ]; then
            echo "Masking the prometheus system service before installing the package;" \
                 "'systemctl unmask prometheus.service' undoes it."
            "${sudo[@]}" systemctl mask prometheus.service >/dev/null ||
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
