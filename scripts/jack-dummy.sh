#!/usr/bin/env bash
# A private JACK server with the dummy driver: real MIDI ports and a real
# driver thread on a machine without sound hardware. Its private name keeps it
# away from a user's own JACK server.
#
#   scripts/jack-dummy.sh start NAME [PERIOD]   start it, wait until it answers;
#                                               exit 3 when a server of that
#                                               name already runs
#   scripts/jack-dummy.sh stop NAME             stop the server `start` started
#   scripts/jack-dummy.sh run NAME [PERIOD] -- CMD...
#                                               start, run CMD with
#                                               JACK_DEFAULT_SERVER=NAME, stop
#
# Synchronous mode (-S) matters: without it a busy machine's server does not
# wait for late clients and MIDI events are lost. BRENLOW_JACK_CLIENT_TIMEOUT
# (milliseconds, jackd's -t; 500 by default) is how long it waits for a late
# client: a cycle waits up to ten times that, and a client that died
# unclosed stalls the server for three or four such waits (20 s by default). A server this script did not
# start (someone else's of the same name) is never stopped.
set -euo pipefail

state_dir() { echo "${TMPDIR:-/tmp}/brenlow-jack-$1"; }

# True when process PID is a jackd started under NAME.
is_our_server() {
  local pid=$1 name=$2 cmdline
  [ -r "/proc/$pid/cmdline" ] || return 1
  cmdline=$(tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null) || return 1
  [ "$(basename "$(head -n1 <<<"$cmdline")")" = jackd ] && grep -qxF -- "$name" <<<"$cmdline"
}

start() {
  local name=$1 period=${2:-64}
  local dir; dir=$(state_dir "$name")
  mkdir -p "$dir"
  if [ -f "$dir/pid" ] && is_our_server "$(cat "$dir/pid")" "$name"; then
    echo "jack-dummy: server '$name' already runs (pid $(cat "$dir/pid")): another run" \
         "uses it, or a run that was killed left it; '$0 stop $name' stops it" >&2
    return 3
  fi
  # A server of that name started some other way (a user's own, another
  # tool's): ours would fail to start, and theirs is not ours to stop. The
  # bound: a stopped server never answers.
  if JACK_DEFAULT_SERVER=$name JACK_NO_START_SERVER=1 timeout 5 jack_lsp >/dev/null 2>&1; then
    echo "jack-dummy: a JACK server named '$name' already runs; choose another name" >&2
    return 3
  fi
  # jackd refuses to start without a writable runtime directory.
  export JACK_NO_AUDIO_RESERVATION=1
  setsid jackd -n "$name" -S --no-realtime ${BRENLOW_JACK_CLIENT_TIMEOUT:+-t "$BRENLOW_JACK_CLIENT_TIMEOUT"} \
    -d dummy -r 48000 -p "$period" \
    >"$dir/log" 2>&1 </dev/null &
  echo $! >"$dir/pid"
  local deadline=$((SECONDS + 20))
  until JACK_DEFAULT_SERVER=$name JACK_NO_START_SERVER=1 jack_lsp >/dev/null 2>&1; do
    if ! kill -0 "$(cat "$dir/pid")" 2>/dev/null; then
      echo "jack-dummy: jackd exited; its log:" >&2
      cat "$dir/log" >&2
      return 1
    fi
    if ((SECONDS > deadline)); then
      echo "jack-dummy: server '$name' did not answer within 20 s" >&2
      stop "$name"
      return 1
    fi
    sleep 0.1
  done
}

stop() {
  local name=$1
  local dir; dir=$(state_dir "$name")
  [ -f "$dir/pid" ] || return 0
  local pid; pid=$(cat "$dir/pid")
  # The number may since have gone to another process: only the jackd this
  # script started under that name is stopped.
  if is_our_server "$pid" "$name"; then
    kill -TERM "$pid" 2>/dev/null || true
    # A server stalled by a vanished client needs about 20 s; a killed jackd
    # leaves its slot in JACK's shared registry for good (8 slots in all).
    local deadline=$((SECONDS + 35))
    while kill -0 "$pid" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
}

# What the server said (its banner left out), on standard error.
server_words() {
  local log; log="$(state_dir "$1")/log"
  [ -f "$log" ] || return 0
  local words; words=$(grep -vE '^(jackdmp |Copyright |jackdmp comes|This is free|under certain|JACK server starting|self-connect-mode)' "$log" || true)
  if [ -z "$words" ]; then
    echo "jack-dummy: server '$1' logged nothing" >&2
  else
    echo "jack-dummy: server '$1' logged $(wc -l <<<"$words") lines, the last 40:" >&2
    tail -n 40 <<<"$words" | sed 's/^/  jackd: /' >&2
  fi
}

cmd=${1:-}
case "$cmd" in
  start) shift; start "$@" ;;
  stop) shift; stop "$@" ;;
  run)
    shift
    name=$1; shift
    period=64
    if [ "${1:-}" != "--" ] && [ -n "${1:-}" ]; then period=$1; shift; fi
    [ "${1:-}" = "--" ] && shift
    # Only a server started here is stopped here.
    start "$name" "$period" || exit
    trap 'stop "$name"' EXIT
    rc=0
    JACK_DEFAULT_SERVER=$name JACK_NO_START_SERVER=1 "$@" || rc=$?
    # A failure beside the server's own words: whether it was late (xruns),
    # dropped a client or lost its graph is in its log, not in ours.
    if [ "$rc" != 0 ]; then server_words "$name"; fi
    exit "$rc"
    ;;
  *) sed -n '2,12p' "$0" >&2; exit 2 ;;
esac
