#!/usr/bin/env bash
# scripts/jack-dummy.sh stops only a server it started: a second start or run
# under a name in use fails (exit 3) and leaves that server running, and a
# pid file that names some other process stops nothing.
set -u
dummy=$1
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
failures=0
work=$(mktemp -d)
cd "$work"
name="brenlow-owner-$$"
foreign="brenlow-foreign-$$"
sleeper=
cleanup() {
  "$dummy" stop "$name" 2>/dev/null
  [ -n "$sleeper" ] && kill "$sleeper" 2>/dev/null
  [ -n "${foreign_pid:-}" ] && kill -TERM "$foreign_pid" 2>/dev/null && wait "$foreign_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
answers() { JACK_DEFAULT_SERVER=$1 JACK_NO_START_SERVER=1 timeout 5 jack_lsp >/dev/null 2>&1; }

"$dummy" start "$name" || { echo "FAIL: the first start"; exit 1; }
pid=$(cat "${TMPDIR:-/tmp}/brenlow-jack-$name/pid")

"$dummy" start "$name" 2>err.txt; rc=$?
[ "$rc" = 3 ] || fail "a second start: exit $rc, want 3"
grep -q "already runs" err.txt || fail "a second start said: $(cat err.txt)"
"$dummy" run "$name" -- true 2>/dev/null; rc=$?
[ "$rc" = 3 ] || fail "run under a name in use: exit $rc, want 3"
kill -0 "$pid" 2>/dev/null && answers "$name" || fail "the first server was stopped by another run"
[ "$failures" = 0 ] && echo "ok: a name in use is refused and its server left running"

# A server started some other way (a user's own) under that name.
JACK_NO_AUDIO_RESERVATION=1 jackd -n "$foreign" -S --no-realtime -d dummy -r 48000 -p 64 \
  >/dev/null 2>&1 </dev/null &
foreign_pid=$!
for _ in $(seq 200); do answers "$foreign" && break; sleep 0.1; done
answers "$foreign" || fail "the foreign server did not start"
"$dummy" run "$foreign" -- true 2>err.txt; rc=$?
[ "$rc" = 3 ] || fail "run under a foreign server's name: exit $rc, want 3"
answers "$foreign" || fail "the foreign server was stopped"
[ "$failures" = 0 ] && echo "ok: a foreign server of that name is left alone"

# The number in the pid file now names another process: stop leaves it be.
"$dummy" stop "$name"
kill -0 "$pid" 2>/dev/null && fail "stop left its own server running"
sleep 60 & sleeper=$!
mkdir -p "${TMPDIR:-/tmp}/brenlow-jack-$name"
echo "$sleeper" >"${TMPDIR:-/tmp}/brenlow-jack-$name/pid"
"$dummy" stop "$name"
kill -0 "$sleeper" 2>/dev/null || fail "stop killed a process that is no server of its own"
[ "$failures" = 0 ] && echo "ok: stop ends only its own jackd"
exit $((failures > 0))
