#!/usr/bin/env bash
# The Windows stage of the tests: cross-builds the Win32 runner and its tests with mingw-w64 into
# build-win32/ (or $CORVANE_WIN32_BUILD_DIR) and runs them under wine, each under xvfb-run and a
# time limit. scripts/test.sh runs it last. CORVANE_WITH_WINE=0 skips it; otherwise setup.sh
# installs wine64. The wine prefix is made once in ~/.cache/corvane-wine ($CORVANE_WINE_PREFIX);
# its wineserver is ended when the stage ends. $CORVANE_JOBS limits the parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

if [ "${CORVANE_WITH_WINE:-1}" = "0" ]; then
  echo "win32: skipped (CORVANE_WITH_WINE=0): the Windows runner was neither built nor tested"
  exit 0
fi
CORVANE_WITH_WINE=1 bash scripts/setup.sh

BUILD_DIR="${CORVANE_WIN32_BUILD_DIR:-build-win32}"
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver
WINEPREFIX=$(realpath -m "${CORVANE_WINE_PREFIX:-$HOME/.cache/corvane-wine}")  # wine wants a full path
export WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no prompts to install wine's .NET and HTML add-ons
t0=$(date +%s)

# ---- build ----
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S runner/win32 -B "$BUILD_DIR" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" >/dev/null
fi
cmake --build "$BUILD_DIR" --parallel "${CORVANE_JOBS:-$(nproc)}" --target Taveron corvane_test_core test_runner_logic test_runner_win32
t1=$(date +%s)

# ---- wine prefix (made once) ----
end_wineserver() { "$WINESERVER" -k 2>/dev/null || true; }
trap end_wineserver EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  timeout 300 xvfb-run -a -n "$((100 + RANDOM % 400))" "$WINE" wineboot --init >/dev/null 2>&1
  "$WINESERVER" -w
fi
t2=$(date +%s)

# ---- tests ----
failed=0
# Other programs on the machine often start their X servers from :99; begin the search elsewhere.
display=$((100 + RANDOM % 400))
for test in test_runner_logic test_runner_win32; do
  echo "win32: $test"
  if ! (cd "$BUILD_DIR/bin" && timeout 300 xvfb-run -a -n "$display" "$WINE" "$test.exe" --gtest_brief=1); then
    echo "win32: $test FAILED"
    failed=1
  fi
done
t3=$(date +%s)
echo "win32: build $((t1 - t0)) s, wine prefix $((t2 - t1)) s, tests $((t3 - t2)) s, stage $((t3 - t0)) s"
exit $failed
