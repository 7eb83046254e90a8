# Cross build for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64-posix):
#
#     cmake -S . -B build-win64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# Debian has no Qt for this target, so such a build makes only what needs no Qt
# (see TARVELO_WITH_QT in the top-level CMakeLists.txt). scripts/test-windows
# builds it and runs its tests under Wine.
set(TARVELO_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
