#!/usr/bin/env bash
# Installs what is needed, builds, and starts the Brenlow dialog.
#
# So that it can be tried without hardware, it also starts a private JACK
# server (dummy driver) and the bundled unit emulator on it, and opens the
# dialog in a demo folder holding an example firmware file. MIDI devices of the
# machine (ALSA) appear in the lists too.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# Said before minutes of installing and building, not after.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display to show the dialog on (DISPLAY is not set)." >&2
  echo "        Run it in a desktop session or over 'ssh -X'; without a display, brenlow-cli" >&2
  echo "        does the same work in a terminal (README.md, \"The programs\")." >&2
  exit 1
fi

bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target brenlow brenlow-cli brenlow-unit-emulator

# A desktop session has a runtime folder; a virtual one (xvfb-run) run as
# root may not, and the toolkit would warn about it on every start.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  XDG_RUNTIME_DIR=$(mktemp -d)
  export XDG_RUNTIME_DIR
  own_runtime=$XDG_RUNTIME_DIR
fi

bin=$root/build/default
demo=$root/build/demo
mkdir -p "$demo"
cp examples/demo-firmware.hex "$demo/"

# A server of this run's own: two demos at once, or a JACK server of the
# user's, never meet it, and the demo stops no server but the one it started.
server="brenlow-demo-$(id -u)-$$"
emu_pid=
emu_log=$(mktemp)
started=
cleanup() {
  if [ -n "$emu_pid" ]; then kill -TERM "$emu_pid" 2>/dev/null && wait "$emu_pid" 2>/dev/null || true; fi
  if [ -n "$started" ]; then "$root/scripts/jack-dummy.sh" stop "$server"; fi
  rm -f "$emu_log"
  if [ -n "${own_runtime:-}" ]; then rm -rf "$own_runtime"; fi
}
trap cleanup EXIT
scripts/jack-dummy.sh start "$server" 64
started=1
export JACK_DEFAULT_SERVER=$server JACK_NO_START_SERVER=1

# Client names of this run's own too: JACK clients of one name disturb each
# other even on two servers.
unit="demo$$"  # short: the lists show it whole
"$bin/tools/unit-emulator/brenlow-unit-emulator" --api jack \
  --in-name "$unit-in" --out-name "$unit-out" --repeat --wait-start 0 --timeout 30 >"$emu_log" 2>&1 &
emu_pid=$!

deadline=$((SECONDS + 20))
until grep -q '^ready:' "$emu_log"; do
  if ! kill -0 "$emu_pid" 2>/dev/null || ((SECONDS > deadline)); then
    echo "run.sh: the unit emulator did not start:" >&2
    cat "$emu_log" >&2
    exit 1
  fi
  sleep 0.1
done

echo "Choose output '$unit-in:$unit-in', input '$unit-out:$unit-out' and file 'demo-firmware.hex', then press Update Firmware."
cd "$demo"
"$bin/src/gui/brenlow"
