#!/usr/bin/env bash
# Takes the dialog's picture at start: brenlow under Xvfb with a window
# manager, a few MIDI ports from a private JACK dummy server, and a few
# "*.hex" files in its working directory.
#
#   scripts/screenshot.sh [OUT.png]        default: docs/dialog.png
#   BUILD=DIR scripts/screenshot.sh        build folder (default build/default)
#   QT_SCALE_FACTOR=2 scripts/screenshot.sh /tmp/dialog-2x.png   HiDPI picture
#   SCREEN=1024x600 QT_FONT_DPI=144 scripts/screenshot.sh docs/dialog-large-font.png
#                                          a large font on a small screen
#
# Needs xvfb, openbox, x11-utils, xdotool, imagemagick and jackd2 (scripts/setup.sh).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/docs/dialog.png}")
build=${BUILD:-$root/build/default}
exe=$(realpath -m "$build/src/gui/brenlow")
[ -x "$exe" ] || { echo "screenshot: $exe is not built" >&2; exit 1; }

# Run again inside a private X server.
if [ -z "${BRENLOW_SHOT_DISPLAY:-}" ]; then
  exec env BRENLOW_SHOT_DISPLAY=1 xvfb-run -a -s "-screen 0 ${SCREEN:-2560x1440}x24 -dpi 96" "$0" "$@"
fi

# Polls `cmd` until it succeeds; fails after `seconds`.
wait_for() {
  local seconds=$1 what=$2; shift 2
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    if ((SECONDS > deadline)); then echo "screenshot: no $what within ${seconds}s" >&2; return 1; fi
    sleep 0.1
  done
}

jack=brenlow-shot-$$
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  "$root/scripts/jack-dummy.sh" stop "$jack"
  rm -rf "$work"
}
trap cleanup EXIT

"$root/scripts/jack-dummy.sh" start "$jack"
export JACK_DEFAULT_SERVER=$jack JACK_NO_START_SERVER=1

# Ports a dialog could send to (their inputs) and listen on (their outputs).
jack_midi_dump "Synth Module" >/dev/null 2>&1 & pids+=($!)
jack_midi_dump "Unit Loader" >/dev/null 2>&1 & pids+=($!)
jack_midiseq "Drum Machine" 24000 0 36 6000 >/dev/null 2>&1 & pids+=($!)
jack_midiseq "Unit Loader Out" 24000 0 60 6000 >/dev/null 2>&1 & pids+=($!)
ports_up() {
  local ports; ports=$(jack_lsp)
  for p in "Synth Module:input" "Unit Loader:input" "Drum Machine:out" "Unit Loader Out:out"; do
    grep -qxF "$p" <<<"$ports" || return 1
  done
}
wait_for 20 "JACK ports" ports_up

# The working directory: programming files, and a file that is not one.
hex=$':10000000000102030405060708090A0B0C0D0E0F78\r\n:00000001FF\r\n'
for f in firmware-2.1.hex bootloader.hex UNIT-A7.HEX; do printf '%s' "$hex" >"$work/$f"; done
echo "not offered" >"$work/notes.txt"

openbox >/dev/null 2>&1 & pids+=($!)
wait_for 20 "window manager" xprop -root _NET_SUPPORTING_WM_CHECK

(cd "$work" && exec "$exe") >/dev/null 2>&1 &
app=$!
pids+=("$app")
window_id() { xwininfo -root -tree | awk '/"Tovrel Brenlow"/ && !found { print $1; found = 1 }'; }
has_window() { [ -n "$(window_id)" ]; }
wait_for 20 "dialog window" has_window
id=$(window_id)

# Taken once the picture stops changing (the window is mapped and painted).
# The window can be listed before it can be read ("Resource temporarily
# unavailable" on a busy machine): a failed reading is tried again.
shot=$work/shot.png
prev=$work/prev.png
deadline=$((SECONDS + 20))
while :; do
  if import -window "$id" -frame "$shot" 2>/dev/null; then
    if [ -f "$prev" ] && [ "$(compare -metric AE "$shot" "$prev" null: 2>&1 || true)" = "0" ]; then break; fi
    mv "$shot" "$prev"
  fi
  if ((SECONDS > deadline)); then echo "screenshot: the window never settled" >&2; exit 1; fi
  sleep 0.2
done
mkdir -p "$(dirname "$out")"
convert "$shot" -strip "$out"
echo "screenshot: wrote $out ($(identify -format '%wx%h' "$out"))"

# Leave as a user would: Esc ends the dialog, and with it the process.
xdotool key Escape
gone() { ! kill -0 "$app"; }
wait_for 10 "end of brenlow after Esc" gone
wait "$app" || { echo "screenshot: brenlow exited with status $?" >&2; exit 1; }
