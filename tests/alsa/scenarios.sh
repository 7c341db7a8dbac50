#!/usr/bin/env bash
# brenlow-cli over the kernel's ALSA sequencer, run inside the VM of
# scripts/alsa-vm.sh (root, snd-seq-dummy and snd-virmidi loaded):
#   seq_*   the unit emulator on sequencer ports of its own;
#   raw_*   a unit on the raw side of the virtual card (/dev/snd/midiC0D0),
#           updated through the card's sequencer port, as a USB interface is;
#   ports   the card's ports as "brenlow-cli ports" lists them;
#   lists   the dialog's lists (printed by --dialog-lists) against that;
#   contract  the MIDI layer's contract suite (--midi-tests) over ALSA.
# Every transfer is checked byte for byte against the file.
# Usage: scenarios.sh CLI EMULATOR WORKDIR [--dialog-lists PROGRAM] [--midi-tests PROGRAM]
set -u
source "$(dirname "$0")/../support/e2e-lib.sh"
e2e_begin "$1" "$2" "$3"
shift 3
dialog_lists="" midi_tests=""
while (($#)); do
  case $1 in
    --dialog-lists) dialog_lists=$2; shift 2 ;;
    --midi-tests) midi_tests=$2; shift 2 ;;
    *) echo "scenarios.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
make_hex 128 big.hex  # 5.8 KB
make_hex 20 small.hex
card=/dev/snd/midiC0D0
card_port_prefix="Virtual Raw MIDI 0-0:VirMIDI 0-0 "

# When the unit goes away mid-transfer the command must end by itself long
# before its --timeout, with a named failure, and send nothing more. A peer
# that leaves the sequencer (its program killed, its card unplugged) is told
# at once: exit 6 (the link broke), before the stall watch (5 s) would say 3.
gone_timeout=60

# port DIR PREFIX: the full name "brenlow-cli ports" prints for the first
# DIR (out|in) port whose name starts with PREFIX; the client:port numbers
# at its end change from run to run, so they are always read, never written.
port() {
  "$cli" ports | awk -F'\t' -v dir="$1" -v p="$2" \
    '$1 == dir && index($3, p) == 1 { print $3; found = 1; exit } END { exit !found }'
}

# start_seq_unit NAME ARGS...: the emulator on its own sequencer ports; sets
# OUT_PORT and IN_PORT to the names the host must pick.
start_seq_unit() {
  local name=$1; shift
  start_emulator "$name" --api alsa --in-name "vm-$name-in" --out-name "vm-$name-out" "$@" || return 1
  OUT_PORT=$(port out "vm-$name-in:vm-$name-in ") && IN_PORT=$(port in "vm-$name-out:vm-$name-out ") ||
    { fail "$name: the emulator's ports are not listed"; "$cli" ports; kill "$EMU_PID"; return 1; }
}

# start_raw_unit NAME ARGS...: the emulator on the card's raw side; the host
# uses the card's sequencer port both ways.
start_raw_unit() {
  local name=$1; shift
  start_emulator "$name" --raw "$card" "$@" || return 1
  OUT_PORT=$(port out "$card_port_prefix") && IN_PORT=$(port in "$card_port_prefix") ||
    { fail "$name: the card's port is not listed"; "$cli" ports; kill "$EMU_PID"; return 1; }
}

