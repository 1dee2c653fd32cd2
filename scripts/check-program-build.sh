#!/usr/bin/env bash
# Compiles the program as scripts/run.sh builds it, with gcc and warnings as errors, in
# build-gcc-check/ (or $CORVANE_GCC_CHECK_DIR). The tests' build uses clang, and the two compilers
# warn about different things (gcc warns about a coroutine's unused parameter, clang does not), so a
# change can pass every test and still stop run.sh. Unoptimised, so it costs about a third of the
# program's own build; the warnings that only the optimiser finds are not checked here.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${CORVANE_GCC_CHECK_DIR:-build-gcc-check}"
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja -DCORVANE_WERROR=ON -DCMAKE_BUILD_TYPE=Plain -DCMAKE_CXX_COMPILER=g++ \
    -DCMAKE_C_COMPILER=gcc -DCORVANE_BUILD_TESTS=OFF -DCORVANE_BUILD_BENCH=OFF >/dev/null
fi
if cmake --build "$dir" --parallel "${CORVANE_JOBS:-$(nproc)}" --target Taveron >"$dir/check.log" 2>&1; then
  echo "check-program-build: the program compiles with gcc without warnings"
else
  grep -E -B2 -A12 'error:|FAILED' "$dir/check.log" | head -80
  echo "check-program-build: the program does not compile with gcc (the whole log: $dir/check.log)"
  exit 1
fi
