#!/usr/bin/env bash
# The Windows build and its tests: installs what they need
# (scripts/setup-windows.sh), cross-builds the windows preset (mingw-w64,
# static .exe) and runs its tests under Wine, then brenlow-cli.exe over the
# kernel's ALSA sequencer in the VM of scripts/alsa-vm.sh; prints how long
# each took.
#   BRENLOW_JOBS=N   parallel jobs (default: the number of processors)
#   BRENLOW_TEST_WINDOWS_VM=0   leaves the VM out
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-windows.sh

jobs=${BRENLOW_JOBS:-$(nproc)}
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

start=$SECONDS
# Wine's prefix made and its server started here, outside the build and the
# tests: they then find it warm (GoogleTest's discovery runs each test
# program while building).
scripts/wine-run.sh cmd.exe /c ver </dev/null >/dev/null 2>&1 || true
prefix_s=$((SECONDS - start))

echo "== build: windows"
start=$SECONDS
cmake --preset windows "${launcher[@]}" >/dev/null
cmake --build --preset windows -j "$jobs"
build_s=$((SECONDS - start))

# The Linux brenlow-cli that windows.same_as_linux compares with, and the
# Linux unit emulator the VM's scenarios update.
echo "== build: default (brenlow-cli to compare with, the unit emulator)"
[ -f build/default/CMakeCache.txt ] || cmake --preset default "${launcher[@]}" >/dev/null
cmake --build --preset default -j "$jobs" --target brenlow-cli brenlow-unit-emulator

echo "== tests: windows (under Wine)"
start=$SECONDS
rc=0
# The VM scenarios (label alsa-vm) take minutes: run apart.
ctest --preset windows -j "$jobs" -LE alsa-vm --output-on-failure || rc=$?
test_s=$((SECONDS - start))

vm=""
if [ "${BRENLOW_TEST_WINDOWS_VM:-1}" != 0 ]; then
  echo "== tests: windows over the ALSA sequencer (VM)"
  start=$SECONDS
  ctest --preset windows -L alsa-vm --output-on-failure || rc=$?
  vm=", VM $((SECONDS - start)) s"
fi
echo "windows: Wine ready in ${prefix_s} s, build ${build_s} s, tests ${test_s} s${vm}"
# Nothing of Wine's is left running after the tests.
scripts/wine-run.sh --stop
exit "$rc"
