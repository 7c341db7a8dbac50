#!/bin/sh
# The page's MIDI layer and claims: under node over a fake of the browser
# (web_midi_test.js, on the probe module of the web build), then in
# Chromium and Firefox themselves (browsers.sh).
#   run.sh [BUILD_DIR]   (default build/web)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../../build/web}
probe=$build/tests/web/midi/brenlow_web_midi_probe.js
[ -f "$probe" ] || { echo "no probe module at $probe: build the web preset first" >&2; exit 2; }
node --no-experimental-fetch "$here/web_midi_test.js" "$probe"
"$here/browsers.sh" "$build"