# unit_gone NAME HOW WANT: HOW (a command) takes the unit away once the
# transfer runs; brenlow-cli must then end by itself within its timeout, with
# exit status WANT and its message. Sets GONE_PID to the running brenlow-cli
# for HOW to use.
unit_gone() {
  local name=$1 how=$2 want=$3
  "$cli" update --out "$OUT_PORT" --in "$IN_PORT" big.hex --timeout "$gone_timeout" \
    >"$name.cli.out" 2>"$name.cli.err" &
  GONE_PID=$!
  wait_for "$name.cli.out" '^Programming$' 30 || fail "$name: transfer did not start"
  local t0; t0=$(now)
  $how
  # The deadline is the command's own timeout plus room for a loaded machine;
  # past it the command hangs, and is stopped so the other cases still run.
  local deadline=$((SECONDS + gone_timeout + 30))
  while kill -0 "$GONE_PID" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.05; done
  if kill -0 "$GONE_PID" 2>/dev/null; then
    fail "$name: brenlow-cli still runs $((gone_timeout + 30)) s after the unit went away"
    kill -KILL "$GONE_PID"
  fi
  wait "$GONE_PID"; local rc=$?
  local secs; secs=$(elapsed "$t0" "$(now)")
  [ "$rc" = "$want" ] || { fail "$name: brenlow-cli exit $rc, want $want"; cat "$name.cli.err"; }
  grep -q 'timeout' "$name.cli.err" && fail "$name: brenlow-cli waited for its timeout"
  local said='the unit stopped answering'
  [ "$want" = 6 ] && said='the MIDI link broke'
  grep -q "$said" "$name.cli.err" || fail "$name: no '$said' on stderr"
  echo "case $name: cli $rc, $secs s after the unit went away; said: $(tail -n 1 "$name.cli.err")"
}

# --- the card's ports as the command lists them
"$cli" ports >ports.out 2>ports.err; rc=$?
[ "$rc" = 0 ] || fail "ports: exit $rc"
[ -s ports.err ] && fail "ports: wrote to stderr: $(head -n 3 ports.err)"
for dir in out in; do
  for n in 0 1 2 3; do
    grep -qE "^$dir	[0-9]+	Virtual Raw MIDI 0-$n:VirMIDI 0-$n [0-9]+:0\$" ports.out ||
      fail "ports: no $dir port of VirMIDI 0-$n"
  done
  grep -qE "^$dir	[0-9]+	Midi Through:Midi Through Port-0 [0-9]+:0\$" ports.out ||
    fail "ports: no $dir port of Midi Through"
done
echo "case ports: $(grep -c . ports.out) ports listed"

# --- the dialog's lists: each entry, chosen, opens the device of that number
# that "brenlow-cli ports" prints with the same full name
if [ -z "$dialog_lists" ]; then
  echo "SKIP lists: built without the dialog"
else
  start_seq_unit lists && {
    "$cli" ports | LC_ALL=C sort >lists.cli
    QT_QPA_PLATFORM=offscreen "$dialog_lists" >lists.dialog.out 2>lists.dialog.err; rc=$?
    kill -TERM "$EMU_PID"; wait "$EMU_PID"
    LC_ALL=C sort lists.dialog.out >lists.dialog
    [ "$rc" = 0 ] || { fail "lists: the dialog's lists exit $rc"; cat lists.dialog.err; }
    cmp -s lists.cli lists.dialog ||
      { fail "lists: the dialog's entries differ from brenlow-cli ports"; diff lists.cli lists.dialog; }
    for want in "out	[0-9]+	vm-lists-in:vm-lists-in [0-9]+:0" "in	[0-9]+	vm-lists-out:vm-lists-out [0-9]+:0" \
                "out	[0-9]+	${card_port_prefix}[0-9]+:0" "in	[0-9]+	${card_port_prefix}[0-9]+:0"; do
      grep -qE "^$want\$" lists.dialog || fail "lists: no entry '$want' in the dialog"
    done
    echo "case lists: $(grep -c . lists.dialog) entries, each as brenlow-cli ports names and numbers it"
  }
fi

# --- the MIDI layer's contract, over the sequencer
if [ -z "$midi_tests" ]; then
  echo "SKIP contract: no MIDI layer tests given"
else
  "$midi_tests" --gtest_filter='Alsa/*:AlsaWatch.*' >contract.out 2>&1; rc=$?
  [ "$rc" = 0 ] || { fail "contract: exit $rc over ALSA"; grep -E '^\[  FAILED|Failure|error' contract.out | head -n 20; }
  echo "case contract: $(grep -E '^\[  (PASSED|SKIPPED|FAILED) ' contract.out | tr -s ' \n' ' ')"
fi

# --- the emulator on sequencer ports
start_seq_unit seq_whole --expect big.hex --write seq_whole.received &&
  update seq_whole 0 0 "$ok" big.hex
cmp -s big.hex seq_whole.received || fail "seq_whole: received text differs from the file"

