#!/usr/bin/env bash
# Runs the whole ctest of the test build N times (default 10) while the machine is loaded, to find
# the tests that pass only on a quiet machine. Each round runs stress-ng with one CPU worker per
# core beside `ctest --parallel` of twice the cores, prints the tests that failed in it, and the end
# prints how often each test failed over all rounds. Exit status 1 when any round had a failure.
#
#   scripts/check-flaky.sh [rounds] [ctest arguments...]     e.g. scripts/check-flaky.sh 3 -R 'files\.'
#
# The tests are built first as scripts/test.sh builds them (build-test/ or $CORVANE_TEST_BUILD_DIR).
# $CORVANE_FLAKY_PARALLEL sets ctest's parallel processes (default: twice the cores);
# $CORVANE_FLAKY_STRESS the stress-ng CPU workers (default: the cores; 0 runs without load).
# stress-ng is installed from Debian when missing (through sudo when not root). The logs of the
# rounds stay in $CORVANE_FLAKY_LOGS (default build-test/flaky-logs/).
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=10
if [ $# -gt 0 ] && [[ "$1" =~ ^[0-9]+$ ]]; then
  rounds=$1
  shift
fi
cores=$(nproc)
parallel="${CORVANE_FLAKY_PARALLEL:-$((cores * 2))}"
stressors="${CORVANE_FLAKY_STRESS:-$cores}"
build_dir="${CORVANE_TEST_BUILD_DIR:-build-test}"
logs="${CORVANE_FLAKY_LOGS:-$build_dir/flaky-logs}"

if [ "$stressors" -gt 0 ] && ! command -v stress-ng >/dev/null; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "check-flaky: installing stress-ng"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends stress-ng >/dev/null
fi

CORVANE_BUILD_DIR="$build_dir" CORVANE_BUILD_TYPE=Check bash scripts/build.sh
mkdir -p "$logs"
logs=$(cd "$logs" && pwd)

stress_pid=""
stop_stress() {
  if [ -n "$stress_pid" ]; then
    kill "$stress_pid" 2>/dev/null || true
    wait "$stress_pid" 2>/dev/null || true
    stress_pid=""
  fi
}
trap stop_stress EXIT INT TERM

export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
declare -A failures_of=()
failed_rounds=0
total_failures=0
for ((round = 1; round <= rounds; round++)); do
  if [ "$stressors" -gt 0 ]; then
    stress-ng --cpu "$stressors" --quiet &
    stress_pid=$!
  fi
  log="$logs/round-$round.log"
  start=$(date +%s)
  status=0
  (cd "$build_dir" && ctest --output-on-failure --parallel "$parallel" --timeout 600 "$@") >"$log" 2>&1 || status=$?
  stop_stress
  seconds=$(( $(date +%s) - start ))
  # ctest lists the failed tests after "The following tests FAILED:", one "<n> - <name> (<why>)" a line.
  mapfile -t failed < <(sed -n '/The following tests FAILED:/,$p' "$log" | sed -n 's/^[[:space:]]*[0-9]\+ - \([^ ]\+\) (\(.*\))$/\1 (\2)/p')
  summary=$(grep -E '^[0-9]+% tests passed' "$log" || echo "no summary (ctest status $status)")
  if [ ${#failed[@]} -eq 0 ] && [ "$status" -ne 0 ]; then failed=("ctest exited with status $status, see $log"); fi
  echo "round $round/$rounds: $summary, ${seconds} s"
  if [ ${#failed[@]} -gt 0 ]; then
    failed_rounds=$((failed_rounds + 1))
    for f in "${failed[@]}"; do
      echo "  FAILED $f"
      name=${f%% *}
      failures_of[$name]=$(( ${failures_of[$name]:-0} + 1 ))
      total_failures=$((total_failures + 1))
    done
  fi
done

echo "check-flaky: $rounds rounds, ctest --parallel $parallel beside stress-ng --cpu $stressors on $cores cores:" \
  "$total_failures failures in $failed_rounds rounds (logs in $logs)"
for name in "${!failures_of[@]}"; do
  echo "  ${failures_of[$name]}x $name"
done | sort -rn
[ "$total_failures" -eq 0 ]
