#!/usr/bin/env bash
# Times the programming-file check as a whole process against common tools on
# valid CR LF Intel HEX files of 1, 10 and 100 MB, in one run:
#   brenlow-cli check FILE            (or bench/check's brenlow_check_file when
#                                      the command-line tool is not built)
#   objcopy -I ihex -O binary FILE /dev/null
#   srec_cat FILE -intel -o /dev/null -binary
#   wc -l FILE                        (one plain pass over the same bytes)
#   read() limit                      (bench/check's brenlow_read_file: a plain
#                                      read loop through a buffer of the size
#                                      the check reads with, nothing looked at)
# and prints MB/s (1 MB = 1,000,000 bytes) and the ratios.
#
#   scripts/bench-check.sh [BUILD_DIR]    default build/default; RUNS=n sets the
#                                         runs per figure (median taken, default 7)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build/default}"
runs="${RUNS:-7}"

if [ ! -f "$build/build.ninja" ]; then
  if [ "$build" = "$root/build/default" ]; then
    (cd "$root" && cmake --preset default >/dev/null)
  else
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
fi
cmake --build "$build" --target brenlow_gen_hex brenlow_check_file brenlow_read_file >/dev/null

gen="$build/bench/check/brenlow_gen_hex"
reader="$build/bench/check/brenlow_read_file"
cli="$build/src/cli/brenlow-cli"
cli_built=no
if ninja -C "$build" -t targets all 2>/dev/null | grep -q '^brenlow-cli:' &&
   cmake --build "$build" --target brenlow-cli >/dev/null 2>&1; then
  cli_built=yes
fi
if [ "$cli_built" = yes ] && [ -x "$cli" ]; then
  ours_name="brenlow-cli check"
  ours=("$cli" check)
else
  echo "bench: brenlow-cli check skipped (not built in $build); timing bench/check's brenlow_check_file instead"
  ours_name="brenlow_check_file"
  ours=("$build/bench/check/brenlow_check_file")
fi
missing=()
for tool in objcopy srec_cat wc; do command -v "$tool" >/dev/null || missing+=("$tool"); done
if ((${#missing[@]})); then
  echo "bench: missing ${missing[*]} (scripts/setup.sh installs them)" >&2
  exit 1
fi

tmp="$(mktemp -d "${TMPDIR:-/tmp}/brenlow-bench.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT

source "$root/scripts/bench-timing.sh"

printf '%-6s %-22s %10s %10s\n' size tool "ms" "MB/s"
declare -A speed
for size in 1MB 10MB 100MB; do
  file="$tmp/fw-$size.hex"
  "$gen" "$size" "$file"
  bytes=$(stat -c %s "$file")
  cat "$file" >/dev/null  # in the page cache for every tool alike
  if ! out=$("${ours[@]}" "$file"); then
    echo "bench: the check failed on the generated $size file: $out" >&2
    exit 1
  fi
  for tool in ours objcopy srec_cat wc read; do
    case $tool in
      ours) us=$(median_us "${ours[@]}" "$file"); name="$ours_name" ;;
      objcopy) us=$(median_us objcopy -I ihex -O binary "$file" /dev/null); name="objcopy" ;;
      srec_cat) us=$(median_us srec_cat "$file" -intel -o /dev/null -binary); name="srec_cat" ;;
      wc) us=$(median_us wc -l "$file"); name="wc -l" ;;
      read) us=$(median_us "$reader" "$file"); name="read() limit" ;;
    esac
    speed[$size,$tool]=$(mbps "$bytes" "$us")
    printf '%-6s %-22s %10s %10s\n' "$size" "$name" "$(awk -v us="$us" 'BEGIN { printf "%.1f", us / 1000 }')" "${speed[$size,$tool]}"
  done
done

echo
printf '%-6s %16s %16s %16s %16s\n' size "x objcopy" "x srec_cat" "of wc -l" "of read()"
for size in 1MB 10MB 100MB; do
  printf '%-6s %16s %16s %16s %16s\n' "$size" \
    "$(ratio "${speed[$size,ours]}" "${speed[$size,objcopy]}")" \
    "$(ratio "${speed[$size,ours]}" "${speed[$size,srec_cat]}")" \
    "$(ratio "${speed[$size,ours]}" "${speed[$size,wc]}")" \
    "$(ratio "${speed[$size,ours]}" "${speed[$size,read]}")"
done
vs_objcopy=$(ratio "${speed[100MB,ours]}" "${speed[100MB,objcopy]}")
vs_wc=$(ratio "${speed[100MB,ours]}" "${speed[100MB,wc]}")
vs_read=$(ratio "${speed[100MB,ours]}" "${speed[100MB,read]}")
echo
echo "100MB: $ours_name is ${vs_objcopy}x objcopy's speed (target >= 10), ${vs_wc} of wc -l's (target >= 0.33) and ${vs_read} of the read() limit"
