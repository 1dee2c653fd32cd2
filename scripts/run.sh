#!/usr/bin/env bash
# Sets up, builds and starts Taveron on the stand-in core. Arguments are passed to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
exec "${CORVANE_BUILD_DIR:-build}/bin/Taveron" "$@"
