#!/usr/bin/env bash
# Checks that includes point one way only, as the README orders the folders:
#   runner/ -> app/ -> platform/, and inside app/:
#   root entry and window start-up -> desktop/ -> common/widgets/ (and the root's common.h, which
#   gathers them) -> models/ -> common/ (with kivs/, formatter/, gestures/) -> utils/ and the root's
#   leaf headers (window_env.h, shell_consts.h) -> generated_bridge -> platform/ -> core/include/.
# Every `#include "…"` of app/, platform/ and runner/ is resolved as the compiler resolves it (the
# including file's folder first, then the include folders) and must name a file of the same or a
# lower rank. The one exception is models/native_model.h (the window's handle on the core, used from
# every folder). Prints each upward include and exits 1 when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 - "$@" <<'PY'
import os, re, sys

INCLUDE_DIRS = ["app", "platform", "runner", "core/include"]
ALLOWED = {"app/models/native_model.h"}

def rank(path):
    p = path.replace(os.sep, "/")
    if p.startswith("core/include/"): return 0
    if p.startswith("platform/"): return 1
    if p.startswith("runner/"): return 10
    if not p.startswith("app/"): return None
    rest = p[len("app/"):]
    if rest.startswith("generated_bridge"): return 2
    if rest in ("window_env.h", "window_env.cpp", "shell_consts.h"): return 3
    if rest.startswith("utils/"): return 3
    if rest.startswith("common/widgets/"): return 6
    if rest.startswith("common/"): return 4
    if rest.startswith("models/"): return 5
    if rest in ("common.h",): return 6
    if rest.startswith("desktop/") or rest.startswith("mobile/") or rest.startswith("native/"): return 7
    return 8  # the root's entry routine, window start-up and sub-window builders

NAMES = {0: "core/include", 1: "platform/", 2: "generated_bridge", 3: "utils/", 4: "common/", 5: "models/",
         6: "common/widgets/", 7: "desktop/", 8: "app root", 10: "runner/"}

def resolve(including, name):
    for base in [os.path.dirname(including)] + INCLUDE_DIRS:
        cand = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(cand): return cand
    return None

bad = []
inc_re = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
for top in ("app", "platform", "runner"):
    for root, _, files in os.walk(top):
        for f in files:
            if not f.endswith((".h", ".cpp", ".hpp", ".cc")): continue
            src = os.path.join(root, f)
            r = rank(src)
            if r is None: continue
            with open(src, encoding="utf-8", errors="replace") as fh:
                for n, line in enumerate(fh, 1):
                    m = inc_re.match(line)
                    if not m: continue
                    target = resolve(src, m.group(1))
                    if target is None: continue  # generated at build time or a system header
                    target = target.replace(os.sep, "/")
                    if target in ALLOWED: continue
                    t = rank(target)
                    if t is not None and t > r:
                        bad.append(f"{src}:{n}: {NAMES[r]} includes {target} ({NAMES[t]})")
for b in bad: print(b)
print(f"check-arrows: {len(bad)} upward include(s)")
sys.exit(1 if bad else 0)
PY
