#!/usr/bin/env bash
# Configures and builds everything into build/ (or $CORVANE_BUILD_DIR). Extra arguments go to cmake.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${CORVANE_BUILD_DIR:-build}"
bash scripts/setup.sh
if [ ! -f "$BUILD_DIR/build.ninja" ] || [ $# -gt 0 ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCORVANE_WERROR=ON "$@" >/dev/null
fi
cmake --build "$BUILD_DIR" --parallel "$(nproc)"
