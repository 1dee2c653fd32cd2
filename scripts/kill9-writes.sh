#!/usr/bin/env bash
# Kills a writer with SIGKILL in the middle of its option and peers.json writes, [rounds] times
# (default 50), and checks after each that the next start works, that every change the writer saw
# acknowledged is on disk, and that no temporary file of an interrupted write is left once the next
# process has started.
# Needs the test build's helper: ninja -C build-test core_helper corvane.
# Usage: scripts/kill9-writes.sh [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
ROUNDS="${1:-50}"
HELPER="${CORVANE_TEST_BUILD_DIR:-build-test}/bin/core_helper"
[ -x "$HELPER" ] || { echo "no $HELPER: build it first (ninja -C build-test core_helper corvane)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export CORVANE_CONFIG_DIR="$work/cfg" QT_QPA_PLATFORM=offscreen
lost=0 acked_o=0 acked_f=0 failures=0 stale_seen=0
for round in $(seq "$ROUNDS"); do
  "$HELPER" churn >"$work/out" 2>"$work/err" &
  pid=$!
  # Somewhere in the middle of a write: a random moment after the first acknowledgement.
  for _ in $(seq 200); do [ -s "$work/out" ] && break; sleep 0.05; done
  sleep "0.$((RANDOM % 5))$((RANDOM % 10))"
  kill -9 "$pid"
  wait "$pid" 2>/dev/null || true
  last_o=$( (grep '^o ' "$work/out" || true) | tail -1 | cut -d' ' -f2); last_o=${last_o:-0}
  last_f=$( (grep '^f ' "$work/out" || true) | tail -1 | cut -d' ' -f2); last_f=${last_f:-0}
  # Temporary files the killed writer left (counted, not an error: they are what the start removes).
  stale_seen=$((stale_seen + $(find "$work/cfg" -name '*.tmp.*' | wc -l)))
  if ! "$HELPER" read >"$work/read" 2>"$work/read.err"; then
    echo "round $round: the next start failed:"; cat "$work/read.err"; failures=$((failures + 1)); continue
  fi
  got_o=$( (grep '^o ' "$work/read" || true) | cut -d' ' -f2); got_o=${got_o:-0}
  got_f=$( (grep '^f ' "$work/read" || true) | cut -d' ' -f2); got_f=${got_f:-0}
  if [ "$got_o" -lt "$last_o" ]; then echo "round $round: option $got_o on disk, $last_o acknowledged"; lost=$((lost + 1)); fi
  if [ "$got_f" -lt "$last_f" ]; then echo "round $round: favourite $got_f on disk, $last_f acknowledged"; lost=$((lost + 1)); fi
  acked_o=$((acked_o + $(grep -c '^o ' "$work/out" || true))) acked_f=$((acked_f + $(grep -c '^f ' "$work/out" || true)))
  left=$(find "$work/cfg" -name '*.tmp.*' | wc -l)
  if [ "$left" -ne 0 ]; then echo "round $round: $left temporary files left after the next start"; find "$work/cfg" -name '*.tmp.*'; failures=$((failures + 1)); fi
  if [ -n "$(find "$work/cfg" -name '*.corrupt*')" ]; then echo "round $round: a store was found damaged"; failures=$((failures + 1)); fi
done
echo "$ROUNDS rounds: $acked_o option and $acked_f peers.json changes acknowledged, $lost lost," \
  "$stale_seen temporary files left by killed writers (all removed at the next start), $failures other failures"
[ "$lost" -eq 0 ] && [ "$failures" -eq 0 ]
