#!/usr/bin/env bash
# brenlow-cli.exe under Wine over a real MIDI stack, inside the VM of
# scripts/alsa-vm.sh (run it with --cpu max,-smap): Wine's WinMM driver on
# the kernel's ALSA sequencer, a unit (the emulator) on the raw side of the
# virtual card. Each round: the card's ports listed, a byte-exact update with
# noise on the line, a failure code giving exit 1, and the card unplugged
# mid-transfer ending the update by itself (exit 3 under Wine, see below).
# A Wine process that ends by a signal (a crash) fails the case, whatever it
# printed before; the thread that crashed is named from its core dump, which
# tells Wine's own threads (e.g. "winealsa_midi_n", its ALSA driver's) from
# ours. Before the rounds, the MIDI layer's contract runs against the WinMM
# transport (CONTRACT_EXE, built from tests/windows/winmm_contract_test.cpp),
# and the dialog (BRENLOW_EXE, read by tests/win32/DialogProbe.cpp) updates
# the unit, driven by keyboard on a screen of the VM's own.
#   vm_scenarios.sh CLI_EXE EMULATOR WORKDIR [ROUNDS] [CONTRACT_EXE] [BRENLOW_EXE PROBE_EXE]
# With BRENLOW_VM_USB set to scripts/usb-unit.sh (the VM started with --usb),
# the card is a USB MIDI unit's instead (the gadget's raw port for the unit,
# snd-usb-audio's card for Wine), and unplugging it pulls the unit out; after
# the rounds, the unit back under another name, and two units at once.
set -u
source "$(dirname "$0")/../support/e2e-lib.sh"
exe=$(realpath "$1")
contract=${5:-}
if [ -n "$contract" ]; then
  [ -f "$contract" ] || { echo "vm_scenarios: no test program $contract"; exit 2; }
  contract=$(realpath "$contract")
fi
dialog=${6:+$(realpath "$6")} probe=${7:+$(realpath "$7")}
wine_run=$(cd "$(dirname "$0")/../../scripts" && pwd)/wine-run.sh
e2e_begin cli.sh "$2" "$3"
cli=$PWD/cli.sh
rounds=${4:-3}
# Wine crashes running a program from the 9p-shared root: a copy in the VM's memory.
cp "$exe" /tmp/brenlow-cli.exe
printf '#!/bin/sh\nexec %q /tmp/brenlow-cli.exe "$@"\n' "$wine_run" >cli.sh
chmod +x cli.sh
make_hex 128 big.hex
make_hex 20 small.hex
make_hex 8 dialog.hex
card=/dev/snd/midiC0D0
driver=/sys/bus/platform/drivers/snd_virmidi
# The card's port as Wine names it (ALSA's port name alone).
port_name="VirMIDI 0-0"
usb=${BRENLOW_VM_USB:-}
unplug_card() { echo snd_virmidi.0 >"$driver/unbind"; }
replug_card() { echo snd_virmidi.0 >"$driver/bind"; }
if [ -n "$usb" ]; then
  # Wine reads its devices once per process: each one started after the
  # plug sees the unit.
  card=$("$usb" plug unit0 "Unit Loader") || { echo "vm_scenarios: the USB unit was not plugged in"; exit 2; }
  port_name="Unit Loader MIDI 1"
  unplug_card() { "$usb" unplug unit0; }
  replug_card() { card=$("$usb" plug unit0 "Unit Loader"); }
fi

# Core dumps named by the crashing thread (the VM is ours to set up).
cores=/tmp/wine-cores
mkdir -p "$cores"
ulimit -c unlimited
echo "$cores/%p.%e" >/proc/sys/kernel/core_pattern 2>/dev/null || true

