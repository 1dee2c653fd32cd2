#!/usr/bin/env bash
# Makes the README's pictures (docs/*.png) from the real program: builds it as the run command does,
# starts a private X server with a window manager, opens the main window, a remote session with its
# toolbar, the file-transfer window (light theme) and the connection manager with an
# incoming client (dark theme), and takes a picture of each window.
#
#   scripts/screenshots.sh [out-dir]     (default docs/; $CORVANE_BUILD_DIR picks the build folder)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
OUT=$(realpath -m "${1:-docs}")
mkdir -p "$OUT"

# What the pictures need besides the build: the X server, a window manager and the tools to drive it.
need=()
for p in xvfb openbox xdotool imagemagick socat x11-utils; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
# The run command's build (build/, or $CORVANE_BUILD_DIR, kept at the type it was made with).
BUILD_DIR="${CORVANE_BUILD_DIR:-build}"
if [ -f "$BUILD_DIR/CMakeCache.txt" ]; then
  export CORVANE_BUILD_TYPE=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$BUILD_DIR/CMakeCache.txt")
fi
CORVANE_BUILD_DIR="$BUILD_DIR" bash scripts/build.sh >/dev/null
BIN="$ROOT/$BUILD_DIR/bin/Taveron"

source scripts/lib/private-x.sh 90
xsetroot -solid '#4a5560' 2>/dev/null || true

# One private home per theme: its own config, runtime and temp folders, call log and control socket.
session_env() {
  local d="$WORK/$1"
  mkdir -p "$d"/{cfg,run,tmp}
  chmod 700 "$d/run"
  printf '%s\n' "{\"cmd\":\"set_option\",\"store\":\"local\",\"key\":\"theme\",\"value\":\"$1\"}" >"$d/start.script"
  export HOME="$d" TMPDIR="$d/tmp" XDG_RUNTIME_DIR="$d/run" CORVANE_CONFIG_DIR="$d/cfg"
  export CORVANE_CORE_CONTROL="$d/control.sock" CORVANE_CORE_SCRIPT="$d/start.script"
  export CORVANE_CORE_CALL_LOG="$d/calls.jsonl" QT_QPA_PLATFORM=xcb
}
ctl() { printf '%s\n' "$1" | timeout 5 socat - "UNIX-CONNECT:$CORVANE_CORE_CONTROL" >/dev/null; }
# The newest visible window whose title matches, waited for up to 20 s.
window() {
  local id=""
  for _ in $(seq 100); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | tail -1 || true)
    [ -n "$id" ] && break
    sleep 0.2
  done
  [ -n "$id" ] || { echo "screenshots: no window \"$1\"" >&2; exit 1; }
  echo "$id"
}
shoot() {  # window id, file name: the window with its frame, after the pointer has left it
  xdotool windowactivate --sync "$1" >/dev/null 2>&1 || true
  sleep "${3:-1.5}"
  import -window root -crop "$(xwininfo -id "$1" -frame | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} /Width/{w=$2} /Height/{h=$2} END{printf "%dx%d+%d+%d", w, h, x, y}')" "$OUT/$2"
  echo "screenshots: $OUT/$2"
}

# Light theme: the main window, a remote session with the Display menu open, file transfer.
session_env light
mkdir -p "$WORK/light/shared/Documents" "$WORK/light/shared/Pictures"
printf 'quarterly figures\n' >"$WORK/light/shared/Documents/report.txt"
head -c 300000 /dev/urandom >"$WORK/light/shared/Pictures/holiday.jpg"
"$BIN" >"$WORK/light/main.log" 2>&1 & pids+=($!)
main=$(window "^Taveron$")
xdotool windowsize "$main" 1000 640 windowmove "$main" 40 40
shoot "$main" main-window.png

ctl '{"cmd":"files_root","peer":"*","path":"'"$WORK/light/shared"'"}'
"$BIN" --connect 123456789 >/dev/null 2>&1 || true
remote=$(window "Remote Desktop")
xdotool windowsize "$remote" 1280 800 windowmove "$remote" 60 60
sleep 3
# The toolbar's Display button: its place follows from the toolbar's layout at the top centre.
read -r rx ry < <(xwininfo -id "$remote" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} END{print x, y}')
xdotool mousemove $((rx + 640)) $((ry + 200)) sleep 0.5 mousemove $((rx + 640)) $((ry + 40)) sleep 0.8
xdotool mousemove $((rx + ${CORVANE_SHOT_DISPLAY_X:-804})) $((ry + ${CORVANE_SHOT_DISPLAY_Y:-24})) sleep 0.5 mousedown 1 sleep 0.15 mouseup 1
sleep 1
import -window root -crop 1280x830+$((rx - 2))+$((ry - 28)) "$OUT/remote-session.png"
echo "screenshots: $OUT/remote-session.png"
xdotool key Escape

"$BIN" --file-transfer 123456789 >/dev/null 2>&1 || true
files=$(window "File Transfer")
xdotool windowsize "$files" 1200 720 windowmove "$files" 80 80
shoot "$files" file-transfer.png 2.5

# Dark theme: the connection manager with one incoming client.
session_env dark
"$BIN" --cm >"$WORK/dark/cm.log" 2>&1 & pids+=($!)
for _ in $(seq 50); do [ -S "$CORVANE_CORE_CONTROL" ] && break; sleep 0.2; done
ctl '{"cmd":"client_connect","peer":"987654321","name":"Ada Lovelace","authorized":false}'
cm=$(window "Connection Manager|Taveron")
shoot "$cm" connection-manager-dark.png 2
