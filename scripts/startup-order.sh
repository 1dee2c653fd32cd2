#!/usr/bin/env bash
# Writes app/startup_order.txt and core/startup_order.txt: the functions of the application library
# and of the core that run from the program's start until its main window has been idle a while,
# then those two sessions add (opened, streaming, closed); the linker places them first, in that
# order. Together in a few pages, they are all a start touches of a library's code: scattered among
# the rest, the kernel mapped most of the library's code into the process on the way (with the
# neighbours of every page it faults in), several MiB of its resident memory and a page fault each.
# Needs the optimised build (build-rel, or $CORVANE_REL_BUILD_DIR), valgrind, and a display with a
# window manager in $DISPLAY (scripts/desktop.sh start gives one); the program uses the
# configuration folder of the environment ($CORVANE_CONFIG_DIR). A stale list costs only memory:
# names no longer in the library are passed over, new functions go anywhere.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD="${CORVANE_REL_BUILD_DIR:-build-rel}"
PROGRAM="$BUILD/bin/Taveron"
[ -x "$PROGRAM" ] || { echo "build the program in $BUILD first"; exit 2; }
[ -n "${DISPLAY:-}" ] || { echo "no display in \$DISPLAY"; exit 2; }
command -v valgrind > /dev/null || { echo "valgrind is needed"; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# As a user starts it, with the configuration in force (with a recent session, so that the peer
# cards are drawn: run it where the start-up bench ran), without the stand-in's call log or control
# socket.
env -u CORVANE_CORE_CALL_LOG -u CORVANE_CORE_CONTROL \
  valgrind --tool=callgrind --demangle=no --callgrind-out-file="$work/profile.%p" "$PROGRAM" \
  > "$work/log" 2>&1 &
pid=$!
# Waits (under valgrind, some seconds) until the program's log has a line with the text, or as many
# such lines as the second argument says.
await() {
  for _ in $(seq 180); do
    [ "$(grep -c "$1" "$work/log")" -ge "${2:-1}" ] && return 0
    sleep 1
  done
  kill "$pid"
  echo "no \"$1\" in the program's log"
  exit 1
}
# The main window is up once it has reported its position.
await "handled by uni links"
sleep 10  # the idle second ticks of the window's pages run too
callgrind_control --dump "$pid" > /dev/null
# Then two sessions to one peer, as the start-up bench opens and closes them (the second reuses the
# window the first left hidden): the link goes to the running program. Their code comes after the
# start's, together too, so that a session maps little of the rest.
for round in 1 2; do
  env -u CORVANE_CORE_CALL_LOG -u CORVANE_CORE_CONTROL "$PROGRAM" --connect 123456789 > /dev/null 2>&1 || true
  await "EventToUI_Texture" "$round"
  sleep 10
  # Closed as a user closes it, when xdotool is there: the first with a click on the close button
  # at the right end of the window's title bar, the second with the window manager's close key.
  if command -v xdotool > /dev/null; then
    window=$(xdotool search --onlyvisible --name "Remote Desktop - " | tail -1)
    if [ -n "$window" ]; then
      xdotool windowactivate --sync "$window"
      if [ "$round" = 1 ]; then
        geometry=$(xdotool getwindowgeometry --shell "$window")
        x=$(sed -n 's/^X=//p' <<< "$geometry") y=$(sed -n 's/^Y=//p' <<< "$geometry")
        width=$(sed -n 's/^WIDTH=//p' <<< "$geometry")
        xdotool mousemove --sync $((x + width - 14)) $((y + 13)) click 1
      else
        xdotool key --clearmodifiers alt+F4
      fi
      await "destroy pixelbuffer texture" "$round"
      sleep 5
    fi
  fi
done
callgrind_control --dump "$pid" > /dev/null
sleep 2
kill "$pid"
wait "$pid" || true
# Every function that ran, once each, those of the start first. Valgrind names a function that
# several of the loaded files have a copy of (an inline function, a template's, a clone) after one
# of them, whichever copy ran: each library's list takes the names it defines itself.
for part in 1 2; do
  callgrind_annotate --threshold=100 --inclusive=no "$work/profile.$pid.$part" |
    sed -nE "s#^ *[0-9,]+ +\\([^)]*\\) +[^ ]*:([^ ]+) \\[.*\\]\$#\\1#p" |
    sed -E "s/'[0-9]+\$//"
done | awk '!seen[$0]++' > "$work/ran"
for pair in "app libtaveron-app.so" "core libcorvane.so"; do
  read -r folder library <<< "$pair"
  nm --defined-only "$BUILD/bin/$library" | awk '$2 ~ /^[tTwWiI]$/ {print $3}' | sort -u > "$work/defined"
  {
    echo "# Functions of $library run by the start of the main window, then by a session, for"
    echo "# lld's --symbol-ordering-file; made by scripts/startup-order.sh (generated: do not edit by hand;"
    echo "# scripts/check-startup-order.sh, run by the test command, says when it is stale)."
    # The loader runs these at every load (the compiler's start-up files put them in the middle of
    # the library), too briefly for the profile to list them.
    printf '%s\n' deregister_tm_clones register_tm_clones __do_global_dtors_aux frame_dummy
    awk 'NR == FNR {defined[$0] = 1; next} defined[$0]' "$work/defined" "$work/ran"
  } > "$ROOT/$folder/startup_order.txt"
  echo "$(grep -vc '^#' "$ROOT/$folder/startup_order.txt") functions in $folder/startup_order.txt"
done
