#!/usr/bin/env bash
# The WebAssembly brenlow-cli under node where node lacks what a native
# system has: no MIDI (ports and update fail at once with status 5 and a
# plain line that blames nothing that is not there; --wait waits its time and
# says so), and memory that ends at 2 GB (a larger file is refused with the
# reason and nothing is written). Anything else it does as the native one
# (tests/cli/same_as_native.sh, check_process.sh).
#   web_cli.sh WEB_CLI
set -u
cli=$(realpath "$1")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

printf ':10000000000102030405060708090A0B0C0D0E0F78\r\n:00000001FF\r\n' > good.hex

# expect NAME STATUS LAST_LINE_PART ARGS...: status, nothing on standard
# output, and standard error's last line holding LAST_LINE_PART, within a minute.
expect() {
  local name=$1 status=$2 part=$3; shift 3
  timeout 60 "$cli" "$@" >out 2>err </dev/null
  local rc=$? last
  last=$(tail -n 1 err)
  if [ "$rc" != "$status" ] || [ -s out ] || [[ "$last" != *"$part"* ]] || grep -qi winmm err; then
    fail "$name: exit $rc (want $status), stdout $(wc -c <out) bytes, stderr:"; cat err
  else
    echo "ok   $name: $last"
  fi
}

expect ports 5 "brenlow-cli: no MIDI system answered" ports
expect update 5 "brenlow-cli: no MIDI system answered" update --out unit --in unit good.hex
[ "$(wc -l <err)" = 1 ] || fail "update: more than one line on standard error"
expect update-wait 5 "no MIDI output port matching 'unit' came within 2 s; nothing was sent" \
  update --wait 2 --out unit --in unit good.hex

# 3 GB (sparse) is more than the module's memory can hold beside itself.
truncate -s 3G big.hex
expect too-large 4 "brenlow-cli: big.hex: cannot be read: too large to hold in memory" \
  normalize big.hex out.hex
[ ! -e out.hex ] || fail "too-large: normalize wrote out.hex"

exit $((failures > 0))
