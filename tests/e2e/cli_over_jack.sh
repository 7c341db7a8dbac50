#!/usr/bin/env bash
# brenlow-cli update against the unit emulator over JACK: every transfer must
# arrive byte for byte, and each ending must give its exit status and text.
# Waits are on conditions with deadlines, never fixed sleeps.
set -u
source "$(dirname "$0")/../support/e2e-lib.sh"
e2e_begin "$1" "$2" "$3"

# start_jack_unit NAME ARGS...: the emulator on JACK ports of its own; sets
# EMU_PID, OUT_PORT, IN_PORT.
start_jack_unit() {
  local name=$1; shift
  # Port (and so JACK client) names unique per run: JACK clients of the same
  # name on different servers disturb each other.
  local port="$name-$$"
  start_emulator "$name" --api jack --in-name "$port-in" --out-name "$port-out" "$@" || return 1
  OUT_PORT="$port-in:$port-in"
  IN_PORT="$port-out:$port-out"
}

run_case() {  # run_case NAME WANT_CLI WANT_EMU LAST_LINE FILE EMULATOR_ARGS...
  local name=$1 want_cli=$2 want_emu=$3 last=$4 file=$5; shift 5
  start_jack_unit "$name" "$@" || return
  update "$name" "$want_cli" "$want_emu" "$last" "$file"
}

make_hex 100 big.hex     # 4.6 KB
make_hex 30 medium.hex   # 1.4 KB: a transfer of some seconds
make_hex 20 small.hex

run_case whole 0 0 "$ok" big.hex --expect big.hex --write whole.received
cmp -s big.hex whole.received || fail "whole: received text differs from the file"
run_case failed 1 2 "Download FAILED!" small.hex --fail-after 3
run_case noise 0 0 "$ok" small.hex --noise --expect small.hex
# Asked past the end of the file: nothing is sent, the CLI says so and exits 7
# at once. With a file that lacks its final line end the unit waits for that
# character (its exit 3 after --timeout).
past_end="The unit asked for more than the file holds; nothing more was sent"
run_case past_end 7 0 "$past_end" small.hex --extra-requests 3 --expect small.hex
grep -q 'extra_answers=0' past_end.emu.out || fail "past_end: the host answered requests past the end"
head -c -2 small.hex >no-line-end.hex
run_case no_line_end 7 3 "$past_end" no-line-end.hex --timeout 2
grep -q 'more characters than the file holds' no_line_end.cli.err || fail "no_line_end: no message on stderr"

