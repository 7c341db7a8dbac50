# Shell helpers of the end-to-end scripts (sourced, not run).

# make_hex N PATH: a valid CRLF Intel HEX file with N data records of 16 bytes.
make_hex() {
  python3 - "$1" "$2" <<'PY'
import sys
n, path = int(sys.argv[1]), sys.argv[2]
out = []
def rec(b):
    out.append(':' + bytes(b).hex().upper() + '%02X' % (-sum(b) & 0xFF) + '\r\n')
rec([2, 0, 0, 4, 0, 0])
for i in range(n):
    a = i * 16
    rec([16, (a >> 8) & 0xFF, a & 0xFF, 0] + [(a * 7 + j * 13) & 0xFF for j in range(16)])
out.append(':00000001FF\r\n')
open(path, 'w', newline='').write(''.join(out))
PY
}

# wait_for FILE PATTERN SECONDS: until a line of FILE matches; 1 on timeout.
wait_for() {
  local deadline=$((SECONDS + $3))
  until grep -q -- "$2" "$1" 2>/dev/null; do
    ((SECONDS < deadline)) || return 1
    sleep 0.05
  done
}

# e2e_begin CLI EMULATOR WORKDIR: the programs under test (cli, emu), a fresh
# WORKDIR as the current directory, no failures yet.
e2e_begin() {
  cli=$1 emu=$2
  rm -rf "$3" && mkdir -p "$3" && cd "$3" || exit 2
  failures=0
}

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# e2e_end WHAT: the verdict and the exit status.
e2e_end() {
  ((failures == 0)) && echo "all $1 passed"
  exit $((failures > 0))
}

now() { date +%s.%N; }
elapsed() { python3 -c 'import sys; print("%.2f" % (float(sys.argv[2]) - float(sys.argv[1])))' "$1" "$2"; }

# brenlow-cli has no window to close: the completion text without "Press Escape to quit".
ok="Download Completed Successfully..."

# start_emulator NAME ARGS...: the unit emulator in the background, its output
# in NAME.emu.out and .err; sets EMU_PID once its ready line is out.
start_emulator() {
  local name=$1; shift
  "$emu" --timeout 60 "$@" >"$name.emu.out" 2>"$name.emu.err" &
  EMU_PID=$!
  # A synchronous JACK server stalls about 20 s for each client that vanished
  # unclosed (a killed unit, or a client brenlow-cli gave up closing on a
  # stalled server before it exited): the next unit waits that out.
  wait_for "$name.emu.out" '^ready:' 60 || { fail "$name: emulator not ready"; cat "$name.emu.err"; return 1; }
}

# update NAME WANT_CLI WANT_EMU LAST_LINE FILE [OPTIONS...]: runs brenlow-cli
# (with OPTIONS) against the started unit (OUT_PORT, IN_PORT, EMU_PID) and
# checks both ends' exit codes and the last status line.
update() {
  local name=$1 want_cli=$2 want_emu=$3 last=$4 file=$5
  shift 5
  local t0; t0=$(now)
  "$cli" update --out "$OUT_PORT" --in "$IN_PORT" "$file" --timeout 120 "$@" >"$name.cli.out" 2>"$name.cli.err"
  local rc=$?
  local secs; secs=$(elapsed "$t0" "$(now)")
  wait "$EMU_PID"; local emu_rc=$?
  [ "$rc" = "$want_cli" ] || { fail "$name: brenlow-cli exit $rc, want $want_cli"; cat "$name.cli.err"; }
  [ "$emu_rc" = "$want_emu" ] || { fail "$name: emulator exit $emu_rc, want $want_emu"; cat "$name.emu.err"; }
  [ "$(tail -n 1 "$name.cli.out")" = "$last" ] ||
    fail "$name: last line '$(tail -n 1 "$name.cli.out")', want '$last'"
  echo "case $name: cli $rc in $secs s, emulator $emu_rc; $(grep '^summary:' "$name.emu.out" | tail -n 1)"
}

# wait_exit PID SECONDS: waits for a child to end and sets EXIT_RC; 1 when it
# still runs at the deadline (it is then killed, so nothing is left behind).
wait_exit() {
  local deadline=$((SECONDS + $2))
  while kill -0 "$1" 2>/dev/null; do
    if ((SECONDS >= deadline)); then
      kill -KILL "$1" 2>/dev/null; wait "$1" 2>/dev/null
      return 1
    fi
    sleep 0.05
  done
  wait "$1"; EXIT_RC=$?
}
