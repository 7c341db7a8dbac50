#!/usr/bin/env bash
# Installs the Debian packages the Windows build and its tests need: the
# mingw-w64 cross compiler (the -posix thread model), Wine to run the tests,
# NSIS for the installer, and GoogleTest's source (built for the target in the
# build tree). Apart from scripts/setup.sh so that the Linux tests need not
# wait for them. Runs as root (or through sudo); installs only what is missing.
set -euo pipefail

packages=(
  cmake ninja-build
  g++-mingw-w64-x86-64-posix mingw-w64-tools
  wine wine64
  nsis
  fonts-wine xvfb xdotool imagemagick x11-apps
  googletest
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  echo "setup-windows: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
echo "setup-windows: installing ${missing[*]}"
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
