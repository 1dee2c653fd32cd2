#!/usr/bin/env bash
# Sets up, builds and runs every test through ctest. The tests get their own build in build-test/
# (or $CORVANE_TEST_BUILD_DIR), of the Check type: no optimisation and no debug info, which
# compiles in a fraction of the program's time; clang compiles it (scripts/build.sh). $CORVANE_JOBS
# limits the parallel jobs.
# The last stage (scripts/test-win32.sh) cross-builds the Windows runner and runs its tests under
# wine, which setup.sh then installs; CORVANE_WITH_WINE=0 skips that stage.
set -euo pipefail
cd "$(dirname "$0")/.."
export CORVANE_WITH_WINE="${CORVANE_WITH_WINE:-1}"
export CORVANE_BUILD_DIR="${CORVANE_TEST_BUILD_DIR:-build-test}"
CORVANE_BUILD_TYPE=Check bash scripts/build.sh
cd "$CORVANE_BUILD_DIR"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
ctest_status=0
# ctest runs a process per test suite, one more at once than there are jobs: many tests spend
# part of their time waiting for a timer or another process, and a core would idle.
jobs="${CORVANE_JOBS:-$(nproc)}"
ctest --output-on-failure --parallel $((jobs + 1)) --timeout 300 || ctest_status=$?
cd - >/dev/null
# Quick checks of the tree beside the tests: the generated link orders still fit the sources, and
# every include points down the folders' order (app/README.md).
checks_status=0
bash scripts/check-startup-order.sh "$CORVANE_BUILD_DIR" || checks_status=$?
bash scripts/check-arrows.sh || checks_status=$?
bash scripts/check-program-build.sh || checks_status=$?
# The Windows stage runs also after a failed ctest, so one run reports both.
win32_status=0
bash scripts/test-win32.sh || win32_status=$?
if [ "$ctest_status" -ne 0 ]; then exit "$ctest_status"; fi
if [ "$checks_status" -ne 0 ]; then exit "$checks_status"; fi
exit "$win32_status"
