#!/usr/bin/env bash
# Runs `brenlow-cli check` as a process on one file per outcome and compares
# its standard output and exit status.
set -u
cli=$1
readme=${2:-}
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
expect unopenable 4 "Opening Programming File
message box: Could not open missing.hex
message box: The selected File has errors" check missing.hex
expect directory 4 "Opening Programming File
message box: Could not open adir.hex
message box: The selected File has errors" check adir.hex
expect bad-character 4 "Checking File Data Integrity
message box: The selected File has errors" check lower.hex
expect record-marker 4 "Could not Find Record Marker expected at Byte 46 RecLen= 16
message box: The selected File has errors" check lf.hex
expect checksum 4 "CheckSum FAILED! Record 1 Checksum Value = 78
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
"$cli" --help | grep -q "  check \[--trace\] FILE" || { echo "FAIL help"; failures=$((failures + 1)); }
expect help-not-a-file 0 "$("$cli" check --help)" check -h

fail() { echo "FAIL $*"; failures=$((failures + 1)); }

# The README's exit table and --help's come from one list: every status
# --help names, the README names too.
if [ -n "${readme:-}" ]; then
  table=$(sed -n '/^  Exit status:/,/^- /p' "$readme" | tr -s ' \n' ' ')
  codes=$("$cli" --help | sed -n '/^Exit status:/,$p' | grep -oE '^  [0-9]+ ' | tr -d ' ')
  [ -n "$codes" ] || fail "no exit codes in --help"
  for code in $codes; do
    grep -qE "(^| )$code( |$)" <<<"$table" || fail "README's exit table lacks $code"
  done
fi

# The hint on standard error, apart from the exact texts on standard output;
# normalize repairs each of these line ends.
printf ':10000000000102030405060708090A0B0C0D0E0F78\r:00000001FF\r' > cr.hex
printf ':10000000000102030405060708090A0B0C0D0E0F78\r\r\n:00000001FF\r\r\n' > crcrlf.hex
for row in "lf|LF alone" "cr|CR alone" "crcrlf|CR CR LF"; do
  f=${row%%|*}
  err=$("$cli" check "$f.hex" 2>&1 >/dev/null)
  [ "$err" = "brenlow-cli: $f.hex: line 1: lines must end in CR LF; this one ends in ${row#*|} (\"brenlow-cli normalize\" repairs this)" ] \
    || fail "hint: $err"
  "$cli" normalize "$f.hex" "n-$f.hex" 2>/dev/null && cmp -s "n-$f.hex" good.hex || fail "normalize $f.hex"
done

# "-" as normalize's OUT is standard output, as everywhere.
"$cli" normalize lf.hex - >dash.out 2>dash.err && cmp -s dash.out good.hex && [ ! -e ./- ] ||
  fail "normalize into -: $(cat dash.err)"

# Output that cannot be written: reported, and no success.
if [ -w /dev/full ]; then
  err=$("$cli" check good.hex 2>&1 >/dev/full); rc=$?
  [ "$rc" = 8 ] && [[ "$err" == *"could not be written"* ]] || fail "full disk: exit $rc, '$err'"
  "$cli" check sum.hex >/dev/full 2>/dev/null; rc=$?
  [ "$rc" = 4 ] || fail "full disk after a failed check: exit $rc, want 4"
fi

# A closed standard stream is output that cannot be written, and the next
# file the program opens never takes its place: with standard error closed,
# the update's message must not land in its trace file.
err=$("$cli" check good.hex 2>&1 >&-); rc=$?
[ "$rc" = 8 ] && [[ "$err" == *"standard output could not be written"* ]] || fail "closed stdout: exit $rc, '$err'"
if [ -z "${BRENLOW_TEST_WINDOWS:-}" ]; then
  "$cli" update --out nowhere --in nowhere --trace closed.trace good.hex 2>&-; rc=$?
  [ "$rc" = 5 ] || fail "closed stderr: exit $rc, want 5 (no such port)"
  ! grep -q brenlow-cli closed.trace || fail "closed stderr: our message went into the trace file: $(cat closed.trace)"
fi