# Ports named by a part of their names (JACK names carry no numbers to drop),
# with the exchange traced: one line per message, every character in it.
start_jack_unit parts --expect small.hex && {
  part=${OUT_PORT%%:*}; part=${part#parts-}
  "$cli" update --out "$part" --in "${IN_PORT%%:*}" --trace parts.trace small.hex --timeout 120 \
    >parts.cli.out 2>parts.cli.err
  rc=$?
  wait "$EMU_PID"; emu_rc=$?
  [ "$rc" = 0 ] && [ "$emu_rc" = 0 ] || fail "parts: brenlow-cli exit $rc, emulator $emu_rc: $(cat parts.cli.err)"
  outs=$(grep -cE '^ *[0-9]+\.[0-9]{6} out B0 08 [0-9A-F]{2}$' parts.trace)
  [ "$outs" = $(($(wc -c < small.hex) + 2)) ] || fail "parts: $outs messages out in the trace, want the characters and 2"
  grep -qE '^ *[0-9]+\.[0-9]{6} in  B0 0B 5A$' parts.trace || fail "parts: no confirmation in the trace"
  echo "case parts: cli $rc, $(wc -l < parts.trace) trace lines"
}

# Two updates of one unit: the second refuses at once (exit 5) with nothing
# sent, and the first goes on to the end byte for byte (the strict unit fails
# on any message it did not ask for). The first has a runtime folder of its
# own, the second none (as a cron job, sudo or an ssh shell beside the
# desktop): the claim is the machine's, whatever the environment.
mkdir -m 700 twice.runtime
start_jack_unit twice --expect medium.hex --write twice.received && {
  XDG_RUNTIME_DIR=$PWD/twice.runtime \
    "$cli" update --out "$OUT_PORT" --in "$IN_PORT" medium.hex --timeout 120 >twice.cli.out 2>twice.cli.err &
  cli_pid=$!
  rc2=none secs=none
  if wait_for twice.cli.out '^Programming$' 30; then
    t0=$(now)
    env -u XDG_RUNTIME_DIR \
      "$cli" update --out "$OUT_PORT" --in "$IN_PORT" medium.hex --timeout 120 >twice2.cli.out 2>twice2.cli.err
    rc2=$?
    secs=$(elapsed "$t0" "$(now)")
    [ "$rc2" = 5 ] || fail "twice: the second brenlow-cli exit $rc2, want 5"
    grep -q 'brenlow-cli: another Brenlow is updating this unit' twice2.cli.err ||
      fail "twice: no message: $(cat twice2.cli.err)"
  else
    fail "twice: transfer did not start"
  fi
  wait "$cli_pid"; rc=$?
  wait "$EMU_PID"; emu_rc=$?
  [ "$rc" = 0 ] && [ "$emu_rc" = 0 ] || fail "twice: first brenlow-cli exit $rc, emulator $emu_rc"
  cmp -s medium.hex twice.received || fail "twice: received text differs from the file"
  echo "case twice: second cli $rc2 in $secs s; first cli $rc, emulator $emu_rc"
}

# Another program already sends to the unit's input: said as a warning, and
# the update goes on (that program may well stay silent).
start_jack_unit bystander && {
  bystander_pid=$EMU_PID bystander_out=$IN_PORT
  start_jack_unit shared --expect small.hex && {
    jack_connect "$bystander_out" "$OUT_PORT" || fail "shared: jack_connect failed"
    update shared 0 0 "$ok" small.hex
    grep -qF "brenlow-cli: warning: Another program also sends to this unit ($bystander_out)" shared.cli.err ||
      fail "shared: no warning: $(cat shared.cli.err)"
  }
  kill -TERM "$bystander_pid" 2>/dev/null; wait "$bystander_pid" 2>/dev/null
}

# A reader that leaves early (`| head -3`): the transfer still ends as the
# unit asks, with the ports closed, and the lost output is a write error
# (exit 8: the update completed, its output was lost), never death by
# SIGPIPE (141); the server answers at once after.
start_jack_unit piped --expect small.hex && {
  "$cli" update --out "$OUT_PORT" --in "$IN_PORT" small.hex --timeout 120 2>piped.cli.err | head -3 >piped.head
  rc=${PIPESTATUS[0]}
  wait "$EMU_PID"; emu_rc=$?
  [ "$rc" = 8 ] || fail "piped: brenlow-cli exit $rc, want 8 (output lost)"
  grep -q 'standard output could not be written' piped.cli.err || fail "piped: no write error: $(cat piped.cli.err)"
  [ "$(wc -l <piped.head)" = 3 ] || fail "piped: head saw $(wc -l <piped.head) lines"
  [ "$emu_rc" = 0 ] || fail "piped: emulator exit $emu_rc, want 0 (the transfer ends as asked)"
  t0=$(now)
  # The unit has left: the server answers with no ports (exit 5), or with
  # what other clients hold (0); a server that does not answer gives neither.
  "$cli" ports >piped_ports.out 2>&1 &
  if wait_exit $! 5 && { [ "$EXIT_RC" = 0 ] || grep -qx 'brenlow-cli: no MIDI ports' piped_ports.out; }; then
    echo "case piped: cli $rc, emulator $emu_rc; ports answered in $(elapsed "$t0" "$(now)") s"
  else
    fail "piped: brenlow-cli ports did not answer within 5 s: $(cat piped_ports.out)"
  fi
}

# brenlow-cli is stopped (SIGSTOP, as Ctrl+Z) mid-transfer for longer than
# the unit's request delay (5 s), then continued: it says it was stopped and
# never blames the unit. A request that waited in the MIDI system meanwhile
# takes the update on to its end; one JACK dropped (it keeps no messages for
# a program that does not run) ends it with exit 3 and the stop named. (The
# 7 s are the stop under test, not a wait for something.)
start_jack_unit suspended --expect big.hex && {
  "$cli" update --out "$OUT_PORT" --in "$IN_PORT" big.hex --timeout 120 >suspended.cli.out 2>suspended.cli.err &
  cli_pid=$!
  if wait_for suspended.cli.out '^Programming$' 30; then
    kill -STOP "$cli_pid"; sleep 7; kill -CONT "$cli_pid"
  else
    fail "suspended: transfer did not start"
  fi
  wait "$cli_pid"; rc=$?
  # A unit still waiting for a character that was never asked for again.
  [ "$rc" = 0 ] || kill -TERM "$EMU_PID" 2>/dev/null
  wait "$EMU_PID"; emu_rc=$?
  if [ "$rc" = 0 ]; then
    [ "$emu_rc" = 0 ] || fail "suspended: emulator exit $emu_rc after a complete update"
  else
    [ "$rc" = 3 ] && grep -q 'since this process was stopped; what the unit sent' suspended.cli.err ||
      fail "suspended: brenlow-cli exit $rc, emulator $emu_rc: $(cat suspended.cli.err)"
  fi
  grep -q 'this process was stopped and runs again' suspended.cli.err ||
    fail "suspended: the stop was not said: $(cat suspended.cli.err)"
  grep -q 'the unit stopped answering' suspended.cli.err && fail "suspended: the unit was blamed for our stop"
  echo "case suspended: cli $rc, emulator $emu_rc"
}

# A closed standard output (`>&-`): the update runs to its end, its status
# lines are lost output (exit 8), and none of them lands in a file JACK
# opened on the free descriptor (its metadata database).
start_jack_unit closed --expect small.hex && {
  "$cli" update --out "$OUT_PORT" --in "$IN_PORT" small.hex --timeout 120 >&- 2>closed.cli.err
  rc=$?
  wait "$EMU_PID"; emu_rc=$?
  [ "$rc" = 8 ] && [ "$emu_rc" = 0 ] || fail "closed: brenlow-cli exit $rc, emulator $emu_rc: $(cat closed.cli.err)"
  grep -q 'standard output could not be written' closed.cli.err || fail "closed: no write error: $(cat closed.cli.err)"
  if grep -lqa 'Midi Output Port Opened' /dev/shm/jack_db-"$(id -u)"/* 2>/dev/null; then
    fail "closed: our status lines went into JACK's database"
  fi
  echo "case closed: cli $rc, emulator $emu_rc"
}

# The unit is killed mid-transfer. A synchronous JACK server notices a killed
# client only after its own client timeout, which on a loaded machine can be
# later than the stall watch (5 s): either way the CLI ends at once with a
# clear message, exit 6 (link broke) or 3 (unit stopped answering), long
# before --timeout.
start_jack_unit killed && {
  "$cli" update --out "$OUT_PORT" --in "$IN_PORT" big.hex --timeout 60 >killed.cli.out 2>killed.cli.err &
  cli_pid=$!
  wait_for killed.cli.out '^Programming$' 30 || fail "killed: transfer did not start"
  kill -KILL "$EMU_PID"; wait "$EMU_PID" 2>/dev/null
  wait "$cli_pid"; rc=$?
  case $rc in
    6) grep -q 'the MIDI link broke' killed.cli.err || fail "killed: exit 6 without its message" ;;
    3) grep -q 'the unit stopped answering' killed.cli.err || fail "killed: exit 3 without its message" ;;
    *) fail "killed: brenlow-cli exit $rc, want 6 (link broke) or 3 (stall)" ;;
  esac
  grep -q timeout killed.cli.err && fail "killed: waited for the timeout"
  echo "case killed: cli $rc"
}

# The unit stops asking mid-transfer, never confirms, or leaves: the stall
# watch (on by default) or the vanished port ends the CLI long before its
# --timeout, with its own exit status and message.
unit_misbehaves() {  # unit_misbehaves NAME WANT_CLI WANT_EMU MESSAGE EMULATOR_ARGS...
  local name=$1 want_cli=$2 want_emu=$3 message=$4; shift 4
  start_jack_unit "$name" "$@" || return
  "$cli" update --out "$OUT_PORT" --in "$IN_PORT" big.hex --timeout 100 >"$name.cli.out" 2>"$name.cli.err"
  local rc=$?
  wait "$EMU_PID"; local emu_rc=$?
  [ "$rc" = "$want_cli" ] || fail "$name: brenlow-cli exit $rc, want $want_cli"
  [ "$emu_rc" = "$want_emu" ] || fail "$name: emulator exit $emu_rc, want $want_emu"
  grep -q "$message" "$name.cli.err" || fail "$name: no '$message' on stderr"
  grep -q 'timeout' "$name.cli.err" && fail "$name: waited for the timeout"
  echo "case $name: cli $rc, emulator $emu_rc; $(grep '^summary:' "$name.emu.out" | tail -n 1)"
}
unit_misbehaves silent 3 6 "the unit stopped answering" --silent-after 200 --timeout 8
grep -q 'result=silent chars=200 ' silent.emu.out || fail "silent: the unit did not stop at 200 characters"
unit_misbehaves unconfirmed 3 6 "the unit stopped answering" --silent-after start --timeout 12
grep -q 'waiting for the unit' unconfirmed.cli.err || fail "unconfirmed: no waiting line"
unit_misbehaves vanish 6 7 "the MIDI link broke" --vanish-after 200
grep -q 'result=vanished chars=200 ' vanish.emu.out || fail "vanish: the unit did not leave at 200 characters"

# The JACK server stops answering (SIGSTOP) mid-transfer, then while ports
# are listed: brenlow-cli ends with a clear message each time instead of
# waiting on the server, and once the server runs again it works as before.
server_pid=$(cat "${TMPDIR:-/tmp}/brenlow-jack-$JACK_DEFAULT_SERVER/pid")
start_jack_unit stopped && {
  "$cli" update --out "$OUT_PORT" --in "$IN_PORT" big.hex --timeout 100 >stopped.cli.out 2>stopped.cli.err &
  cli_pid=$!
  if wait_for stopped.cli.out '^Programming$' 30; then
    kill -STOP "$server_pid"
    if wait_exit "$cli_pid" 60; then
      case $EXIT_RC in
        3) grep -q 'the unit stopped answering' stopped.cli.err || fail "stopped: exit 3 without its message" ;;
        6) grep -q 'the MIDI link broke' stopped.cli.err || fail "stopped: exit 6 without its message" ;;
        *) fail "stopped: brenlow-cli exit $EXIT_RC, want 3 (stall) or 6 (link broke)" ;;
      esac
      echo "case stopped: cli $EXIT_RC"
    else
      fail "stopped: brenlow-cli still ran a minute after the server stopped"
    fi
  else
    fail "stopped: transfer did not start"
    kill -TERM "$cli_pid" 2>/dev/null; wait "$cli_pid" 2>/dev/null
  fi
  kill -CONT "$server_pid"
  kill -TERM "$EMU_PID" 2>/dev/null; wait "$EMU_PID" 2>/dev/null
}
kill -STOP "$server_pid"
"$cli" ports >stopped_ports.out 2>stopped_ports.err &
cli_pid=$!
if wait_exit "$cli_pid" 60; then
  # Where the ALSA sequencer answers, its ports are listed without JACK's.
  if [ "$EXIT_RC" = 0 ] && [ -e /dev/snd/seq ]; then
    grep -q "$OUT_PORT" stopped_ports.out && fail "stopped_ports: a stopped server's port listed"
  else
    [ "$EXIT_RC" = 5 ] || fail "stopped_ports: brenlow-cli exit $EXIT_RC, want 5"
    grep -q 'no MIDI system answered (tried JACK' stopped_ports.err ||
      fail "stopped_ports: no message: $(cat stopped_ports.err)"
  fi
  # Either way the list says that JACK did not answer, and what to try.
  grep -q 'JACK does not answer in time: its server may be overloaded or stopped' stopped_ports.err ||
    fail "stopped_ports: JACK's silence not said: $(cat stopped_ports.err)"
  echo "case stopped_ports: cli $EXIT_RC"
else
  fail "stopped_ports: brenlow-cli ports still ran a minute after the server stopped"
fi
kill -CONT "$server_pid"
run_case after_stop 0 0 "$ok" small.hex --expect small.hex

# The JACK server goes away mid-transfer (its user stops it; a second server
# of this test's own): the CLI's clients are thrown out, and the transfer ends
# at once as a broken link (exit 6), not by the stall watch. A server started
# again under that name serves the next update.
jack_dummy=$(cd "$(dirname "$0")/../../scripts" && pwd)/jack-dummy.sh
main_server=$JACK_DEFAULT_SERVER
export JACK_DEFAULT_SERVER=$main_server-gone
if "$jack_dummy" start "$JACK_DEFAULT_SERVER"; then
  start_jack_unit server_gone && {
    "$cli" update --out "$OUT_PORT" --in "$IN_PORT" big.hex --timeout 100 >server_gone.cli.out 2>server_gone.cli.err &
    cli_pid=$!
    if wait_for server_gone.cli.out '^Programming$' 30; then
      t0=$(now)
      "$jack_dummy" stop "$JACK_DEFAULT_SERVER" &
      stop_pid=$!
      if wait_exit "$cli_pid" 30; then
        secs=$(elapsed "$t0" "$(now)")
        [ "$EXIT_RC" = 6 ] && grep -q 'the MIDI link broke' server_gone.cli.err ||
          fail "server_gone: brenlow-cli exit $EXIT_RC, want 6: $(cat server_gone.cli.err)"
        grep -q 'stopped answering' server_gone.cli.err && fail "server_gone: ended by the stall watch"
        echo "case server_gone: cli $EXIT_RC, $secs s after the server was told to stop"
      else
        fail "server_gone: brenlow-cli still ran 30 s after its server was stopped"
      fi
      wait "$stop_pid"
    else
      fail "server_gone: transfer did not start"
      kill -TERM "$cli_pid" 2>/dev/null; wait "$cli_pid" 2>/dev/null
    fi
    kill -TERM "$EMU_PID" 2>/dev/null; wait "$EMU_PID" 2>/dev/null
  }
  "$jack_dummy" stop "$JACK_DEFAULT_SERVER"
  if "$jack_dummy" start "$JACK_DEFAULT_SERVER"; then
    run_case server_again 0 0 "$ok" small.hex --expect small.hex
    "$jack_dummy" stop "$JACK_DEFAULT_SERVER"
  else
    fail "server_again: the server did not start again"
  fi
else
  fail "server_gone: a second server did not start"
fi
export JACK_DEFAULT_SERVER=$main_server

e2e_end "end-to-end cases"
