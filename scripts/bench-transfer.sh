#!/usr/bin/env bash
# The transfer path's figures (a benchmark, not a test):
#  1. host turnaround per character (input callback entry -> return of the
#     short-message send), median and p99, over the fake layer;
#  2. the same over JACK against the unit emulator at full speed;
#  3. a whole paced transfer (the emulator paces like a DIN cable) against the
#     DIN lower bound, characters x 2 x 0.96 ms.
# Usage: scripts/bench-transfer.sh [PACED_KB [JACK_PERIOD]]   (defaults: 100 16)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
paced_kb=${1:-100}
period=${2:-16}

cmake --preset default >/dev/null
cmake --build --preset default --target brenlow_transfer_bench brenlow_dialog_turnaround \
  brenlow-cli brenlow-unit-emulator >/dev/null
bin=$root/build/default
bench=$bin/bench/transfer/brenlow_transfer_bench
dialog=$bin/bench/transfer/brenlow_dialog_turnaround
cli=$bin/src/cli/brenlow-cli
emu=$bin/tools/unit-emulator/brenlow-unit-emulator
work=$(mktemp -d)
server="brenlow-bench-$$"
cleanup() {
  if [ -n "${emu_pid:-}" ]; then kill -TERM "$emu_pid" 2>/dev/null || true; wait "$emu_pid" 2>/dev/null || true; fi
  scripts/jack-dummy.sh stop "$server"
  rm -rf "$work"
}
trap cleanup EXIT

make_hex() {  # make_hex BYTES PATH: a CRLF Intel HEX file of about BYTES characters
  python3 - "$1" "$2" <<'PY'
import sys
size, path = int(sys.argv[1]), sys.argv[2]
out, n = [], 0
while n + 58 < size:
    a = (len(out) * 16) & 0xFFFF
    b = [16, a >> 8, a & 0xFF, 0] + [(a + j * 7) & 0xFF for j in range(16)]
    line = ':' + bytes(b).hex().upper() + '%02X' % (-sum(b) & 0xFF) + '\r\n'
    out.append(line); n += len(line)
out.append(':00000001FF\r\n')
open(path, 'w', newline='').write(''.join(out))
PY
}

start_emulator() {  # start_emulator NAME ARGS...
  local name=$1; shift
  "$emu" --api jack --in-name "$name-in" --out-name "$name-out" --timeout 60 "$@" >"$work/$name.out" 2>&1 &
  emu_pid=$!
  local deadline=$((SECONDS + 20))
  until grep -q '^ready:' "$work/$name.out"; do
    ((SECONDS < deadline)) || { echo "emulator did not start"; cat "$work/$name.out"; exit 1; }
    sleep 0.05
  done
}

echo "== host turnaround, fake layer (unit on its own thread): command line, then dialog"
"$bench" fake 100000
"$dialog" fake 100000 2>/dev/null

scripts/jack-dummy.sh start "$server" "$period"
export JACK_DEFAULT_SERVER=$server JACK_NO_START_SERVER=1

echo "== host turnaround, JACK (period $period at 48 kHz), emulator at full speed"
make_hex 20000 "$work/t.hex"
start_emulator fast --expect "$work/t.hex"
"$bench" ports fast-in:fast-in fast-out:fast-out "$work/t.hex"
wait "$emu_pid"; emu_pid=
grep '^summary:' "$work/fast.out"
start_emulator fastdlg --expect "$work/t.hex"
"$dialog" ports fastdlg-in:fastdlg-in fastdlg-out:fastdlg-out "$work/t.hex" 2>/dev/null
wait "$emu_pid"; emu_pid=
grep '^summary:' "$work/fastdlg.out"

echo "== paced transfer of ${paced_kb} KB (emulator --din), JACK period $period at 48 kHz"
make_hex $((paced_kb * 1000)) "$work/p.hex"
chars=$(stat -c %s "$work/p.hex")
start_emulator paced --din --expect "$work/p.hex"
start_ns=$(date +%s%N)
"$cli" update --out paced-in:paced-in --in paced-out:paced-out "$work/p.hex" >/dev/null
end_ns=$(date +%s%N)
wait "$emu_pid"; emu_rc=$?; emu_pid=
summary=$(grep '^summary:' "$work/paced.out")
echo "$summary"
python3 - "$chars" "$start_ns" "$end_ns" "$emu_rc" "$period" <<'PY'
import sys
chars, t0, t1, rc, period = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
total = (t1 - t0) / 1e9
bound = chars * 2 * 0.96e-3
print(f"paced: {chars} characters in {total:.1f} s (whole update, emulator verdict {rc}); "
      f"DIN lower bound {bound:.1f} s; ratio {total / bound:.2f}; "
      f"JACK period {period} frames = {period / 48:.2f} ms")
PY