# crashed NAME RC: a status of 128 + signal is a crash of the Wine process
# (update() of e2e-lib.sh fails such a status too, as a wrong exit status).
crashed() {
  if (($2 > 128 && $2 < 160)); then
    local threads
    threads=$(ls "$cores" | sed 's/^[0-9]*\.//' | sort -u | tr '\n' ' ')
    rm -f "$cores"/*
    fail "$1: the Wine process ended by signal $(($2 - 128)) (a crash; thread: ${threads:-unknown}), after: $(tail -n 1 "$1.cli.out" 2>/dev/null)"
    return 0
  fi
  return 1
}

# The contract: the test program is the unit too, on the card's raw side
# (through Wine's Z: drive).
if [ -n "$contract" ]; then
  t0=$(now)
  cp "$contract" /tmp/winmm-contract.exe
  BRENLOW_RAW_CARD="Z:${card//\//\\}" BRENLOW_RAW_PORT=$port_name \
    "$wine_run" /tmp/winmm-contract.exe --gtest_brief=1 >contract.raw 2>&1; rc=$?
  grep -v '^ALSA lib ' contract.raw >contract.out
  if ! crashed contract "$rc" && [ "$rc" != 0 ]; then
    fail "contract: exit $rc"
    tail -n 40 contract.out
  fi
  echo "case contract: exit $rc in $(elapsed "$t0" "$(now)") s;" \
    "$(grep -E '^\[  (PASSED|SKIPPED|FAILED) ' contract.out | tr -s ' \n' ' ')"
fi

# The Windows dialog on a screen of the VM's own (Xvfb), driven by keyboard
# alone: the card's ports and a file chosen, Update pressed, the unit on the
# raw side receiving the file byte for byte.
if [ -n "$dialog" ]; then
  t0=$(now)
  cp "$dialog" /tmp/brenlow.exe
  cp "$probe" /tmp/dialog_probe.exe
  "$wine_run" cmd.exe /c exit >/dev/null 2>&1 </dev/null  # the prefix and its server
  exec 3>display
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >xvfb.log 2>&1 &
  xvfb=$!
  exec 3>&-
  for _ in $(seq 1 200); do [ -s display ] && break; sleep 0.05; done
  export DISPLAY=":$(head -1 display)"
  P() { "$wine_run" /tmp/dialog_probe.exe "$@" 2>/dev/null | tr -d '\r'; }
  keys() { xdotool key --delay 100 "$@"; sleep 0.5; }
  mkdir -p dialog
  cp dialog.hex dialog/
  name=dialog
  start_emulator $name --raw "$card" --expect dialog.hex --write $name.received --timeout 300 && {
    (cd dialog && exec "$wine_run" /tmp/brenlow.exe) >$name.app.out 2>&1 &
    app=$!
    win= updated=0
    for _ in $(seq 1 1200); do
      win=$(xdotool search --onlyvisible --name '^Tovrel Brenlow$' 2>/dev/null | head -1)
      [ -n "$win" ] && break
      sleep 0.1
    done
    opened=$(elapsed "$t0" "$(now)")
    if [ -z "$win" ]; then
      fail "$name: no dialog after 120 s"
    else
      for _ in $(seq 1 100); do [ -n "$(P status)" ] && break; sleep 0.2; done
      # Home, then the port's first letter (a list box selects the next entry
      # with that letter): the card's first port comes before its others.
      keys alt+o Home "${port_name:0:1}"
      keys alt+i Home "${port_name:0:1}"
      keys alt+f Home
      lists=$(P lists)
      if ! { echo "$lists" | grep -q "^1006:.* \*$port_name\( \|\$\)" &&
             echo "$lists" | grep -q "^1007:.* \*$port_name\( \|\$\)" &&
             echo "$lists" | grep -q "^1011: \*dialog.hex\$"; }; then
        fail "$name: the keys did not choose '$port_name' and dialog.hex: $lists"
      else
        keys shift+Tab space  # Update Firmware, before the file list
        t1=$(now)
        # The unit ends once it has the whole file; a probe every moment would
        # only take the VM's one processor from the dialog.
        wait_exit "$EMU_PID" 600 && emu_rc=$EXIT_RC || emu_rc=timeout
        took=$(elapsed "$t1" "$(now)")
        got=
        for _ in $(seq 1 10); do
          got=$(P status)
          [ "$got" = "Download Completed Successfully...Press Escape to quit" ] && break
          sleep 1
        done
        echo "case $name: dialog open in $opened s; update by keyboard $took s, emulator $emu_rc; status: $got"
        if [ "$got" = "Download Completed Successfully...Press Escape to quit" ]; then updated=1
        else fail "$name: status '$got'; lists: $(P lists)"; fi
        keys Escape
      fi
    fi
    wait_exit "$app" 30 || fail "$name: the dialog did not end"
    if [ "$updated" = 1 ]; then
      [ "$emu_rc" = 0 ] || fail "$name: emulator exit $emu_rc: $(tail -n 2 $name.emu.err)"
    else
      kill "$EMU_PID" 2>/dev/null
    fi
    cmp -s dialog.hex $name.received || fail "$name: received text differs from the file"
  }
  kill "$xvfb" 2>/dev/null
fi

for round in $(seq 1 "$rounds"); do
  echo "== round $round"
  t0=$(now)
  "$cli" ports >ports$round.out 2>ports$round.err.raw; rc=$?
  grep -v '^ALSA lib ' ports$round.err.raw >ports$round.err
  if ! crashed ports$round "$rc"; then
    [ "$rc" = 0 ] || fail "ports: exit $rc"
    for dir in out in; do
      grep -qE "^$dir	[0-9]+	$port_name\$" ports$round.out || fail "ports: no $dir port '$port_name'"
    done
  fi
  echo "case ports: exit $rc in $(elapsed "$t0" "$(now)") s; $(grep -c . ports$round.out) ports: $(cut -f3 ports$round.out | sort -u | tr '\n' ',')"

  # Byte for byte through the card, with noise on the line.
  OUT_PORT=$port_name IN_PORT=$port_name
  name=raw_noise$round
  start_emulator $name --raw "$card" --noise --expect big.hex --write $name.received && {
    update $name 0 0 "$ok" big.hex
    cmp -s big.hex $name.received || fail "$name: received text differs from the file"
  }

  name=raw_failed$round
  start_emulator $name --raw "$card" --fail-after 3 && update $name 1 2 "Download FAILED!" small.hex

  # Closing the ports puts nothing on the wire (winmm's midiOutReset would
  # send 32 controller messages): a unit that takes the start request and
  # never confirms hears nothing else from brenlow-cli.exe.
  name=raw_close$round
  start_emulator $name --raw "$card" --silent-after start --wait-start 120 --timeout 8 && {
    update $name 3 6 "The unit did not answer the start request. Run the update again" small.hex --stall 2
    grep -q '^summary: .* unexpected=0 ignored=0 ' $name.emu.out ||
      fail "$name: the unit heard more than the start request: $(grep '^summary' $name.emu.out)"
  }

  # The card unplugged mid-transfer (as a USB interface pulled out).
  name=raw_unplugged$round
  # Wine starts slowly in the VM (5 to 50 s): the unit waits for it.
  start_emulator $name --raw "$card" --timeout 120 && {
    "$cli" update --out "$OUT_PORT" --in "$IN_PORT" big.hex --timeout 60 >$name.cli.out 2>$name.cli.err &
    pid=$!
    wait_for $name.cli.out '^Programming$' 90 || fail "$name: transfer did not start"
    t0=$(now)
    unplug_card &
    unbind=$!
    if wait_exit "$pid" 120; then
      crashed $name "$EXIT_RC" || {
        # Wine's ALSA driver says nothing of a port that went away (no
        # MIM_CLOSE, sends still succeed): the stall watch ends the transfer,
        # exit 3. On Windows the failing sends give 6.
        [ "$EXIT_RC" = 3 ] || { fail "$name: exit $EXIT_RC, want 3 under Wine"; grep -v '^ALSA lib ' $name.cli.err | tail -n 3; }
      }
      echo "case $name: exit $EXIT_RC $(elapsed "$t0" "$(now)") s after the unplug; said: $(grep -v '^ALSA lib ' $name.cli.err | tail -n 1)"
    else
      fail "$name: still running 120 s after the unplug"
    fi
    # Its card gone, the unit would wait out its own timeout: it has done its part.
    kill "$EMU_PID" 2>/dev/null
    wait "$EMU_PID"
    wait "$unbind" || fail "$name: unbinding the card failed"
    replug_card || fail "$name: the card did not come back"
    sleep 1
  }
done

# Over USB only: the unit back under another name and card number (a new
# Wine process reads the devices anew: the old name finds nothing, the new
# one the unit), then two units on two controllers updated at once.
if [ -n "$usb" ]; then
  "$usb" unplug unit0
  other=$("$usb" plug unit1 "Other Device" dummy_udc.1)
  card=$("$usb" plug unit0 "Unit Boot")
  name=usb_renamed
  start_emulator $name --raw "$card" --expect small.hex --wait-start 120 --timeout 120 && {
    "$cli" update --out "Unit Loader" --in "Unit Loader" small.hex --timeout 60 \
      >$name.old.out 2>$name.old.err; rc=$?
    crashed $name "$rc" || {
      [ "$rc" = 5 ] || fail "$name: the old name gave exit $rc, want 5"
      grep -q "no MIDI output port matches 'Unit Loader'" $name.old.err ||
        fail "$name: $(grep -v '^ALSA lib ' $name.old.err | tail -n 1)"
    }
    OUT_PORT="Unit Boot" IN_PORT="Unit Boot"
    update $name 0 0 "$ok" small.hex  # --expect: exit 0 only when byte-exact
  }
  t0=$(now)
  start_emulator usb_two_a --raw "$card" --expect big.hex --write usb_two_a.received --timeout 120 &&
    emu_a=$EMU_PID &&
  start_emulator usb_two_b --raw "$other" --noise --expect big.hex --write usb_two_b.received --timeout 120 &&
    emu_b=$EMU_PID && {
    "$cli" update --out "Unit Boot" --in "Unit Boot" big.hex --timeout 240 >usb_two_a.cli.out 2>usb_two_a.cli.err &
    cli_a=$!
    "$cli" update --out "Other Device" --in "Other Device" big.hex --timeout 240 >usb_two_b.cli.out 2>usb_two_b.cli.err &
    cli_b=$!
    for side in a b; do
      pid_var=cli_$side emu_var=emu_$side
      wait "${!pid_var}"; rc=$?
      wait "${!emu_var}"; emu_rc=$?
      crashed usb_two_$side "$rc" ||
        { [ "$rc" = 0 ] && [ "$emu_rc" = 0 ]; } ||
        fail "usb_two_$side: cli $rc, emulator $emu_rc: $(tail -n 2 usb_two_$side.emu.err)"
      cmp -s big.hex usb_two_$side.received || fail "usb_two_$side: received text differs from the file"
    done
    echo "case usb_two: two units updated at once in $(elapsed "$t0" "$(now)") s"
  }
fi

e2e_end "Windows-over-ALSA cases"
