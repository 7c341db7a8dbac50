#!/usr/bin/env bash
# Installs the Debian packages that building, testing, benchmarking, fuzzing,
# packaging and the demo need. Runs as root (or through sudo) on a fresh Debian
# 12 machine; updates the package lists when they are missing or old, then
# installs only what is missing.
#
#   scripts/setup.sh              every group
#   scripts/setup.sh GROUP...     only these groups (the test run installs each
#                                 group right before the stage that needs it,
#                                 so the first tests do not wait for the rest)
set -euo pipefail

declare -A groups
# Building the programs and running the default tests (JACK, the dialog on
# Xvfb or offscreen, the CLI against objcopy and srec_cat, manual pages).
groups[build]="build-essential cmake ninja-build pkg-config git ccache
  qt6-base-dev qt6-base-dev-tools libgl-dev
  librtmidi-dev libjack-jackd2-dev jackd2 libasound2-dev
  libgtest-dev libgmock-dev
  xvfb xauth x11-apps x11-utils xdotool imagemagick librsvg2-bin openbox
  binutils srecord procps file help2man python3"
# The .deb and its checks.
groups[packaging]="dpkg-dev fakeroot lintian appstream desktop-file-utils"
# The ALSA sequencer tests' VM: Debian's own kernel (with the sound modules)
# under qemu; its init is built static (libc6-dev), packed with cpio, and the
# guest loads the sound modules with the host's modprobe.
# The browsers' cases there serve the page on the VM's loopback (iproute2)
# and need udev to mark the virtual card before Chromium lists its ports.
groups[vm]="qemu-system-x86 linux-image-amd64 cpio kmod iproute2 udev"
groups[bench]="libbenchmark-dev"
groups[fuzz]="clang libclang-rt-14-dev"
# Windows: the mingw-w64 cross compiler (-posix threads), GoogleTest's
# sources to build for it, Wine to run the result (with the fonts a Windows
# system has, on a virtual display the dialog's tests drive), NSIS for the
# installer.
groups[windows]="cmake ninja-build g++-mingw-w64-x86-64-posix mingw-w64-tools googletest
  wine wine64 fonts-wine xvfb xdotool imagemagick x11-apps nsis"
# The page: emscripten (with Debian's node, which it depends on), the
# browsers its tests drive headless, npm for their driver (puppeteer-core),
# GoogleTest's sources (the check's kernel tests are built for node too).
# A machine whose node comes from elsewhere has its npm already, and
# Debian's npm would conflict with that node.
groups[web]="emscripten chromium firefox-esr googletest"
command -v npm >/dev/null || groups[web]+=" nodejs npm"
all=(build packaging vm bench fuzz windows web)

wanted=("$@")
((${#wanted[@]})) || wanted=("${all[@]}")
packages=()
for g in "${wanted[@]}"; do
  [[ -v "groups[$g]" ]] || { echo "setup: unknown group '$g' (groups: ${all[*]})" >&2; exit 2; }
  read -r -a list <<<"$(echo ${groups[$g]})"
  packages+=("${list[@]}")
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  echo "setup: all packages present (${wanted[*]})"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
# jackd2 asks whether to enable realtime scheduling; the answer does not matter here.
echo "jackd2 jackd/tweak_rt_limits boolean false" | $SUDO debconf-set-selections 2>/dev/null || true
echo "setup: installing ${missing[*]}"
# One update per run of the tests, not one per group: lists younger than a
# few hours are used as they are.
if [ -z "$(find /var/lib/apt/lists -maxdepth 1 -name '*_Packages*' -mmin -360 2>/dev/null | head -1)" ]; then
  $SUDO apt-get update -qq
fi
# The VM boots the kernel without an initramfs. On a machine that has booted
# no kernel of its own (a container, a build root) building one only costs
# minutes, so it is skipped there (INITRD=No reaches the kernel's postinst
# hooks; update_initramfs=no stops the trigger of initramfs-tools). A machine
# with a kernel in /boot keeps its own settings: its next boot needs them.
initrd=()
if [[ " ${missing[*]} " == *" linux-image-amd64 "* ]] && ! ls /boot/vmlinuz-* >/dev/null 2>&1; then
  $SUDO mkdir -p /etc/initramfs-tools
  echo "update_initramfs=no" | $SUDO tee -a /etc/initramfs-tools/update-initramfs.conf >/dev/null
  initrd=(INITRD=No)
fi
$SUDO env "${initrd[@]}" DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends \
  -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold "${missing[@]}"
