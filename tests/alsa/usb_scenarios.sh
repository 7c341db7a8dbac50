#!/usr/bin/env bash
# brenlow-cli over the kernel's USB MIDI stack, run inside the VM of
# scripts/alsa-vm.sh --usb: a unit plugged in through the USB MIDI gadget on
# the software USB controller (scripts/usb-unit.sh), seen by the computer
# through snd-usb-audio as every class-compliant USB MIDI device is; the unit
# emulator plays the unit on the gadget's raw port.
#   contract   the MIDI layer's contract suite (--midi-tests) over the USB card
#   usb_*      updates: byte-exact with noise, a failure code, the unit pulled
#              out mid-transfer, during its pause and after "done", brought
#              back under another name and card number, two units at once, and
#              update --wait with the unit plugged in while it waits, and
#              Ctrl+C while it waits
#   dialog     the Qt dialog (--dialog): its lists follow a plug, a pull
#              mid-transfer is said as a broken link, an outcome stays after one
# Usage: usb_scenarios.sh CLI EMULATOR WORKDIR [--midi-tests PROGRAM] [--dialog PROGRAM]
set -u
here=$(cd "$(dirname "$0")" && pwd)
usb=$here/../../scripts/usb-unit.sh
source "$here/../support/e2e-lib.sh"
e2e_begin "$1" "$2" "$3"
shift 3
midi_tests="" dialog=""
while (($#)); do
  case $1 in
    --midi-tests) midi_tests=$2; shift 2 ;;
    --dialog) dialog=$2; shift 2 ;;
    *) echo "usb_scenarios.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
make_hex 128 big.hex  # 5.8 KB
make_hex 20 small.hex
# Long enough (about 10 s) that a pull always lands mid-transfer: under
# software emulation the computer sees the disconnect up to a second or two
# after the pull when the link is busy.
make_hex 512 long.hex

# The computer's card number of the unit named PRODUCT ("" when absent).
host_card() { awk -v p="USB-Audio - $1" 'index($0, p) { print $1; exit }' /proc/asound/cards; }

# plugged NAME PRODUCT [UDC]: the unit NAME plugged in as PRODUCT; sets RAW,
# its raw device, and OUT_PORT/IN_PORT to the port's name (the computer
# names it "PRODUCT MIDI 1"), by name alone: its numbers change with each
# enumeration.
plugged() {
  RAW=$("$usb" plug "$@") || { fail "$1: not plugged in"; return 1; }
  OUT_PORT="$2 MIDI 1" IN_PORT="$2 MIDI 1"
}

# The kernel's clock (as its log stamps lines), in seconds.
uptime() { cut -d' ' -f1 /proc/uptime; }

# pulled NAME WHEN WANT OPTIONS...: an update of long.hex (with OPTIONS) from
# which the unit NAME is pulled out once a line of the command's stderr or
# stdout matches WHEN; the command must end by itself, with WANT and the
# link's words, long before its own --timeout. Prints the time from the pull
# to its exit, and from the computer's "USB disconnect" (the kernel's log)
# to its exit.
pulled() {
  local name=$1 when=$2 want=$3
  shift 3
  "$cli" update --out "$OUT_PORT" --in "$IN_PORT" long.hex --timeout 60 "$@" \
    >"$name.cli.out" 2>"$name.cli.err" &
  local pid=$!
  local deadline=$((SECONDS + 40))
  until grep -q -- "$when" "$name.cli.out" "$name.cli.err" 2>/dev/null; do
    ((SECONDS < deadline)) && kill -0 "$pid" 2>/dev/null || break
    sleep 0.02
  done
  grep -q -- "$when" "$name.cli.out" "$name.cli.err" || fail "$name: no '$when' before the pull"
  local t0; t0=$(uptime)
  "$usb" unplug "${name%%_*}"
  if wait_exit "$pid" 90; then
    local t1; t1=$(uptime)
    local secs seen
    seen=$(dmesg | awk -v t0="$t0" -F'[][]' '/USB disconnect/ && $2 + 0 >= t0 + 0 { s = $2 + 0 } END { print s }')
    secs="$(elapsed "$t0" "$t1") s after the pull"
    [ -z "$seen" ] || secs="$secs ($(elapsed "$seen" "$t1") s after the computer saw the disconnect)"
    [ "$EXIT_RC" = "$want" ] || { fail "$name: exit $EXIT_RC, want $want"; tail -n 3 "$name.cli.err"; }
    grep -q 'the MIDI link broke' "$name.cli.err" || fail "$name: no 'the MIDI link broke' on stderr"
    echo "case $name: exit $EXIT_RC $secs; said: $(tail -n 1 "$name.cli.err")"
  else
    fail "$name: still running 90 s after the pull"
  fi
  # The unit's side went with the gadget: its program has done its part.
  kill "$EMU_PID" 2>/dev/null
  wait "$EMU_PID" 2>/dev/null
}

