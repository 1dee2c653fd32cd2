#!/usr/bin/env bash
# A private desktop to try the program as a user would: a virtual X server with a window manager,
# its own temporary, runtime and configuration folders, the stand-in core's call log and control
# socket. Each desktop lives in a folder of its own, so several can run side by side.
#
#   scripts/desktop.sh start [DIR]    start one (DIR: default /tmp/taveron-desktop-$USER); prints what to source
#                                     (CORVANE_DESKTOP_SCREEN sets the screen, default 1920x1080x24)
#   source DIR/env                    then, in that shell: scripts/run.sh or build/bin/Taveron
#   scripts/desktop.sh shot NAME [DIR]  a screenshot of the whole screen, DIR/NAME.png
#   scripts/desktop.sh ctl 'JSON' [DIR] one command to the stand-in's control socket; prints the answer
#   scripts/desktop.sh calls [OP] [DIR] the call log (only the calls of OP when given), one JSON line each
#   scripts/desktop.sh stop [DIR]     stops the X server and the window manager
#
# xdotool drives the mouse and the keyboard: xdotool search --name Taveron, mousemove X Y click 1,
# type TEXT, key shift+Tab. Installs what it needs (Xvfb, openbox, xdotool, imagemagick, socat,
# x11-utils) from Debian when missing.
set -euo pipefail
cmd=${1:-}
[ $# -gt 0 ] && shift
default_dir="/tmp/taveron-desktop-${USER:-$(id -un)}"

install_missing() {
  local missing=() p
  for p in xvfb openbox xdotool imagemagick socat x11-utils; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  echo "desktop: installing ${missing[*]}" >&2
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

need_env() {
  [ -f "$1/env" ] || { echo "desktop: no desktop in $1 (start one first)" >&2; exit 2; }
  # shellcheck disable=SC1091
  . "$1/env"
}

case "$cmd" in
  start)
    install_missing
    d=${1:-$default_dir}
    mkdir -p "$d"/{tmp,run,cfg}
    chmod 700 "$d/run"
    # The X server picks a free display number itself and writes it to the pipe.
    exec 3< <(Xvfb -displayfd 1 -screen 0 "${CORVANE_DESKTOP_SCREEN:-1920x1080x24}" -nolisten tcp 2>"$d/xvfb.log" & echo "pid $!")
    read -r _ xvfb_pid <&3
    n=""
    read -r -t 20 n <&3 || true
    exec 3<&-
    [ -n "$n" ] || { echo "desktop: the X server did not start (see $d/xvfb.log)" >&2; exit 1; }
    echo "$xvfb_pid" >"$d/xvfb.pid"
    DISPLAY=:$n openbox >"$d/openbox.log" 2>&1 &
    echo $! >"$d/openbox.pid"
    cat >"$d/env" <<ENV
export DISPLAY=:$n TMPDIR=$d/tmp XDG_RUNTIME_DIR=$d/run HOME=$d
export CORVANE_CONFIG_DIR=$d/cfg CORVANE_CORE_CALL_LOG=$d/calls.jsonl CORVANE_CORE_CONTROL=$d/control.sock
ENV
    echo "desktop :$n ready; run:  source $d/env"
    ;;
  shot)
    d=${2:-$default_dir}
    need_env "$d"
    import -window root "$d/${1:-shot}.png"
    echo "$d/${1:-shot}.png"
    ;;
  ctl)
    d=${2:-$default_dir}
    need_env "$d"
    printf '%s\n' "${1:?a JSON command}" | timeout 5 socat - "UNIX-CONNECT:$CORVANE_CORE_CONTROL"
    ;;
  calls)
    d=${2:-$default_dir}
    need_env "$d"
    if [ -n "${1:-}" ]; then grep -F "\"op\":\"$1\"" "$CORVANE_CORE_CALL_LOG" || true; else cat "$CORVANE_CORE_CALL_LOG"; fi
    ;;
  stop)
    d=${1:-$default_dir}
    for f in openbox xvfb; do
      [ -f "$d/$f.pid" ] && kill "$(cat "$d/$f.pid")" 2>/dev/null || true
      rm -f "$d/$f.pid"
    done
    echo "desktop: stopped"
    ;;
  *)
    sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
    ;;
esac
