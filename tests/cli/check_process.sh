#!/usr/bin/env bash
# Runs `brenlow-cli check` as a process on one file per outcome and compares
# its standard output and exit status.
set -u
cli=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
failures=0

expect() {  # expect NAME EXIT_STATUS EXPECTED_OUTPUT [ARGS...]
  local name=$1 status=$2 want=$3; shift 3
  local got rc
  got=$("$cli" "$@" 2>/dev/null); rc=$?
  if [ "$rc" != "$status" ] || [ "$got" != "$want" ]; then
    echo "FAIL $name: exit $rc (want $status)"; echo "--- got:"; echo "$got"; echo "--- want:"; echo "$want"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

printf ':10000000000102030405060708090A0B0C0D0E0F78\r\n:00000001FF\r\n' > good.hex
printf ':10000000000102030405060708090a0b0c0d0e0f78\r\n:00000001FF\r\n' > lower.hex
printf ':10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\n' > lf.hex
printf ':10000000000102030405060708090A0B0C0D0E0F00\r\n:00000001FF\r\n' > sum.hex
mkdir adir.hex

expect pass 0 "Found End of File" check good.hex
expect unopenable 1 "Opening Programming File
message box: Could not open missing.hex
message box: The selected File has errors" check missing.hex
expect directory 1 "Opening Programming File
message box: Could not open adir.hex
message box: The selected File has errors" check adir.hex
expect bad-character 1 "Checking File Data Integrity
message box: The selected File has errors" check lower.hex
expect record-marker 1 "Could not Find Record Marker expected at Byte 46 RecLen= 16
message box: The selected File has errors" check lf.hex
expect checksum 1 "CheckSum FAILED! Record 1 Checksum Value = 78
message box: The selected File has errors" check sum.hex
expect trace 0 "Opening Programming File
Opening Programming File
Checking File Data Integrity
CheckSumming for Invalid Records
Checking for Invalid Records

Checking for Invalid Records

Found End of File" check --trace good.hex
expect usage 2 "" check
expect usage-extra 2 "" check a.hex b.hex
expect unknown-command 2 "" frobnicate
"$cli" --help | grep -q "brenlow-cli check" || { echo "FAIL help"; failures=$((failures + 1)); }

exit $((failures > 0))
