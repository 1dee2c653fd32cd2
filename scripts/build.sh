#!/usr/bin/env bash
# Configures and builds everything into build/ (or $CORVANE_BUILD_DIR). Extra arguments go to cmake.
# The build type is RelWithDebInfo unless $CORVANE_BUILD_TYPE names another (test.sh uses Check);
# $CORVANE_JOBS limits the parallel jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${CORVANE_BUILD_DIR:-build}"
BUILD_TYPE="${CORVANE_BUILD_TYPE:-RelWithDebInfo}"
bash scripts/setup.sh
if [ ! -f "$BUILD_DIR/build.ninja" ] || [ $# -gt 0 ] ||
   ! grep -qx "CMAKE_BUILD_TYPE:STRING=$BUILD_TYPE" "$BUILD_DIR/CMakeCache.txt"; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCORVANE_WERROR=ON -DCMAKE_BUILD_TYPE="$BUILD_TYPE" "$@" >/dev/null
fi
cmake --build "$BUILD_DIR" --parallel "${CORVANE_JOBS:-$(nproc)}"
