#!/usr/bin/env bash
# Installs every Debian package that building, testing, benchmarking, fuzzing
# and the demo need. Runs as root (or through sudo) on a fresh Debian 12 machine;
# updates the package lists once, then installs only what is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools libgl-dev
  librtmidi-dev libjack-jackd2-dev jackd2 libasound2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  xvfb xauth x11-apps x11-utils xdotool imagemagick librsvg2-bin openbox
  binutils srecord
  procps file dpkg-dev fakeroot
  help2man lintian appstream desktop-file-utils
  python3
  # The ALSA sequencer tests' VM: Debian's own kernel (with the sound modules)
  # under qemu; its init is built static (libc6-dev), packed with cpio, and the
  # guest loads the sound modules with the host's modprobe.
  qemu-system-x86 linux-image-amd64 cpio kmod
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  echo "setup: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
# jackd2 asks whether to enable realtime scheduling; the answer does not matter here.
echo "jackd2 jackd/tweak_rt_limits boolean false" | $SUDO debconf-set-selections 2>/dev/null || true
echo "setup: installing ${missing[*]}"
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
