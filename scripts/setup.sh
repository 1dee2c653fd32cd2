#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Taveron need.
# Only missing packages are installed; when everything is present it prints nothing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache lld lld-16 pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-base-private-dev libgl-dev
  qt6-svg-dev qt6-multimedia-dev qt6-httpserver-dev qt6-websockets-dev
  qcoro-qt6-dev nlohmann-json3-dev libvterm-dev libqrencode-dev libzxcvbn-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libdbus-1-dev libsodium-dev libcurl4-openssl-dev libssl-dev
  xvfb xauth
  g++-mingw-w64-x86-64-posix
)
# wine runs the Windows stage of the tests; it is large, so only scripts/test.sh (and
# scripts/test-win32.sh) turn it on, unless CORVANE_WITH_WINE=0.
if [ "${CORVANE_WITH_WINE:-0}" = "1" ]; then
  PACKAGES+=(wine64)
fi

# The terminal's fonts: a monospace face with Latin metrics and the CJK monospace faces the
# terminal falls back to. noto-cjk is nearly all of the download (about 58 MB together, 98 MB
# installed); CORVANE_WITH_TERMINAL_FONTS=0 leaves them out where nothing is looked at (CI).
if [ "${CORVANE_WITH_TERMINAL_FONTS:-1}" = "1" ]; then
  PACKAGES+=(fonts-liberation2 fonts-noto-cjk)
fi

# clang compiles the tests (scripts/build.sh sets this for the Check build); with its sanitizer
# runtimes it also builds the libFuzzer programs (scripts/fuzz.sh sets that).
if [ "${CORVANE_WITH_CLANG:-0}" = "1" ]; then
  PACKAGES+=(clang)
fi
if [ "${CORVANE_WITH_FUZZ:-0}" = "1" ]; then
  PACKAGES+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
