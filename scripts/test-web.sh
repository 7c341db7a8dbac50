#!/usr/bin/env bash
# The web build and its tests: builds the web preset (emscripten; the page
# and the command line as WebAssembly) and runs the web layers one after the
# other, each to its end; prints how long each took and fails when any did.
# The native brenlow-cli they compare with is the default build's (built here
# when missing).
#   BRENLOW_JOBS=N   parallel jobs (default: the number of processors)
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${BRENLOW_JOBS:-$(nproc)}
native=$PWD/build/default/src/cli/brenlow-cli
web=$PWD/build/web/src/cli/brenlow-cli

start=$SECONDS
echo "== build: web"
cmake --preset web >/dev/null
cmake --build --preset web -j "$jobs"
times="build $((SECONDS - start)) s"

echo "== build: default (brenlow-cli to compare with)"
[ -f build/default/CMakeCache.txt ] || cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs" --target brenlow-cli

# The layers: NAME|COMMAND. Every one runs, every run: a layer whose tools
# are missing fails, it is never skipped.
layers=(
  # The WebAssembly core under node against the native one, byte for byte.
  "same_as_native|bash tests/cli/same_as_native.sh $native $web tests/check/fixtures --posix"
  "check_process|bash tests/cli/check_process.sh $web $PWD/README.md"
  "web_cli|bash tests/cli/web_cli.sh $web"
  # Web MIDI under the WinMM-shaped layer and the claims across tabs: under
  # node over a fake of the browser's API, then in Chromium and Firefox.
  "web_midi|bash tests/web/midi/run.sh $PWD/build/web"
  # The faces' conformance table, on the page in headless Chromium: every
  # row through the browser's real mouse and keys, over the page's own Web
  # MIDI layer on fake ports, then over the fake MIDI layer.
  "table|bash tests/web/run-table.sh $PWD/build/web"
  # The page in headless Chromium (and Firefox): what it says about MIDI, its
  # keyboard, files, an update over a stand-in for the browser's MIDI.
  "page|BRENLOW_PAGE_NEEDS_MIDI=1 BRENLOW_PAGE_DIR=$PWD/build/web/page bash tests/web/page/run.sh"
  # The SIMD128 kernel of the check against the portable one, under node.
  "kernels|ctest --test-dir build/web -L kernels --output-on-failure"
)
rc=0 failed=()
for layer in "${layers[@]}"; do
  name=${layer%%|*}
  echo "== tests: web $name"
  start=$SECONDS
  if ! bash -c "${layer#*|}"; then rc=1 failed+=("$name"); fi
  times+=", $name $((SECONDS - start)) s"
done
echo "web: $times"
((rc == 0)) || echo "web: FAILED: ${failed[*]}"
exit "$rc"
