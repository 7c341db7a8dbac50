#!/usr/bin/env bash
# Fuzzes the programming-file check for a bounded time, starting from the seed
# corpus: the check's test fixtures (tests/check/fixtures) and the inputs of
# fuzz/corpus/check. Every build replays that corpus as a test (CheckFuzzCorpus).
#
#   scripts/fuzz.sh [SECONDS]     default 60
#
# Builds the fuzz preset (clang, ASan, UBSan) into build/fuzz when needed. The
# corpus it grows is kept in build/fuzz/corpus/check, so later runs go on from
# it; inputs that crash or differ from the reference land in
# build/fuzz/findings/. Prints the executions and the findings, and exits 1
# when there are findings.
set -euo pipefail

seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || ((seconds < 1)); then
  echo "usage: $0 [SECONDS]" >&2
  exit 2
fi

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/fuzz"
if [ ! -f "$build/build.ninja" ]; then
  (cd "$root" && cmake --preset fuzz >/dev/null)
fi
cmake --build "$build" --target brenlow_check_fuzz >/dev/null

corpus="$build/corpus/check"
findings="$build/findings"
mkdir -p "$corpus" "$findings"
log="$build/fuzz-check.log"
before=$(find "$findings" -type f | wc -l)
start_mark="$build/.fuzz-start"
touch "$start_mark"

status=0
"$build/fuzz/brenlow_check_fuzz" \
  -max_total_time="$seconds" \
  -print_final_stats=1 \
  -max_len=4096 \
  -timeout=10 \
  -dict="$root/fuzz/check.dict" \
  -artifact_prefix="$findings/" \
  "$corpus" "$root/tests/check/fixtures" "$root/fuzz/corpus/check" >"$log" 2>&1 || status=$?

execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
after=$(find "$findings" -type f | wc -l)
new=$((after - before))
echo "fuzz: ${execs:-?} executions in ${seconds} s; corpus $(find "$corpus" -type f | wc -l) inputs; findings: $new (log: $log)"
if ((new > 0 || status != 0)); then
  echo "fuzz: findings in $findings:" >&2
  find "$findings" -type f -newer "$start_mark" | head >&2 || true
  grep -E "ERROR|differs|SUMMARY" "$log" | head -20 >&2 || true
  exit 1
fi
