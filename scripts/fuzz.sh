#!/usr/bin/env bash
# Builds the libFuzzer programs with clang (AddressSanitizer + UBSan) into build-fuzz/ (or
# $CORVANE_FUZZ_DIR) and runs each for [seconds] (default 60), $CORVANE_JOBS at a time (default 4).
# Each starts from its seed corpus in fuzz/corpus/<target>; what it learns goes to
# build-fuzz/corpus/<target>, crashes to build-fuzz/artifacts/<target>/. Copy a crash input into
# fuzz/corpus/<target>/ once it is fixed: the normal build replays it as a test.
# $CORVANE_FUZZ_MAX_LEN sets libFuzzer's -max_len (default 4096); deeply nested texts need a run
# with a larger one too (e.g. 400000).
# $CORVANE_FUZZ_RUNS ends each target after that many inputs instead of [seconds].
# $CORVANE_FUZZ_TIMEOUT (default 25) is the longest one input may take, in seconds.
# Usage: scripts/fuzz.sh [seconds] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH="${1:-60}"
shift || true
BUILD_DIR="${CORVANE_FUZZ_DIR:-build-fuzz}"
JOBS="${CORVANE_JOBS:-4}"
MAX_LEN="${CORVANE_FUZZ_MAX_LEN:-4096}"
RUNS="${CORVANE_FUZZ_RUNS:--1}"
# One input that takes longer than this is a finding (a hang), not a slow run.
TIMEOUT="${CORVANE_FUZZ_TIMEOUT:-25}"
# Every target fuzz/CMakeLists.txt declares.
mapfile -t ALL_TARGETS < <(sed -n -e 's/^cv_fuzz_target(\([a-z_0-9]*\)).*/\1/p' \
  -e 's/^foreach(name \([a-z_0-9 ]*\)).*/\1/p' fuzz/CMakeLists.txt | tr ' ' '\n')
TARGETS=("${@:-${ALL_TARGETS[@]}}")
[ $# -eq 0 ] && TARGETS=("${ALL_TARGETS[@]}")

CORVANE_WITH_FUZZ=1 bash scripts/setup.sh
# Release: clang 14 cannot emit debug information for some coroutines under the sanitizers.
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja -DCORVANE_FUZZ=ON -DCORVANE_BUILD_BENCH=OFF \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$BUILD_DIR" --parallel "$JOBS" --target corvane $(printf 'fuzz_%s ' "${TARGETS[@]}")

export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
# The core-side targets write their config files per input: in memory that costs no disk flushes.
[ -z "${TMPDIR:-}" ] && [ -w /dev/shm ] && export TMPDIR=/dev/shm
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
run() {
  local t="$1" work="$BUILD_DIR/corpus/$1" art="$BUILD_DIR/artifacts/$1/"
  mkdir -p "$work" "$art"
  local asan="$ASAN_OPTIONS"
  # A live session shows dialogs and the sign-in options draw their icons' text; the toolkit's
  # font library then caches fallback fonts that the leak checker cannot see as referenced while
  # the application lives, which it does until the fuzzer exits. These targets' leaks are checked
  # by their replays (ctest under AddressSanitizer), after the application is torn down.
  # The leak checker's own thread crashes in the address-book target's process (it loads the core
  # with its threads); its replay under the sanitizer suite checks that target's leaks instead.
  case "$t" in session_event|login_options|ab_payload) asan="$asan:detect_leaks=0" ;; esac
  # Message trees recurse through the copier and the decoders in ever new ways, and the sanitizer
  # keeps every distinct allocation stack it sees: with whole stacks that store grows by gigabytes
  # and slows each input tenfold. Eight frames still name the allocating code.
  [ "$t" = host_object ] && asan="$asan:malloc_context_size=8"
  # A finding ends the fuzzer with a non-zero status: note it, and report it below.
  local rc=0
  ASAN_OPTIONS="$asan" "$BUILD_DIR/bin/fuzz_$t" -max_total_time="$SECONDS_EACH" -print_final_stats=1 \
    -runs="$RUNS" -timeout="$TIMEOUT" -artifact_prefix="$art" -max_len="$MAX_LEN" -close_fd_mask=3 "$work" "fuzz/corpus/$t" \
    >"$BUILD_DIR/fuzz_$t.log" 2>&1 || rc=$?
  local runs
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$BUILD_DIR/fuzz_$t.log" | grep -o '[0-9]*$' || echo "?")
  if [ $rc -eq 0 ]; then
    echo "fuzz_$t: ${runs} inputs, clean"
  else
    echo "fuzz_$t: FAILED after ${runs:-?} inputs (exit $rc); see $BUILD_DIR/fuzz_$t.log and $art"
  fi
  return $rc
}
status=0
pids=()
for t in "${TARGETS[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$JOBS" ]; do sleep 1; done
  run "$t" &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p" || status=1; done
exit $status