# --- the unit's ports, as the command lists them
plugged unit0 "Unit Loader" && {
  "$cli" ports >ports.out 2>ports.err || fail "ports: exit $?"
  for dir in out in; do
    grep -qE "^$dir	[0-9]+	Unit Loader:Unit Loader MIDI 1 [0-9]+:0\$" ports.out ||
      { fail "ports: no $dir port of the USB unit"; cat ports.out; }
  done
  echo "case ports: the unit $RAW, card $(host_card "Unit Loader") on the computer's side"
}

# --- the MIDI layer's contract over the USB card: the test program is the
# unit too, on the gadget's raw port; it pulls the unit out for the cases of
# a device that leaves (and plugs it in again).
if [ -z "$midi_tests" ]; then
  echo "SKIP contract: no MIDI layer tests given"
else
  BRENLOW_USB_UNIT=$usb BRENLOW_USB_NAME=unit0 BRENLOW_USB_PRODUCT="Unit Loader" \
    "$midi_tests" --gtest_filter='Usb/*' >contract.out 2>&1; rc=$?
  [ "$rc" = 0 ] || { fail "contract: exit $rc over USB"; grep -E '^\[  FAILED|Failure|error' contract.out | head -n 20; }
  echo "case contract: $(grep -E '^\[  (PASSED|SKIPPED|FAILED) ' contract.out | tr -s ' \n' ' ')"
  # The suite leaves the unit plugged in, perhaps under new numbers.
  RAW=$("$usb" raw unit0) || fail "contract: the unit was not left plugged in"
fi

# --- updates through the card
start_emulator usb_noise --raw "$RAW" --noise --expect big.hex --write usb_noise.received &&
  update usb_noise 0 0 "$ok" big.hex
cmp -s big.hex usb_noise.received || fail "usb_noise: received text differs from the file"

start_emulator usb_failed --raw "$RAW" --fail-after 3 && update usb_failed 1 2 "Download FAILED!" small.hex

# Pulled out after "done": the update has its outcome, whatever comes after.
start_emulator usb_done --raw "$RAW" --expect small.hex && {
  "$cli" update --out "$OUT_PORT" --in "$IN_PORT" small.hex --timeout 60 >usb_done.cli.out 2>usb_done.cli.err &
  pid=$!
  wait "$EMU_PID" || fail "usb_done: emulator exit $?"
  "$usb" unplug unit0
  wait_exit "$pid" 60 || fail "usb_done: still running after the pull"
  [ "$EXIT_RC" = 0 ] || { fail "usb_done: exit $EXIT_RC, want 0"; cat usb_done.cli.err; }
  [ "$(tail -n 1 usb_done.cli.out)" = "$ok" ] || fail "usb_done: last line '$(tail -n 1 usb_done.cli.out)'"
  echo "case usb_done: exit $EXIT_RC, pulled out as the unit said done"
}

# Pulled out mid-transfer, then during the unit's pause (a loader writing its
# flash, silent for 20 s; --stall keeps the command waiting through it, and
# its word about the silence says the pause is on).
plugged unit0 "Unit Loader" && start_emulator unit0_mid --raw "$RAW" &&
  pulled unit0_mid '^Programming$' 6
plugged unit0 "Unit Loader" && start_emulator unit0_pause --raw "$RAW" --pause-after 300 --pause 20 &&
  pulled unit0_pause 'no answer from the unit for' 6 --stall 30

# --- re-enumerated under another name and card number between two updates:
# the first name no longer finds it (nothing sent anywhere); the new one does.
plugged unit0 "Unit Loader" && {
  before=$(host_card "Unit Loader")
  start_emulator usb_first --raw "$RAW" --expect small.hex && update usb_first 0 0 "$ok" small.hex
  "$usb" unplug unit0
  # Another unit takes the card number meanwhile.
  plugged unit1 "Other Device" dummy_udc.1
  plugged unit0 "Unit Boot" && {
    after=$(host_card "Unit Boot")
    [ "$before" != "$after" ] || fail "usb_renamed: the card number stayed $before"
    start_emulator usb_renamed --raw "$RAW" --expect small.hex --wait-start 60 && {
      "$cli" update --out "Unit Loader" --in "Unit Loader" small.hex --timeout 30 \
        >usb_renamed.old.out 2>usb_renamed.old.err; rc=$?
      [ "$rc" = 5 ] || fail "usb_renamed: the old name gave exit $rc, want 5: $(cat usb_renamed.old.err)"
      grep -q "no MIDI output port matches 'Unit Loader'" usb_renamed.old.err ||
        fail "usb_renamed: $(cat usb_renamed.old.err)"
      update usb_renamed 0 0 "$ok" small.hex
      grep -q '^summary: .* unexpected=0 ignored=0 ' usb_renamed.emu.out ||
        fail "usb_renamed: the unit heard more than its update: $(grep '^summary' usb_renamed.emu.out)"
      echo "case usb_renamed: card $before as 'Unit Loader', card $after as 'Unit Boot'"
    }
  }
  "$usb" unplug unit0
  "$usb" unplug unit1
}

