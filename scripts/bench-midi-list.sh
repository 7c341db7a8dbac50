#!/usr/bin/env bash
# The system MIDI layer's start-up listing (a benchmark, not a test): from
# making the layer to its first lists, without a JACK server and with one
# (a private dummy server with a few ports of its own).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cmake --preset default >/dev/null
cmake --build --preset default --target brenlow_midi_list_bench >/dev/null
bench=$root/build/default/bench/midi/brenlow_midi_list_bench
echo "== without a JACK server"
JACK_DEFAULT_SERVER=brenlow-bench-absent-$$ JACK_NO_START_SERVER=1 "$bench" "$@"
echo "== with a JACK server"
scripts/jack-dummy.sh run "brenlow-list-$$" -- "$bench" "$@"
