#!/usr/bin/env bash
# Builds from clean and shows where the time goes: wall and CPU time, CPU-seconds per thousand
# source lines, the build folder's size, the time per kind of step and the 20 slowest steps (from ninja's log).
#
#   scripts/build-stats.sh            clean build of what the README's test command builds
#   scripts/build-stats.sh --program  clean build of what the README's run command builds
#   scripts/build-stats.sh --ci       clean run of .ci/run (build and every test, the Windows stage
#                                     with a new build folder and wine prefix)
#   scripts/build-stats.sh --log DIR  only the slowest steps of an existing build folder
#
# The build goes to a scratch folder (build-stats/, or $CORVANE_STATS_DIR) which is removed first,
# so the figures never depend on what was built before. ccache is off unless --ccache is given.
# --jobs N limits the parallel jobs (default: all cores). Other arguments go to cmake.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

mode=tests
use_ccache=0
jobs=$(nproc)
log_dir=""
cmake_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --program) mode=program ;;
    --ci) mode=ci ;;
    --ccache) use_ccache=1 ;;
    --jobs) jobs="$2"; shift ;;
    --log) log_dir="$2"; shift ;;
    -h|--help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) cmake_args+=("$1") ;;
  esac
  shift
done

# Lines of C and C++ source in the tree (what "per thousand lines" refers to).
count_lines() {
  find app core platform runner tests bench tools \
    \( -name '*.cpp' -o -name '*.h' -o -name '*.c' -o -name '*.table' \) -type f -print0 |
    xargs -0 cat | wc -l
}

# The slowest steps and the time per kind of step, from <dir>/.ninja_log. A step's time there is
# its wall time, which grows when the machine is busy; the ranking is what matters.
ninja_report() {
  local log="$1/.ninja_log"
  [ -f "$log" ] || { echo "no $log"; return; }
  awk -v root="$1/" '
    /^#/ { next }
    {
      # Several outputs of one command share a line each; count the command once.
      key = $1 " " $2 " " $5
      if (key in seen) next
      seen[key] = 1
      ms = $2 - $1; out = $4
      kind = "other"
      if (out ~ /\.gch$/) kind = "precompiled headers"
      else if (out ~ /mocs_compilation|_autogen\//) kind = "moc and its output"
      else if (out ~ /\.o$/) kind = "compiling"
      else if (out ~ /\.a$/) kind = "archiving"
      else if (out ~ /\.so$|(^|\/)bin\/[^\/.]+$/) kind = "linking"
      sum[kind] += ms; cnt[kind]++; total += ms; n++
      printf "%d %s\n", ms, out > "/dev/stderr"
    }
    END {
      printf "steps: %d, summed step time %.0f s\n", n, total / 1000
      for (k in sum) printf "  %-22s %4d steps %8.1f s\n", k, cnt[k], sum[k] / 1000
    }' "$log" 2> >(sort -rn | head -20 | awk '
      BEGIN { print "the 20 slowest steps (s):" }
      { sub(/^CMakeFiles\//, "", $2); printf "  %7.2f  %s\n", $1 / 1000, $2 }' >&2)
  sleep 0.2
}

if [ -n "$log_dir" ]; then
  ninja_report "$log_dir" 2>&1
  exit 0
fi

bash scripts/setup.sh
STATS_DIR="${CORVANE_STATS_DIR:-$ROOT/build-stats}"
rm -rf "$STATS_DIR"
if [ "$use_ccache" = 0 ]; then export CCACHE_DISABLE=1; fi
lines=$(count_lines)

TIMEFORMAT='%R %U %S'
timefile=$(mktemp)
outfile=$(mktemp)
trap 'rm -f "$timefile" "$outfile"' EXIT
status=0
case "$mode" in
  tests|program)
    # The same configure line the README commands use.
    if [ "$mode" = program ]; then
      conf=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
    else
      conf=(-DCMAKE_BUILD_TYPE=Check)
      # As scripts/build.sh builds the tests: with clang where it is installed.
      if [ -z "${CORVANE_CXX:-}" ] && command -v clang++ >/dev/null; then
        conf+=(-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang)
      elif [ -n "${CORVANE_CXX:-}" ]; then
        conf+=(-DCMAKE_CXX_COMPILER="$CORVANE_CXX")
      fi
    fi
    cmake -S . -B "$STATS_DIR" -G Ninja -DCORVANE_WERROR=ON "${conf[@]}" ${cmake_args[@]+"${cmake_args[@]}"} >/dev/null
    { time cmake --build "$STATS_DIR" --parallel "$jobs" >"$outfile" 2>&1 || status=$?; } 2>"$timefile"
    what="clean $mode build"
    ;;
  ci)
    # The Windows stage too from clean: its own build folder and a new wine prefix.
    rm -rf "$STATS_DIR-win32" "$STATS_DIR-wine"
    { time env CORVANE_TEST_BUILD_DIR="$STATS_DIR" CORVANE_WIN32_BUILD_DIR="$STATS_DIR-win32" \
        CORVANE_WINE_PREFIX="$STATS_DIR-wine" CORVANE_JOBS="$jobs" bash .ci/run >"$outfile" 2>&1 || status=$?; } 2>"$timefile"
    what="clean .ci/run"
    ;;
esac
read -r wall user sys <"$timefile"
[ "$status" = 0 ] || { tail -40 "$outfile"; echo "build-stats: $what failed ($status)"; }

echo "== $what, $jobs jobs, ccache $([ "$use_ccache" = 1 ] && echo on || echo off), commit $(git rev-parse --short HEAD 2>/dev/null || echo '?')"
awk -v w="$wall" -v u="$user" -v s="$sys" -v l="$lines" 'BEGIN {
  cpu = u + s
  printf "wall %.0f s   CPU %.0f s (user %.0f s, sys %.0f s)\n", w, cpu, u, s
  printf "source lines %d   CPU-seconds per thousand lines %.1f\n", l, cpu / (l / 1000)
  # The finished program: three times the lines at the same cost per line, on two cores.
  printf "estimate for 3x the lines on 2 cores: %.0f CPU-min, at least %.0f min wall\n", cpu * 3 / 60, cpu * 3 / 2 / 60
}'
# What the build leaves on disk (the program's folder, or the tests' with everything they link).
echo "build folder $(du -sh "$STATS_DIR" | cut -f1)   program $(du -ch "$STATS_DIR"/bin/Taveron "$STATS_DIR"/bin/lib*.so 2>/dev/null | tail -1 | cut -f1) (Taveron and its libraries)"
if [ "$mode" = ci ]; then
  # Sum of the test programs times: what the tests need when they run one after another.
  grep -E '^ *[0-9]+/[0-9]+ Test +#' "$outfile" | awk '
    { for (i = NF; i > 0; i--) if ($i == "sec") { t += $(i - 1); break } ; n++ }
    END { printf "tests: %d, summed test time %.0f s (3x the tests on 2 cores: about %.0f min wall)\n", n, t, t * 3 / 2 / 60 }'
  grep -E 'tests passed|Total Test time' "$outfile" || true
  grep -E '^win32: (build|skipped)' "$outfile" || true
fi
ninja_report "$STATS_DIR" 2>&1
exit "$status"
