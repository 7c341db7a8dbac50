#!/usr/bin/env bash
# with-jack.sh JACK_DUMMY_SCRIPT NAME PERIOD -- CMD...
# Runs CMD over a private JACK dummy server with the given period. The
# emulator's tests use 16 frames (0.33 ms at 48 kHz): a round trip through
# JACK then stays well under a DIN round trip (1.92 ms), so a paced transfer
# is told apart from an unpaced one by its rate alone.
set -euo pipefail
jack=$1 name=$2 period=$3
shift 3
[ "${1:-}" = "--" ] && shift
"$jack" start "$name" "$period"
trap '"$jack" stop "$name"' EXIT
JACK_DEFAULT_SERVER=$name JACK_NO_START_SERVER=1 "$@"
