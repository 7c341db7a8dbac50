#!/bin/bash
# The claims across tabs in Chromium itself (its localStorage and
# navigator.locks, not fakes): two frames of one site served from 127.0.0.1
# (a secure context) claim one unit (claims_tabs.html). Needs chromium and
# python3; takes a few seconds.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d)
server=; browser=
cleanup() {
  for pid in $browser $server; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$dir"
}
trap cleanup EXIT
cp "$here/../../../src/web/claims.js" "$here/claims_tabs.html" "$here/claims_frame.html" "$dir/"
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$dir" >"$dir/server.log" 2>&1 &
server=$!
port=
for _ in $(seq 50); do
  port=$(sed -n 's/.*port \([0-9]*\).*/\1/p' "$dir/server.log" | head -1)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "the page server did not start" >&2; exit 1; }
profile=$dir/profile
chromium --headless=new --no-sandbox --disable-gpu --user-data-dir="$profile" \
  --enable-logging=stderr --v=0 "http://127.0.0.1:$port/claims_tabs.html" >"$dir/browser.log" 2>&1 &
browser=$!
for _ in $(seq 300); do
  grep -q 'CLAIMS end' "$dir/browser.log" && break
  sleep 0.1
done
got=$(grep -o 'CLAIMS [^"]*' "$dir/browser.log" | sed 's/^CLAIMS //')
want='a claims: 0
b claims while a holds: 1
b claims, a stale but locked: 1
record after a left: null
locks after a left: 0
b claims after a left: 0
end'
if [ "$got" != "$want" ]; then
  echo "claims in Chromium: expected" >&2; echo "$want" >&2
  echo "got" >&2; echo "$got" >&2
  exit 1
fi
echo "claims in Chromium: as expected"
