#!/usr/bin/env bash
# Times the programming-file check of the web build (WebAssembly) against the
# native one on a valid CR LF Intel HEX file of 100 MB:
#   native            build/default's brenlow-cli check, as a process
#   wasm under node   build/web's brenlow-cli check, as a process
#   wasm in Chromium  the same program linked for a page (brenlow-cli-page),
#                     timed inside headless Chromium around each check, the
#                     file already in the page's memory
# A process's figure is its median wall time less the median of the same
# command on a one-record file (starting node and compiling the module is no
# part of the check). Prints ms, MB/s (1 MB = 1,000,000 bytes) and the ratio
# to native (goal: at most 3).
#
#   scripts/bench-web.sh      RUNS=n sets the runs per figure (median, default 7)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
runs="${RUNS:-7}"
source scripts/bench-timing.sh

[ -f build/default/build.ninja ] || cmake --preset default >/dev/null
cmake --build build/default --target brenlow-cli brenlow_gen_hex >/dev/null
[ -f build/web/build.ninja ] || cmake --preset web >/dev/null
cmake --build --preset web --target brenlow-cli brenlow-cli-page >/dev/null
command -v chromium >/dev/null || { echo "bench: no chromium (scripts/setup.sh web)" >&2; exit 1; }

tmp="$(mktemp -d "${TMPDIR:-/tmp}/brenlow-bench-web.XXXXXX")"
server="" browser=""
cleanup() {
  [ -z "$browser" ] || { kill "$browser" 2>/dev/null; wait "$browser" 2>/dev/null || true; }
  [ -z "$server" ] || { kill "$server" 2>/dev/null; wait "$server" 2>/dev/null || true; }
  rm -rf "$tmp"
}
trap cleanup EXIT

site="$tmp/site"
mkdir "$site"
build/default/bench/check/brenlow_gen_hex 100MB "$site/fw-100MB.hex"
printf ':00000001FF\r\n' > "$site/fw-one.hex"
bytes=$(stat -c %s "$site/fw-100MB.hex")
cat "$site/fw-100MB.hex" >/dev/null  # in the page cache for every run alike

# check_us CLI: the median time of its check of the 100 MB file, its start
# and end left out.
check_us() {
  local out whole one
  out=$("$1" check "$site/fw-100MB.hex") && [ "$out" = "Found End of File" ] ||
    { echo "bench: $1 did not pass the generated file: $out" >&2; exit 1; }
  whole=$(median_us "$1" check "$site/fw-100MB.hex")
  one=$(median_us "$1" check "$site/fw-one.hex")
  echo $((whole - one)) "$one"
}
read -r native_us native_start <<<"$(check_us build/default/src/cli/brenlow-cli)"
read -r node_us node_start <<<"$(check_us build/web/src/cli/brenlow-cli)"

# Chromium: the page posts its medians (ms) to the server; the browser is
# given two minutes.
cp bench/web/check.html build/web/src/cli/brenlow-cli-page.js build/web/src/cli/brenlow-cli-page.wasm "$site/"
python3 bench/web/serve.py "$site" "$tmp/result.json" >"$tmp/port" 2>"$tmp/server.log" &
server=$!
for ((i = 0; i < 50; i++)); do [ -s "$tmp/port" ] && break; sleep 0.1; done
port=$(head -n 1 "$tmp/port")
chromium --headless --no-sandbox --disable-gpu --no-first-run --user-data-dir="$tmp/profile" \
  "http://127.0.0.1:$port/check.html?files=fw-one.hex,fw-100MB.hex&runs=$runs" \
  >"$tmp/chromium.log" 2>&1 &
browser=$!
for ((i = 0; i < 1200; i++)); do [ -e "$tmp/result.json" ] && break; sleep 0.1; done
[ -e "$tmp/result.json" ] || { echo "bench: no figures from Chromium in 120 s" >&2; exit 1; }
chromium_us=$(python3 - "$tmp/result.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))
if "error" in r:
    sys.exit("bench: in Chromium: " + r["error"])
print(round(r["files"]["fw-100MB.hex"]["medianMs"] * 1000))
PY
)

ms() { awk -v us="$1" 'BEGIN { printf "%.1f", us / 1000 }'; }
printf '%-18s %12s %10s %10s %16s\n' "100MB check" "ms" "MB/s" "x native" "start+end ms"
printf '%-18s %12s %10s %10s %16s\n' native "$(ms "$native_us")" "$(mbps "$bytes" "$native_us")" 1.00 "$(ms "$native_start")"
printf '%-18s %12s %10s %10s %16s\n' "wasm under node" "$(ms "$node_us")" "$(mbps "$bytes" "$node_us")" \
  "$(ratio "$node_us" "$native_us")" "$(ms "$node_start")"
printf '%-18s %12s %10s %10s %16s\n' "wasm in Chromium" "$(ms "$chromium_us")" "$(mbps "$bytes" "$chromium_us")" \
  "$(ratio "$chromium_us" "$native_us")" "-"
echo
echo "100MB: the WebAssembly check takes $(ratio "$node_us" "$native_us")x native's time under node and" \
     "$(ratio "$chromium_us" "$native_us")x in Chromium (goal <= 3)"
# The page's time to interactive (from navigation until the dialog takes
# input), in headless Chromium from 127.0.0.1.
bash tests/web/npm-ready.sh
(cd tests/web/page && BRENLOW_PAGE_DIR="$root/build/web/page" node time-to-interactive.mjs 10)
