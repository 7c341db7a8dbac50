#!/usr/bin/env bash
# Installs what is needed, builds from scratch and runs every test, in stages
# that answer early:
#   1. the default build and its tests: the quick ones, then those over JACK
#      and the simulation (each summary printed as soon as they end);
#   2. the AddressSanitizer + UndefinedBehaviorSanitizer build, all its tests;
#   3. the ThreadSanitizer build, the tests of code that crosses threads;
#   4. the web build (emscripten) and its layers (scripts/test-web.sh);
#   5. the package and the ALSA sequencer in a VM (default build);
#   6. the Windows build under Wine (scripts/test-windows.sh);
#      BRENLOW_TEST_WINDOWS=0 leaves it out.
# The packages of the later stages install in the background while the first
# ones build. Each stage prints its time; a stage that fails stops the run
# and prints the tail of its log (all logs: build/logs/).
# End-to-end tests start their own private JACK server (dummy driver).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${BRENLOW_JOBS:-$(nproc)}
logs=build/logs
mkdir -p "$logs"
t0=$(date +%s)

# stage NAME COMMAND...: runs COMMAND with its output in build/logs/NAME.log.
stage() {
  local name=$1 t=$(date +%s)
  shift
  echo "== $name (log: $logs/$name.log)"
  if ! "$@" >"$logs/$name.log" 2>&1; then
    echo "== $name FAILED after $(($(date +%s) - t)) s; the end of its log:"
    tail -n 80 "$logs/$name.log"
    exit 1
  fi
  echo "== $name: done in $(($(date +%s) - t)) s (run so far $(($(date +%s) - t0)) s)"
}

# tests NAME PRESET [CTEST ARGS...]: a ctest stage whose summary is printed.
tests() {
  local name=$1 preset=$2
  shift 2
  stage "$name" ctest --preset "$preset" -j "$jobs" "$@"
  grep -E "tests passed|Total Test time" "$logs/$name.log" | sed 's/^/   /'
}

build() {
  cmake --preset "$1" && cmake --build --preset "$1" -j "$jobs"
}

stage setup bash scripts/setup.sh build
# The later stages' packages, while the first stages build and test.
later=(packaging vm web)
[ "${BRENLOW_TEST_WINDOWS:-1}" = 0 ] || later+=(windows)
bash scripts/setup.sh "${later[@]}" >"$logs/setup-later.log" 2>&1 &
later_setup=$!

stage build-default build default
# The quick tests first, for an answer within minutes; then those that run
# over a JACK server (one at a time) and the simulation's minute. The VM's and
# the package's tests run in stage 5, once their packages are in.
tests tests-default default -LE "alsa-vm|packaging|jack|sim"
tests tests-default-jack-and-sim default -L "jack|sim" -LE "alsa-vm|packaging"

stage build-asan build asan
tests tests-asan asan -LE "alsa-vm"

stage build-tsan build tsan
tests tests-tsan tsan

echo "== setup-later (log: $logs/setup-later.log)"
if ! wait "$later_setup"; then
  echo "== setup-later FAILED; the end of its log:"
  tail -n 80 "$logs/setup-later.log"
  exit 1
fi
stage web bash scripts/test-web.sh
grep -E "comparisons|^web: " "$logs/web.log" | sed 's/^/   /' || true

# The web stage built the page the browsers in the VM open: here they may not
# skip for want of it.
BRENLOW_WEB_REQUIRED=1 tests tests-package-and-vm default -L "alsa-vm|packaging"

if [ "${BRENLOW_TEST_WINDOWS:-1}" != 0 ]; then
  stage windows bash scripts/test-windows.sh
  grep -E "tests passed|Total Test time|^windows: " "$logs/windows.log" | sed 's/^/   /' || true
fi

echo "== all stages passed in $(($(date +%s) - t0)) s"
