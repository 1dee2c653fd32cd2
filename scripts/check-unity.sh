#!/usr/bin/env bash
# The test build compiles app/ in batches of files; which files share a batch changes as files are
# added. This compiles all of app/ as one unit (syntax only, about half a minute), so that a
# file-local name used by two files shows up now rather than when the batches next shift.
# Needs a configured test build (scripts/test.sh, or $CORVANE_TEST_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD="${CORVANE_TEST_BUILD_DIR:-build-test}"
[ -f "$BUILD/build.ninja" ] || { echo "configure the test build first (scripts/test.sh)"; exit 2; }
ninja -C "$BUILD" cv_pch cv_app_objects_autogen > /dev/null
unit=$(mktemp --suffix=.cpp)
trap 'rm -f "$unit"' EXIT
find "$ROOT/app" -name '*.cpp' | sort | sed 's/.*/#include "&"/' > "$unit"
# The compile command of one of app/'s batches, pointed at the whole-app unit.
cmd=$(ninja -C "$BUILD" -t commands app/CMakeFiles/cv_app_objects.dir/Unity/unity_0_cxx.cxx.o | tail -1)
cmd=$(sed -E 's#^env [^ ]+ [^ ]*ccache ##; s# -MD -MT [^ ]+ -MF [^ ]+##; s# -o [^ ]+ -c [^ ]+$##' <<< "$cmd")
# Every clash, not the first few: the flag is the compiler's own.
case "$cmd" in
  *clang*) all_errors=-ferror-limit=0 ;;
  *) all_errors=-fmax-errors=0 ;;
esac
cd "$BUILD"
if eval "$cmd -fsyntax-only $all_errors $unit"; then
  echo "app/ compiles as one unit: no file-local name is used twice"
else
  echo "rename the file-local names above (or share one definition through a header)" >&2
  exit 1
fi
