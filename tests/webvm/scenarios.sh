#!/usr/bin/env bash
# The page in headless Chromium and Firefox ESR, inside the VM of
# scripts/alsa-vm.sh, over the virtual card (snd-virmidi) or, with --usb,
# over a USB MIDI unit (scripts/usb-unit.sh); the unit emulator plays the
# unit on the card's raw side. Per browser: a byte-exact update, the unit's
# failure code, and the unit leaving mid-transfer (pulled out over USB; over
# the virtual card, whose ports cannot go, its program ends): the page says
# the unit fell silent, and sends nothing more.
# Usage: scenarios.sh card|usb PAGE_DIR EMULATOR WORKDIR [BROWSER...]
set -u
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/e2e-lib.sh"
mode=$1 page=$2
e2e_begin "" "$3" "$4"
shift 4
browsers=("$@")
((${#browsers[@]})) || browsers=(chromium firefox)
usb=""

# The loopback interface, where the page is served from.
ip link set lo up || fail "no loopback interface"
# Chromium lists a card's ports only once udev has marked the card; udev
# refuses to act in a chroot unless told.
t0=$(now)
export SYSTEMD_IGNORE_CHROOT=1
/lib/systemd/systemd-udevd --daemon 2>udevd.err || fail "udevd did not start: $(cat udevd.err)"
udevadm trigger --subsystem-match=sound --action=add && udevadm settle || fail "udev did not settle"
echo "udev: cards marked in $(elapsed "$t0" "$(now)") s"

# Small files: the VM emulates its processor, and a round trip through a
# browser takes tens of milliseconds there.
make_hex 8 small.hex  # 390 bytes
make_hex 40 long.hex  # 1.8 KB: the pull lands mid-transfer

if [ "$mode" = usb ]; then
  usb=$here/../../scripts/usb-unit.sh
  port="Unit Loader MIDI 1" raw=""
  "$usb" plug unit0 "Unit Loader" >/dev/null || fail "the USB unit did not plug in"
else
  port="VirMIDI 0-0" raw=/dev/snd/midiC0D0
fi
done_text="Download Completed Successfully...Press Escape to quit"
# The unit leaves: over USB it is pulled out; the virtual card's ports
# cannot go, so there its program ends. Either way the page learns it only
# from the silence: measured here, Firefox 153 tells a page nothing when a USB
# MIDI device leaves (no statechange, the port stays "connected", a send does
# not throw), and Chromium is not run over USB (below).
leave='{"name": "left", "file": "long.hex", "emu": [], "pull": 0.05,
  "want": "The unit has not asked for data for a while; still waiting. Esc stops",
  "detail": "The unit answered on these ports and has since fallen silent. It may be busy, erasing its flash for example, and go on by itself. If it does not, it may have been switched off, unplugged or restarted, or its program may have ended. Esc stops the transfer."}'
cat >cases.json <<JSON
{"emulator": "$emu", "usb": "$usb", "unit": ["unit0", "Unit Loader"], "raw": "$raw",
 "work": "$PWD", "port": "$port",
 "cases": [
  {"name": "exact", "file": "$PWD/small.hex", "emu": ["--expect", "$PWD/small.hex"], "want": "$done_text",
   "exact": true, "emuExit": 0},
  {"name": "failed", "file": "$PWD/small.hex", "emu": ["--fail-after", "3"], "want": "Download FAILED!",
   "emuExit": 2},
  ${leave/long.hex/$PWD/long.hex}
 ]}
JSON

for b in "${browsers[@]}"; do
  if [ "$mode" = usb ] && [ "$b" = chromium ]; then
    # Measured here: Chromium 156 lists the unit's port and connects to it,
    # but nothing it sends reaches the unit (the USB card's output counts 0
    # bytes sent), while Firefox over the same port updates the unit.
    echo "SKIP chromium over USB: its sends never reach the USB MIDI card"
    continue
  fi
  t0=$(now)
  node "$here/drive.js" "$b" "$page" cases.json >"$b.out" 2>"$b.err"
  rc=$?
  cat "$b.out"
  [ "$rc" = 0 ] || { fail "$b: driver exit $rc"; tail -n 20 "$b.err"; }
  echo "$b: all cases in $(elapsed "$t0" "$(now)") s"
done

e2e_end "browser cases over the $mode"
