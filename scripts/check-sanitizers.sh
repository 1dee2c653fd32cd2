#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/ (or
# $CORVANE_ASAN_DIR) and runs the whole test suite there. Leak reports fail a test: there are no
# suppressions. Jobs: $CORVANE_JOBS (default: the number of cores). The build is the tests' Check
# type with debug info: Qt's own assertions stay off as in the program, so the run checks the code
# paths the program takes.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${CORVANE_ASAN_DIR:-build-asan}"
JOBS="${CORVANE_JOBS:-$(nproc)}"
# The compiler is chosen as for the tests' own build (scripts/build.sh: clang for the Check type,
# $CORVANE_CXX for another); clang's sanitizer runtimes come with the fuzzers' packages.
export CORVANE_WITH_FUZZ=1
CORVANE_BUILD_DIR="$BUILD_DIR" CORVANE_BUILD_TYPE=Check CORVANE_JOBS="$JOBS" bash scripts/build.sh \
  -DCORVANE_SANITIZE=ON -DCORVANE_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS=-g -DCMAKE_C_FLAGS=-g
cd "$BUILD_DIR"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
# Any UBSan finding is a failure, not a line in the log; leaks are reported at exit.
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
ctest --output-on-failure --parallel "$JOBS" --timeout 600 "$@"
