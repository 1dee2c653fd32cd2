# Sourced by the picture scripts: a work folder and a private X server with a window manager on
# the first free display from $1 (1600x1000), both gone when the script ends. Sets WORK, DISPLAY
# and pids (processes to stop at the end; the caller may add its own).
WORK=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

n=$1
while [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ]; do n=$((n + 1)); done
Xvfb :$n -screen 0 1600x1000x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 & pids+=($!)
for _ in $(seq 50); do [ -e /tmp/.X11-unix/X$n ] && break; sleep 0.1; done
export DISPLAY=:$n
openbox >"$WORK/openbox.log" 2>&1 & pids+=($!)
sleep 1
