#!/usr/bin/env bash
# Configures and builds everything into build/ (or $CORVANE_BUILD_DIR). Extra arguments go to cmake.
# The build type is RelWithDebInfo unless $CORVANE_BUILD_TYPE names another (test.sh uses Check);
# $CORVANE_JOBS limits the parallel jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${CORVANE_BUILD_DIR:-build}"
BUILD_TYPE="${CORVANE_BUILD_TYPE:-RelWithDebInfo}"
# The Check build (the tests') compiles with clang: unoptimised, it compiles this code in about half
# of gcc's time. The program keeps gcc. $CORVANE_CXX names another compiler for either.
compiler=()
cxx="${CORVANE_CXX:-}"
if [ -z "$cxx" ] && [ "$BUILD_TYPE" = Check ]; then
  export CORVANE_WITH_CLANG=1
  cxx=clang++
fi
bash scripts/setup.sh
if [ -n "$cxx" ]; then
  cxx=$(command -v "$cxx")
  case "$cxx" in
    *clang++*) cc="${cxx/clang++/clang}" ;;
    *g++*) cc="${cxx/g++/gcc}" ;;
    *) cc="" ;;
  esac
  compiler=(-DCMAKE_CXX_COMPILER="$cxx")
  [ -n "$cc" ] && compiler+=(-DCMAKE_C_COMPILER="$cc")
  # A build folder keeps the compiler it was made with: another one needs a new cache.
  if [ -f "$BUILD_DIR/CMakeCache.txt" ] &&
     ! grep -qx "CMAKE_CXX_COMPILER:[A-Z]*=$cxx" "$BUILD_DIR/CMakeCache.txt"; then
    rm -rf "$BUILD_DIR/CMakeCache.txt" "$BUILD_DIR/CMakeFiles"
  fi
fi
if [ ! -f "$BUILD_DIR/build.ninja" ] || [ ! -f "$BUILD_DIR/CMakeCache.txt" ] || [ $# -gt 0 ] ||
   ! grep -qx "CMAKE_BUILD_TYPE:STRING=$BUILD_TYPE" "$BUILD_DIR/CMakeCache.txt"; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCORVANE_WERROR=ON -DCMAKE_BUILD_TYPE="$BUILD_TYPE" "${compiler[@]}" "$@" >/dev/null
fi
cmake --build "$BUILD_DIR" --parallel "${CORVANE_JOBS:-$(nproc)}"
