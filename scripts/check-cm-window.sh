#!/usr/bin/env bash
# The connection-manager window on a real X11 desktop with a window manager, [runs] times (default
# 20): it starts, the local user clicks on the desktop, an authorised client connects, the window
# minimises itself after a few seconds, and a second client brings it back. After each step the
# window manager's own state is read (WM_STATE, _NET_WM_STATE, _NET_WM_WINDOW_TYPE via xprop):
#   - minimised, the window keeps a taskbar entry (no _NET_WM_STATE_SKIP_TASKBAR, not a utility
#     window), so the user has a way back;
#   - the next client leaves it in the Normal state, not hidden.
# Needs $DISPLAY with a window manager (e.g. the private desktop of tools/desktop, or Xvfb +
# openbox), xdotool, xprop and socat, and the program built in build-test/ (or $CORVANE_TEST_BUILD_DIR).
# Exits 77 (skipped) when there is no X server or window manager.
# Usage: scripts/check-cm-window.sh [runs]
set -uo pipefail
cd "$(dirname "$0")/.."
RUNS="${1:-20}"
PROGRAM="${CORVANE_TEST_BUILD_DIR:-build-test}/bin/Taveron"
[ -x "$PROGRAM" ] || { echo "no $PROGRAM: build it first" >&2; exit 2; }
for tool in xdotool xprop socat; do command -v "$tool" >/dev/null || { echo "skipped: no $tool" >&2; exit 77; }; done
if [ -z "${DISPLAY:-}" ] || ! xprop -root >/dev/null 2>&1; then echo "skipped: no X server" >&2; exit 77; fi
if ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
  echo "skipped: no window manager on $DISPLAY" >&2; exit 77
fi

work=$(mktemp -d)
pid=
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

ctl() { printf '%s\n' "$1" | timeout 5 socat - "UNIX-CONNECT:$work/control.sock"; }
wm_state() { xprop -id "$1" WM_STATE 2>/dev/null | sed -n 's/.*window state: *//p'; }
net_state() { xprop -id "$1" _NET_WM_STATE 2>/dev/null; }
net_type() { xprop -id "$1" _NET_WM_WINDOW_TYPE 2>/dev/null; }
# The program's managed top-level window: the one of its windows that has a WM_STATE.
find_window() {
  local w
  for w in $(xdotool search --pid "$pid" --name "Connection Manager" 2>/dev/null); do
    [ -n "$(wm_state "$w")" ] && { echo "$w"; return 0; }
  done
  return 1
}
wait_for() {  # wait_for <seconds> <command...>
  local until=$((SECONDS + $1)); shift
  while [ $SECONDS -lt $until ]; do "$@" && return 0; sleep 0.2; done
  "$@"
}
is_state() { [ "$(wm_state "$win")" = "$1" ]; }

failures=0
for run in $(seq "$RUNS"); do
  rm -rf "$work/cfg" "$work/control.sock"
  CORVANE_CONFIG_DIR="$work/cfg" CORVANE_CORE_CONTROL="$work/control.sock" TMPDIR="$work" \
    "$PROGRAM" --cm >"$work/log" 2>&1 &
  pid=$!
  fail() {
    echo "run $run: $*"; failures=$((failures + 1)); kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; pid=
    [ -n "${CORVANE_CM_CHECK_LOGS:-}" ] && cp "$work/log" "$CORVANE_CM_CHECK_LOGS/run$run.log"
  }
  if ! wait_for 20 test -S "$work/control.sock"; then fail "no control socket"; continue; fi
  # The local user clicks on the desktop just before the client comes: the pointer is not over the tabs.
  xdotool mousemove 200 900 click 1
  ctl '{"cmd":"client_connect","peer":"100000001","authorized":true}' >/dev/null
  if ! win=$(wait_for 10 find_window); then fail "the window did not appear"; continue; fi
  if ! wait_for 5 is_state Normal; then fail "not shown for the first client: $(wm_state "$win")"; continue; fi
  # The window minimises itself a few seconds after an authorised client came.
  if ! wait_for 8 is_state Iconic; then fail "not minimised after the first client: $(wm_state "$win")"; continue; fi
  if net_state "$win" | grep -q _NET_WM_STATE_SKIP_TASKBAR || net_type "$win" | grep -q _NET_WM_WINDOW_TYPE_UTILITY; then
    fail "minimised without a taskbar entry: $(net_state "$win"); $(net_type "$win")"; continue
  fi
  # The next client brings it back, and it stays back (not iconified again a moment later by a
  # minimise the window manager applied late).
  ctl '{"cmd":"client_connect","peer":"100000002","authorized":true}' >/dev/null
  if ! wait_for 5 is_state Normal; then fail "the second client did not bring it back: $(wm_state "$win")"; continue; fi
  sleep 1
  if ! is_state Normal || net_state "$win" | grep -q _NET_WM_STATE_HIDDEN; then
    fail "after the second client: $(wm_state "$win"); $(net_state "$win")"; continue
  fi
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; pid=
  echo "run $run: shown, minimised with a taskbar entry, brought back by the next client"
done
echo "$RUNS runs, $failures failed"
[ "$failures" -eq 0 ]