# --- two units on two USB controllers, updated at the same time
plugged unit0 "Unit Loader A" dummy_udc.0 && raw_a=$RAW && plugged unit1 "Unit Loader B" dummy_udc.1 && {
  raw_b=$RAW
  start_emulator usb_two_a --raw "$raw_a" --expect big.hex --write usb_two_a.received && emu_a=$EMU_PID &&
  start_emulator usb_two_b --raw "$raw_b" --noise --expect big.hex --write usb_two_b.received && emu_b=$EMU_PID && {
    t0=$(now)
    "$cli" update --out "Unit Loader A" --in "Unit Loader A" big.hex --timeout 120 >usb_two_a.cli.out 2>usb_two_a.cli.err &
    cli_a=$!
    "$cli" update --out "Unit Loader B" --in "Unit Loader B" big.hex --timeout 120 >usb_two_b.cli.out 2>usb_two_b.cli.err &
    cli_b=$!
    for side in a b; do
      pid_var=cli_$side emu_var=emu_$side
      wait "${!pid_var}"; rc=$?
      wait "${!emu_var}"; emu_rc=$?
      [ "$rc" = 0 ] && [ "$emu_rc" = 0 ] ||
        { fail "usb_two_$side: cli $rc, emulator $emu_rc"; cat usb_two_$side.cli.err usb_two_$side.emu.err; }
      cmp -s big.hex usb_two_$side.received || fail "usb_two_$side: received text differs from the file"
    done
    echo "case usb_two: both units byte-exact in $(elapsed "$t0" "$(now)") s"
  }
  "$usb" unplug unit0
  "$usb" unplug unit1
}

# --- update --wait: started before the unit is there; the unit's program
# listens before the computer sees it, as a unit's firmware does.
"$cli" update --wait 120 --out "Unit Late" --in "Unit Late" big.hex --timeout 120 \
  >usb_wait.cli.out 2>usb_wait.cli.err &
pid=$!
wait_for usb_wait.cli.err 'waiting for a MIDI output port' 30 || fail "usb_wait: no word about waiting"
sleep 1
RAW=$("$usb" power unit0 "Unit Late") && start_emulator usb_wait --raw "$RAW" --expect big.hex --write usb_wait.received && {
  t0=$(now)
  "$usb" connect unit0
  if wait_exit "$pid" 120; then
    wait "$EMU_PID"; emu_rc=$?
    [ "$EXIT_RC" = 0 ] && [ "$emu_rc" = 0 ] ||
      { fail "usb_wait: cli $EXIT_RC, emulator $emu_rc"; cat usb_wait.cli.err usb_wait.emu.err; }
    cmp -s big.hex usb_wait.received || fail "usb_wait: received text differs from the file"
    n=$(grep -c 'waiting for a MIDI output port' usb_wait.cli.err)
    [ "$n" = 1 ] || fail "usb_wait: said $n times what it waits for"
    echo "case usb_wait: done $(elapsed "$t0" "$(now)") s after the plug; said: $(head -n 1 usb_wait.cli.err)"
  else
    fail "usb_wait: still running 120 s after the plug"
  fi
}

# --- the dialog: it opens before the unit is there (the unit is pulled out
# here: usb_wait left it plugged in)
"$usb" unplug unit0
if [ -z "$dialog" ]; then
  echo "SKIP dialog: built without the dialog"
else
  QT_QPA_PLATFORM=offscreen "$dialog" >dialog.out 2>&1; rc=$?
  [ "$rc" = 0 ] || { fail "dialog: exit $rc"; grep -E '^\[  FAILED|Failure|Expected|Which is' dialog.out | head -n 20; }
  echo "case dialog: $(grep -E '^\[ figures  \]' dialog.out | sed 's/^\[ figures  \] //' | tr '\n' ';')" \
    "$(grep -E '^\[  (PASSED|FAILED) ' dialog.out | tr -s ' \n' ' ')"
fi

# Ctrl+C while it waits: nothing was opened, 130. (brenlow-cli takes the
# signal itself, though a background job starts with SIGINT ignored.)
"$cli" update --wait 0 --out "Unit Never" --in "Unit Never" small.hex >usb_wait_int.cli.out 2>usb_wait_int.cli.err &
pid=$!
if wait_for usb_wait_int.cli.err 'waiting for a MIDI output port' 30; then
  kill -INT "$pid"
  wait_exit "$pid" 30 || fail "usb_wait_int: still running 30 s after Ctrl+C"
  [ "$EXIT_RC" = 130 ] || fail "usb_wait_int: exit $EXIT_RC, want 130"
  grep -q 'interrupted while waiting for the ports; nothing was sent' usb_wait_int.cli.err ||
    fail "usb_wait_int: $(cat usb_wait_int.cli.err)"
  echo "case usb_wait_int: exit $EXIT_RC; said: $(tail -n 1 usb_wait_int.cli.err)"
else
  fail "usb_wait_int: no word about waiting"; kill "$pid"
fi

e2e_end "USB cases"
