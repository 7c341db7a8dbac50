#!/usr/bin/env bash
# The faces' conformance table on the page, in headless Chromium (Debian's
# /usr/bin/chromium through puppeteer-core; no browser is downloaded).
#   tests/web/run-table.sh [BUILD_DIR [MIDI]]
#     BUILD_DIR  default build/web: the web preset, built
#     MIDI       the MIDI layers the rows run over, in turn: webmidi (the
#                page's own, over fake Web MIDI ports), fake (the fake MIDI
#                layer); default webmidi,fake
# Prints each row's name and outcome; fails unless every row passed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build/web}
midi=${2:-webmidi,fake}
table=$build/table
if [ ! -f "$table/table.html" ] || [ ! -f "$table/brenlow-web-table.wasm" ]; then
  echo "run-table: no table in $table (cmake --preset web && cmake --build --preset web)" >&2
  exit 2
fi
chromium=${CHROMIUM:-/usr/bin/chromium}
[ -x "$chromium" ] || { echo "run-table: no Chromium at $chromium" >&2; exit 2; }
bash "$here/npm-ready.sh"
exec node "$here/run-table.mjs" "$table" "$chromium" "$midi"
