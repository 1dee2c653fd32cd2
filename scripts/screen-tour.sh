#!/usr/bin/env bash
# The screen tour: pictures of the main window with every dialog and menu of the home page, the
# settings and the peer cards, in the light and the dark theme, to look at after a change of looks.
# Builds the tour (the window-startup tests, in the test build folder) and runs it on a private X
# server with a window manager; the pictures go to [out-dir] as <theme>-<what>.png.
#
#   scripts/screen-tour.sh [out-dir]     (default screen-tour/; $CORVANE_BUILD_DIR: default build-test)
set -euo pipefail
cd "$(dirname "$0")/.."
OUT=$(realpath -m "${1:-screen-tour}")
BUILD_DIR="${CORVANE_BUILD_DIR:-build-test}"
mkdir -p "$OUT"

for tool in Xvfb openbox; do
  command -v "$tool" >/dev/null || { echo "screen-tour: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  CORVANE_BUILD_DIR="$BUILD_DIR" CORVANE_BUILD_TYPE="${CORVANE_BUILD_TYPE:-Check}" bash scripts/build.sh >/dev/null
fi
cmake --build "$BUILD_DIR" --parallel "${CORVANE_JOBS:-$(nproc)}" --target test_window_startup >/dev/null

source scripts/lib/private-x.sh 120

# A private home: the tour stores nothing of the user's.
mkdir -p "$WORK/home/cfg" "$WORK/home/run" "$WORK/home/tmp"
chmod 700 "$WORK/home/run"
HOME="$WORK/home" TMPDIR="$WORK/home/tmp" XDG_RUNTIME_DIR="$WORK/home/run" CORVANE_CONFIG_DIR="$WORK/home/cfg" \
  QT_QPA_PLATFORM=xcb CORVANE_SCREEN_TOUR_DIR="$OUT" \
  "$BUILD_DIR/bin/test_window_startup" --gtest_filter='ScreenTour.*'
echo "screen-tour: $(ls "$OUT"/*.png | wc -l) pictures in $OUT"
