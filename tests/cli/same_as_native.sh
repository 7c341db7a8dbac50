#!/usr/bin/env bash
# brenlow-cli on Windows (under Wine) and on Linux give the same results for
# `check`, `check --trace` and `normalize`: exit status, standard output,
# standard error and the bytes written, on every file of the check's fixture
# corpus and on files made here (large, lower case with LF, repairable or not,
# a name outside ASCII).
#   same_as_linux.sh LINUX_CLI WINDOWS_CLI FIXTURES_DIR
set -u
linux=$(realpath "$1") windows=$(realpath "$2") fixtures=$(realpath "$3")
[ -x "$linux" ] || { echo "no Linux brenlow-cli at $linux (build the default preset's brenlow-cli)"; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
failures=0 compared=0

cp "$fixtures"/*.hex .
printf ':10000000000102030405060708090a0b0c0d0e0f78\n:00000001ff\n' > gen_lower_lf.hex
printf ':10000000000102030405060708090A0B0C0D0E0F00\r\n:00000001FF\r\n' > gen_bad_sum.hex
cp pass_objcopy_crlf.hex 'gen_été-日本.hex'
: > gen_empty.hex
# About 5 MB of valid records, and the same with one byte wrong near its end.
awk 'BEGIN { srand(7); for (a = 0; a < 150000; a++) {
       ad = a % 65536; s = 16 + int(ad / 256) + ad % 256; line = sprintf(":10%04X00", ad);
       for (i = 0; i < 16; i++) { b = int(rand() * 256); s += b; line = line sprintf("%02X", b) }
       printf "%s%02X\r\n", line, (256 - s % 256) % 256 }
     print ":00000001FF\r" }' > gen_large.hex
sed '149990s/^:10/:1X/' gen_large.hex > gen_large_bad.hex

# run NAME CLI ARGS...: the outcome in files named NAME.{out,err,rc}.
run() {
  local name=$1 cli=$2; shift 2
  "$cli" "$@" >"$name.out" 2>"$name.err"
  echo $? >"$name.rc"
}

same() {  # same WHAT A B
  compared=$((compared + 1))
  if ! cmp -s "$2" "$3"; then
    echo "FAIL $1 differs:"; diff <(od -c "$2" | head -20) <(od -c "$3" | head -20) | head -20
    failures=$((failures + 1))
  fi
}

for f in *.hex; do
  for cmd in "check" "check --trace"; do
    run L "$linux" $cmd "$f"
    run W "$windows" $cmd "$f"
    for s in rc out err; do same "$cmd $f ($s)" L.$s W.$s; done
  done
  rm -f L.hex W.hex
  run L "$linux" normalize "$f" L.hex
  run W "$windows" normalize "$f" W.hex
  # The texts name OUT: the same name on both sides.
  sed -i 's/W\.hex/L.hex/g' W.err
  for s in rc out err; do same "normalize $f ($s)" L.$s W.$s; done
  if [ -e L.hex ] || [ -e W.hex ]; then same "normalize $f (file)" L.hex W.hex; fi
done
echo "$compared comparisons, $failures differ"
exit $((failures > 0))
