#!/bin/bash
# Configures and builds both trees: build/win (drevik.exe, tarbok.exe, cross
# built with mingw-w64) and build/host (the unit tests, and the end-to-end
# tests that run build/win's programs under Wine).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

cmake -S . -B build/win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
cmake --build build/win -j"$jobs"
cmake -S . -B build/host -DWINDOWS_BUILD_DIR="$PWD/build/win"
cmake --build build/host -j"$jobs"