start_seq_unit seq_failed --fail-after 3 && update seq_failed 1 2 "Download FAILED!" small.hex

start_seq_unit seq_killed && {
  kill_unit() { kill -KILL "$EMU_PID"; wait "$EMU_PID" 2>/dev/null; }
  unit_gone seq_killed kill_unit 6
}

# brenlow-cli stopped (SIGSTOP, as Ctrl+Z) mid-transfer for longer than the
# unit's request delay (5 s), then continued: the sequencer kept the unit's
# request meanwhile, so the update goes on to its end and says it was
# stopped, instead of giving up on the unit. (The 7 s are the stop under
# test, not a wait for something.)
start_seq_unit seq_suspended --expect big.hex && {
  "$cli" update --out "$OUT_PORT" --in "$IN_PORT" big.hex --timeout 120 \
    >seq_suspended.cli.out 2>seq_suspended.cli.err &
  cli_pid=$!
  if wait_for seq_suspended.cli.out '^Programming$' 30; then
    kill -STOP "$cli_pid"; sleep 7; kill -CONT "$cli_pid"
  else
    fail "seq_suspended: transfer did not start"
  fi
  wait "$cli_pid"; rc=$?
  [ "$rc" = 0 ] || kill -TERM "$EMU_PID" 2>/dev/null
  wait "$EMU_PID"; emu_rc=$?
  [ "$rc" = 0 ] && [ "$emu_rc" = 0 ] ||
    fail "seq_suspended: brenlow-cli exit $rc, emulator $emu_rc: $(cat seq_suspended.cli.err)"
  grep -q 'this process was stopped and runs again' seq_suspended.cli.err ||
    fail "seq_suspended: the stop was not said: $(cat seq_suspended.cli.err)"
  echo "case seq_suspended: cli $rc, emulator $emu_rc"
}

# --- a unit on the raw side of the card
if ! "$emu" --help | grep -q -- '--raw'; then
  echo "SKIP raw_*: this brenlow-unit-emulator has no --raw mode yet"
else
  start_raw_unit raw_noise --noise --expect big.hex --write raw_noise.received &&
    update raw_noise 0 0 "$ok" big.hex
  cmp -s big.hex raw_noise.received || fail "raw_noise: received text differs from the file"

  # Killed: whoever opens the raw side next must receive nothing more than the
  # answer to a request already under way (one message).
  start_raw_unit raw_killed && {
    kill_and_listen() {
      kill -KILL "$EMU_PID"; wait "$EMU_PID" 2>/dev/null
      cat "$card" >raw_killed.after &
      LISTEN_PID=$!
    }
    # The card's port stays: only the stall watch can tell (exit 3).
    unit_gone raw_killed kill_and_listen 3
    kill "$LISTEN_PID"; wait "$LISTEN_PID" 2>/dev/null
    after=$(stat -c %s raw_killed.after)
    ((after <= 3)) || fail "raw_killed: $after bytes sent after the unit went away: $(od -An -tx1 raw_killed.after | head -n 2)"
    echo "case raw_killed: $after bytes after the unit went away"
  }

  # The card unplugged (its driver unbound, as when a USB interface is pulled).
  # The kernel finishes the unbind, and only then takes the card's sequencer
  # ports away, when the unit program has closed the raw device: so the unbind
  # runs in the background, and the unit gets a short timeout of its own.
  driver=/sys/bus/platform/drivers/snd_virmidi
  start_raw_unit raw_unplugged --timeout 15 && {
    unplug() { echo snd_virmidi.0 >"$driver/unbind" & UNBIND_PID=$!; }
    unit_gone raw_unplugged unplug 6
    wait "$EMU_PID"; echo "case raw_unplugged: emulator exit $?: $(head -n 1 raw_unplugged.emu.err)"
    wait "$UNBIND_PID" || fail "raw_unplugged: unbinding the card failed"
    "$cli" ports | grep -q 'Virtual Raw MIDI' && fail "raw_unplugged: the card's ports are still listed"
    echo snd_virmidi.0 >"$driver/bind" || fail "raw_unplugged: the card did not come back"
  }
fi

e2e_end "ALSA cases"
