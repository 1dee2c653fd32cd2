#!/usr/bin/env bash
# Checks that the generated link orders (app/startup_order.txt, core/startup_order.txt, made by
# scripts/startup-order.sh) still name the functions of the libraries built from today's sources.
# A list goes stale silently as the code changes (the linker passes over names it no longer has and
# the start maps more pages); this says so. The lists come from an optimised gcc build and the test
# build differs in what it inlines and in how it numbers lambdas, so a fresh list matches about
# three in four names there: below the bound the list is taken as stale.
#   scripts/check-startup-order.sh [BUILD_DIR]   (default: build-test, or $CORVANE_BUILD_DIR)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-${CORVANE_BUILD_DIR:-build-test}}"
min_percent=60
# Complete- and base-object constructors and destructors are one function to this check.
normalise() { sed -E 's/(C|D)[0-2](E|Ev|ERK|EO|EP|EN|ES|EPK|EOS|Ei|Eb)/\1X\2/g' | sort -u; }
status=0
for pair in "app/startup_order.txt:libtaveron-app-all.so" "core/startup_order.txt:libcorvane.so"; do
  list=${pair%%:*} lib="$build/bin/${pair##*:}"
  [ -f "$lib" ] || { echo "check-startup-order: no $lib (build first)"; exit 2; }
  grep -q '^# .*made by scripts/startup-order.sh' "$list" || { echo "check-startup-order: $list is not marked as generated"; status=1; }
  listed=$(grep -v '^#' "$list" | grep -v '\.' | normalise)
  defined=$( (nm --defined-only "$lib" 2>/dev/null; nm -D --defined-only "$lib" 2>/dev/null) | awk '{print $3}' | normalise)
  total=$(printf '%s\n' "$listed" | grep -c . || true)
  found=$(comm -12 <(printf '%s\n' "$listed") <(printf '%s\n' "$defined") | grep -c . || true)
  percent=$((total > 0 ? found * 100 / total : 0))
  echo "check-startup-order: $list: $found of $total names defined in $(basename "$lib") ($percent%)"
  if [ "$percent" -lt "$min_percent" ]; then
    echo "check-startup-order: $list is stale: regenerate it with scripts/startup-order.sh"
    status=1
  fi
done
exit $status
