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
# transport (CONTRACT_EXE, built from tests/windows/winmm_contract_test.cpp).
#   vm_scenarios.sh CLI_EXE EMULATOR WORKDIR [ROUNDS] [CONTRACT_EXE]
set -u
source "$(dirname "$0")/../support/e2e-lib.sh"
exe=$(realpath "$1")
contract=${5:-}
if [ -n "$contract" ]; then
  [ -f "$contract" ] || { echo "vm_scenarios: no test program $contract"; exit 2; }
  contract=$(realpath "$contract")
fi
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
card=/dev/snd/midiC0D0
driver=/sys/bus/platform/drivers/snd_virmidi

# The card's port as Wine names it (ALSA's port name alone).
port_name="VirMIDI 0-0"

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
  BRENLOW_RAW_CARD='Z:\dev\snd\midiC0D0' BRENLOW_RAW_PORT=$port_name \
    "$wine_run" /tmp/winmm-contract.exe --gtest_brief=1 >contract.raw 2>&1; rc=$?
  grep -v '^ALSA lib ' contract.raw >contract.out
  if ! crashed contract "$rc" && [ "$rc" != 0 ]; then
    fail "contract: exit $rc"
    tail -n 40 contract.out
  fi
  echo "case contract: exit $rc in $(elapsed "$t0" "$(now)") s;" \
    "$(grep -E '^\[  (PASSED|SKIPPED|FAILED) ' contract.out | tr -s ' \n' ' ')"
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
    echo snd_virmidi.0 >"$driver/unbind" &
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
    echo snd_virmidi.0 >"$driver/bind" || fail "$name: the card did not come back"
    sleep 1
  }
done

e2e_end "Windows-over-ALSA cases"
