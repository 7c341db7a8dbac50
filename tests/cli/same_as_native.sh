#!/usr/bin/env bash
# Another build's brenlow-cli (Windows under Wine, WebAssembly under node)
# gives the native Linux one's results for `check`, `check --trace` and
# `normalize`: exit status, standard output, standard error and the bytes
# written, on every file of the check's fixture corpus and on files made here
# (large, every kind of fault, each line end, lower case with LF, repairable or
# not, a name outside ASCII).
#   same_as_native.sh NATIVE_CLI OTHER_CLI FIXTURES_DIR [--posix]
# --posix adds what only a POSIX file system shows alike: a missing file, a
# folder, a file the user may not read, a FIFO, symbolic links.
# A run that does not end within a minute is a difference too (a hang).
set -u
native=$(realpath "$1") other=$(realpath "$2") fixtures=$(realpath "$3")
posix=${4:-}
[ -x "$native" ] || { echo "no Linux brenlow-cli at $native (build the default preset's brenlow-cli)"; exit 1; }
dir=$(mktemp -d)
trap 'chmod -R u+rwx "$dir"; rm -rf "$dir"' EXIT
cd "$dir" || exit 1
failures=0 compared=0

cp "$fixtures"/*.hex .
rec=':10000000000102030405060708090A0B0C0D0E0F78'
printf '%s\r\n:00000001FF\r\n' "$rec" > gen_crlf.hex
printf '%s\n:00000001FF\n' "$rec" > gen_lf.hex
printf '%s\r:00000001FF\r' "$rec" > gen_cr.hex
printf '%s\r\r\n:00000001FF\r\r\n' "$rec" > gen_crcrlf.hex
printf '%s\r\n:00000001FF' "$rec" > gen_no_last_line_end.hex
printf ':10000000000102030405060708090a0b0c0d0e0f78\n:00000001ff\n' > gen_lower_lf.hex
printf ':10000000000102030405060708090A0B0C0D0E0F00\r\n:00000001FF\r\n' > gen_bad_sum.hex
printf ':1000000000010203040506070809GA0B0C0D0E0F78\r\n:00000001FF\r\n' > gen_not_hex.hex
printf ':20000000000102030405060708090A0B0C0D0E0F58\r\n:00000001FF\r\n' > gen_length_long.hex
printf ':08000000000102030405060708090A0B0C0D0E0F78\r\n:00000001FF\r\n' > gen_length_short.hex
printf ':1000000000010203\r\n' > gen_cut_short.hex
printf ':00000001FF\r\n' > gen_end_only.hex
printf '%s\r\n\0:00000001FF\r\n' "$rec" > gen_nul.hex
cp pass_objcopy_crlf.hex 'gen_été-日本.hex'
: > gen_empty.hex
# About 5 MB of valid records, and the same with one byte wrong near its end.
awk 'BEGIN { srand(7); for (a = 0; a < 150000; a++) {
       ad = a % 65536; s = 16 + int(ad / 256) + ad % 256; line = sprintf(":10%04X00", ad);
       for (i = 0; i < 16; i++) { b = int(rand() * 256); s += b; line = line sprintf("%02X", b) }
       printf "%s%02X\r\n", line, (256 - s % 256) % 256 }
     print ":00000001FF\r" }' > gen_large.hex
sed '149990s/^:10/:1X/' gen_large.hex > gen_large_bad.hex

as_user=()
if [ "$posix" = --posix ]; then
  mkdir adir.hex
  printf '%s\r\n:00000001FF\r\n' "$rec" > unreadable.hex
  chmod 000 unreadable.hex
  mkfifo a_fifo.hex
  ln -s gen_crlf.hex link.hex
  ln -s nowhere.hex dangling.hex
  # root reads every file: the programs then run as nobody, in a folder
  # nobody may enter and write.
  if [ "$(id -u)" = 0 ]; then
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    chmod 777 "$dir"
  fi
fi

# run NAME CLI ARGS...: the outcome in files named NAME.{out,err,rc}.
run() {
  local name=$1 cli=$2; shift 2
  timeout 60 "${as_user[@]}" "$cli" "$@" >"$name.out" 2>"$name.err" </dev/null
  echo $? >"$name.rc"
}

same() {  # same WHAT A B
  compared=$((compared + 1))
  if ! cmp -s "$2" "$3"; then
    echo "FAIL $1 differs:"; diff <(od -c "$2" | head -20) <(od -c "$3" | head -20) | head -20
    failures=$((failures + 1))
  fi
}

names=(*.hex)
[ "$posix" = --posix ] && names+=(missing.hex)
for f in "${names[@]}"; do
  for cmd in "check" "check --trace"; do
    run N "$native" $cmd "$f"
    run O "$other" $cmd "$f"
    for s in rc out err; do same "$cmd $f ($s)" N.$s O.$s; done
  done
  rm -f N.hex O.hex
  run N "$native" normalize "$f" N.hex
  run O "$other" normalize "$f" O.hex
  # The texts name OUT: the same name on both sides.
  sed -i 's/O\.hex/N.hex/g' O.err
  for s in rc out err; do same "normalize $f ($s)" N.$s O.$s; done
  if [ -e N.hex ] || [ -e O.hex ]; then same "normalize $f (file)" N.hex O.hex; fi
  run N "$native" normalize "$f" -
  run O "$other" normalize "$f" -
  for s in rc out err; do same "normalize $f - ($s)" N.$s O.$s; done
done
echo "$compared comparisons, $failures differ"
exit $((failures > 0))