# normalize against what objcopy and srec_cat write from one small binary:
# each output passes the check after normalizing and still holds the same bytes.
head -c 300 /dev/urandom > fw.bin
objcopy -I binary -O ihex fw.bin objcopy.hex
srec_cat fw.bin -binary -o srec.hex -intel
# Lower case and LF line ends, as some tools write.
tr 'A-F' 'a-f' < srec.hex | tr -d '\r' > lower-lf.hex
for f in objcopy.hex srec.hex lower-lf.hex; do
  "$cli" normalize "$f" "n-$f" 2>norm.err || fail "normalize $f: $(cat norm.err)"
  expect "normalized-$f" 0 "Found End of File" check "n-$f"
  objcopy -I ihex -O binary "n-$f" back.bin && cmp -s fw.bin back.bin || fail "normalize $f changed the data"
done
"$cli" check lower-lf.hex >/dev/null 2>&1; [ $? = 4 ] || fail "lower-lf.hex should fail the check before normalizing"

# A file it cannot repair: exit 4, the input untouched, no output left.
cp sum.hex sum.copy
"$cli" normalize sum.hex n-sum.hex 2>norm.err; rc=$?
[ "$rc" = 4 ] || fail "normalize of a bad checksum: exit $rc"
cmp -s sum.hex sum.copy || fail "normalize changed its input"
[ ! -e n-sum.hex ] || fail "normalize left an output behind"
[ -z "$(ls -A | grep brenlow-tmp)" ] || fail "normalize left a temporary file"

# normalize writes only an ordinary file or a new name. Refused, with the
# system's reason or the kind of OUT, and OUT left as it was:
# A device node of our own (as root), never the system's /dev/full: a faulty
# build must not be able to destroy that.
# FIFOs, device nodes, symbolic links and POSIX modes are Linux's: seen
# through Wine they are not what a Windows user has (BRENLOW_TEST_WINDOWS).
posix=${BRENLOW_TEST_WINDOWS:+no}
if [ -z "$posix" ]; then
  mkfifo a.fifo
  ln -s nowhere.hex dangling.hex
  mknod full c 1 7 2>/dev/null || echo "skip: no device node of our own (not root)"
fi
while IFS='|' read -r out want message kind; do
  [ -e "$out" ] || [ -L "$out" ] || continue
  err=$("$cli" normalize lower-lf.hex "$out" 2>&1 >/dev/null); rc=$?
  [ "$rc" = "$want" ] && [[ "$err" == *"$message"* ]] && [[ "$err" != *Success* ]] ||
    fail "normalize into $out: exit $rc (want $want), '$err'"
  test "$kind" "$out" || fail "normalize into $out: it is no longer test $kind"
done <<'ROWS'
full|4|full is not a regular file; nothing written|-c
adir.hex|4|adir.hex is not a regular file; nothing written|-d
a.fifo|4|a.fifo is not a regular file; nothing written|-p
dangling.hex|4|dangling.hex is a symbolic link to 'nowhere.hex', which does not exist; nothing written|-L
ROWS
# Written: a planted link at the old temporary name is not followed, OUT's
# mode is kept, and a link as OUT is written through to its file.
if [ -z "$posix" ]; then
mkdir planted && echo keep > victim
ln -s ../victim planted/.n.hex.brenlow-tmp
for m in 600 444; do printf 'old\n' > "m$m.hex" && chmod "$m" "m$m.hex"; done
printf 'old\n' > target.hex && ln -s target.hex via-link.hex
for out in planted/n.hex m600.hex m444.hex via-link.hex; do
  "$cli" normalize lower-lf.hex "$out" 2>norm.err || fail "normalize into $out: $(cat norm.err)"
  cmp -s "$out" n-lower-lf.hex || fail "normalize into $out: not the normalized text"
done
[ "$(cat victim)" = keep ] || fail "normalize followed a planted link"
[ "$(stat -c %a m600.hex) $(stat -c %a m444.hex)" = "600 444" ] ||
  fail "normalize changed the mode: $(stat -c %a m600.hex) $(stat -c %a m444.hex)"
[ -L via-link.hex ] && cmp -s target.hex n-lower-lf.hex || fail "normalize did not write through the link"
fi
left=$(find . -name '.*' ! -name . ! -name .n.hex.brenlow-tmp)
[ -z "$left" ] || fail "normalize left a temporary file: $left"

exit $((failures > 0))
