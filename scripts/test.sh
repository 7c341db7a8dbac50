#!/usr/bin/env bash
# Installs what is needed, builds from scratch and runs every test:
#  1. the AddressSanitizer + UndefinedBehaviorSanitizer build, all tests;
#  2. the ThreadSanitizer build, the tests of code that crosses threads;
#  3. the default build, all tests (its summary ends the output).
# End-to-end tests start their own private JACK server (dummy driver).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=${BRENLOW_JOBS:-$(nproc)}
for preset in asan tsan default; do
  echo "== build: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
for preset in asan tsan; do
  echo "== tests: $preset"
  ctest --preset "$preset" -j "$jobs"
done
echo "== tests: default"
ctest --preset default -j "$jobs"
