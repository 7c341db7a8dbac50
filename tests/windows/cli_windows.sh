#!/usr/bin/env bash
# brenlow-cli.exe as a Windows user runs it (under Wine): lines end in LF on
# the console as in a pipe (the same bytes as on Linux), names outside ASCII
# arrive and print whole, a path reads as typed (one backslash), and with no
# MIDI device `ports` and `update` fail with exit 5. Wine's own ALSA messages
# on standard error are not ours and are left out before comparing.
#   cli_windows.sh WINDOWS_CLI
set -u
cli=$(realpath "$1")
# Wine turns the command line into UTF-16 by the locale's encoding.
export LC_ALL=C.UTF-8
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
ok() { echo "ok   $*"; }

# run ARGS...: stdout into out, stderr (without Wine's ALSA lines) into err, status into rc.
run() {
  "$cli" "$@" >out 2>err.raw
  rc=$?
  grep -v '^ALSA lib ' err.raw >err
}
expect() {  # expect NAME RC OUT ERR
  if [ "$rc" = "$2" ] && [ "$(cat out)" = "$3" ] && [ "$(cat err)" = "$4" ]; then ok "$1"; else
    fail "$1: exit $rc (want $2)"; echo "--- out:"; cat out; echo "--- err:"; cat err
    echo "--- want out:"; echo "$3"; echo "--- want err:"; echo "$4"
  fi
}

printf ':10000000000102030405060708090A0B0C0D0E0F78\r\n:00000001FF\r\n' > good.hex
printf ':10000000000102030405060708090a0b0c0d0e0f78\n:00000001ff\n' > lower.hex

# The console's line ends, stated once: LF alone, as on Linux.
run check good.hex
if [ "$rc" = 0 ] && cmp -s out <(printf 'Found End of File\n'); then ok "LF line ends"; else
  fail "line ends: exit $rc"; od -c out | head -3; fi

# Names outside ASCII, as arguments and in what is printed.
cp lower.hex 'fw-été-日本.hex'
run check 'fw-été-日本.hex'
expect "non-ASCII name" 4 "Checking File Data Integrity
message box: The selected File has errors" \
  "brenlow-cli: fw-été-日本.hex: line 1, column 31: hex digits must be upper case (\"brenlow-cli normalize\" repairs this)"
run normalize 'fw-été-日本.hex' 'Ausgabe-ü.hex'
[ "$rc" = 0 ] && [ -f 'Ausgabe-ü.hex' ] && cmp -s 'Ausgabe-ü.hex' good.hex \
  && [ -z "$(ls -A | grep brenlow-tmp)" ] && ok "normalize to a non-ASCII name" \
  || { fail "normalize to a non-ASCII name: exit $rc"; ls -A; cat err; }
run check 'fehlt-ü.hex'
expect "missing non-ASCII name" 4 "Opening Programming File
message box: Could not open fehlt-ü.hex
message box: The selected File has errors" \
  "brenlow-cli: fehlt-ü.hex: cannot be read: No such file or directory"

# A device as OUT, whatever it answers to: refused as NUL is (exit 4).
for device in NUL CON; do
  run normalize good.hex "$device"
  expect "normalize to $device" 4 "" "brenlow-cli: $device is not a regular file; nothing written"
done

# Paths as typed: backslashes, one each.
mkdir sub && cp good.hex sub/
run check 'sub\good.hex'
expect "backslash path" 0 "Found End of File" ""
run check 'sub\missing.hex'
expect "backslash path printed as typed" 4 'Opening Programming File
message box: Could not open sub\missing.hex
message box: The selected File has errors' \
  'brenlow-cli: sub\missing.hex: cannot be read: No such file or directory'

# No MIDI device: exit 5, said plainly.
run ports
expect "ports without a device" 5 "" "brenlow-cli: no MIDI ports"
run update --out unit --in unit good.hex
expect "update without a device" 5 "" \
  "brenlow-cli: no MIDI output port matches 'unit' (\"brenlow-cli ports\" lists them)"

exit $((failures > 0))
