# Sourced by the set-up scripts: the build trees and how each is configured,
# in one place, so that scripts/run, scripts/test, scripts/test-windows,
# scripts/fuzz and scripts/check-fresh-setup configure them alike.
#
#   tarvelo_configure SOURCE TREE [cmake options...]
#
# configures SOURCE/TREE (TREE: one of tarvelo_trees) quietly; on a failure
# CMake's output is shown.

tarvelo_trees="build build-asan build-tsan build-win64 build-win32 build-fuzz build-release"

tarvelo_tree_options() {
    local source=$1 tree=$2
    case "$tree" in
    build) echo "-DCMAKE_BUILD_TYPE=RelWithDebInfo" ;;
    build-asan) echo "-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVELO_SANITIZE=ON" ;;
    build-tsan) echo "-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVELO_TSAN=ON" ;;
    # ctest starts the 64-bit programs through wine.
    build-win64) echo "-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE=$source/cmake/mingw-w64-x86_64.cmake -DCMAKE_CROSSCOMPILING_EMULATOR=wine" ;;
    build-win32) echo "-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE=$source/cmake/mingw-w64-i686.cmake" ;;
    build-fuzz) echo "-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++" ;;
    build-release) echo "-DCMAKE_BUILD_TYPE=Release -DTARVELO_BUILD_TESTS=OFF" ;;
    *)
        echo "tarvelo_tree_options: no build tree called $tree" >&2
        return 1
        ;;
    esac
}

tarvelo_configure() {
    local source=$1 tree=$2
    shift 2
    local options
    options=$(tarvelo_tree_options "$source" "$tree") || return 1
    local dir=$source
    [ "$tree" = build-fuzz ] && dir=$source/fuzz
    # A compiler cache, where one is installed, makes a second run on the same
    # machine quick; without one everything is compiled as usual.
    local launcher=()
    if command -v ccache >/dev/null 2>&1 && [ -z "${TARVELO_NO_CCACHE:-}" ]; then
        launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    fi
    local out
    # shellcheck disable=SC2086
    if ! out=$(cmake -S "$dir" -B "$source/$tree" -G Ninja $options "${launcher[@]}" "$@" 2>&1); then
        printf '%s\n' "$out" >&2
        return 1
    fi
}
