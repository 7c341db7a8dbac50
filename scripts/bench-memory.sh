#!/usr/bin/env bash
# The check's and the update's memory (a benchmark, not a test): the peak
# resident size (/usr/bin/time's %M) of brenlow-cli on a valid Intel HEX file
# of SIZE and on the same file with a bad checksum in its last data record:
#   check FILE           valid, then bad (the hint that names the place reads
#                        the file again, through one block)
#   update FILE          against the unit emulator over a private JACK dummy
#                        server, the unit silent after the start request
#                        (--stall 1 ends it): the file's bytes are held, once,
#                        from the check to the end of the transfer
# and the update of a 5 KB file, for what the program takes without a file.
# Usage: scripts/bench-memory.sh [SIZE]   (default 1GB; SIZE as brenlow_gen_hex takes it)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
size=${1:-1GB}

[ -f build/default/build.ninja ] || cmake --preset default >/dev/null
cmake --build --preset default --target brenlow_gen_hex brenlow-cli brenlow-unit-emulator >/dev/null
bin=$root/build/default
cli=$bin/src/cli/brenlow-cli
emu=$bin/tools/unit-emulator/brenlow-unit-emulator
work=$(mktemp -d "${TMPDIR:-/tmp}/brenlow-bench-memory.XXXXXX")
server="brenlow-bench-memory-$$"
emu_pid=
cleanup() {
  if [ -n "$emu_pid" ]; then kill -TERM "$emu_pid" 2>/dev/null || true; wait "$emu_pid" 2>/dev/null || true; fi
  scripts/jack-dummy.sh stop "$server" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

"$bin/bench/check/brenlow_gen_hex" "$size" "$work/valid.hex"
"$bin/bench/check/brenlow_gen_hex" 5KB "$work/small.hex"
# The last data record's checksum, one digit changed: the file ends with that
# record's "CC" CR LF and then the 13 bytes of the end record.
cp "$work/valid.hex" "$work/bad.hex"
bytes=$(stat -c %s "$work/bad.hex")
at=$((bytes - 13 - 3))
digit=$(dd if="$work/bad.hex" bs=1 skip="$at" count=1 2>/dev/null)
printf '%s' "$([ "$digit" = 0 ] && echo 1 || echo 0)" |
  dd of="$work/bad.hex" bs=1 seek="$at" conv=notrunc 2>/dev/null
cat "$work/valid.hex" "$work/bad.hex" >/dev/null  # in the page cache alike

peak() {  # peak WHAT WANT_RC CMD...: prints the figure
  local what=$1 want=$2; shift 2
  local rc=0
  /usr/bin/time -f '%M %e' -o "$work/time" "$@" >"$work/out" 2>"$work/err" || rc=$?
  if [ "$rc" != "$want" ]; then
    echo "bench: $what exited $rc, not $want:" >&2; cat "$work/err" >&2; exit 1
  fi
  read -r kb seconds < <(tail -n 1 "$work/time")
  printf '%-34s %10s KB %8s s\n' "$what" "$kb" "$seconds"
}

echo "file: $size valid ($(stat -c %s "$work/valid.hex") bytes)"
peak "check, valid" 0 "$cli" check -q "$work/valid.hex"
peak "check, bad checksum near the end" 4 "$cli" check -q "$work/bad.hex"

scripts/jack-dummy.sh start "$server" >/dev/null
export JACK_DEFAULT_SERVER=$server JACK_NO_START_SERVER=1
update() {  # update WHAT FILE
  local name="mem$$"
  "$emu" --api jack --in-name "$name-in" --out-name "$name-out" --silent-after start \
    >"$work/emu.out" 2>&1 &
  emu_pid=$!
  local deadline=$((SECONDS + 20))
  until grep -q '^ready:' "$work/emu.out"; do
    ((SECONDS < deadline)) || { echo "bench: the emulator did not start" >&2; exit 1; }
    sleep 0.05
  done
  peak "$1" 3 "$cli" update -q --out "$name-in" --in "$name-out" --stall 1 "$2"
  kill -TERM "$emu_pid" 2>/dev/null || true
  wait "$emu_pid" 2>/dev/null || true
  emu_pid=
}
update "update, 5 KB file" "$work/small.hex"
update "update, $size file" "$work/valid.hex"
