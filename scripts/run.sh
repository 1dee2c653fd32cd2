#!/usr/bin/env bash
# Sets up, builds and starts Taveron on the stand-in core. Arguments are passed to the program.
# Only the program is built here (Taveron, the core and the app library); scripts/test.sh builds
# the tests, the fuzz replays and the benchmarks in a folder of their own.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${CORVANE_BUILD_DIR:-build}"
echo "run: building Taveron in $BUILD_DIR/ (the first build installs packages and compiles for several minutes; later ones are quick)"
bash scripts/build.sh
exec "$BUILD_DIR/bin/Taveron" "$@"
