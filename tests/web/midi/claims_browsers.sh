#!/bin/bash
# The claims across tabs in the browsers themselves (their own localStorage
# and navigator.locks, not fakes): two frames of one site served from
# 127.0.0.1 (a secure context) claim one unit (claims_tabs.html), in
# Chromium and in Firefox ESR. Needs chromium, firefox-esr and python3; a few
# seconds each.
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
mkdir "$dir/site"
cp "$here/../../../src/web/claims.js" "$here/claims_tabs.html" "$here/claims_frame.html" "$dir/site/"
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$dir/site" >"$dir/server.log" 2>&1 &
server=$!
port=
for _ in $(seq 50); do
  port=$(sed -n 's/.*port \([0-9]*\).*/\1/p' "$dir/server.log" | head -1)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "the page server did not start" >&2; exit 1; }
url="http://127.0.0.1:$port/claims_tabs.html"

want='a claims: 0
b claims while a holds: 1
b claims, a stale but locked: 1
record after a left: null
locks after a left: 0
b claims after a left: 0
end'

# Runs the page in one browser (the command in "$@", its console on its
# output) until it says "end", or 60 s.
run() {
  local name=$1 log=$dir/$1.log
  shift
  "$@" >"$log" 2>&1 &
  browser=$!
  for _ in $(seq 600); do
    grep -q 'CLAIMS end' "$log" && break
    sleep 0.1
  done
  kill "$browser" 2>/dev/null || true
  wait "$browser" 2>/dev/null || true
  browser=
  local got
  got=$(grep -o 'CLAIMS [^"]*' "$log" | sed 's/^CLAIMS //' || true)
  if [ "$got" != "$want" ]; then
    printf 'claims in %s: expected\n%s\ngot\n%s\n' "$name" "$want" "$got" >&2
    return 1
  fi
  echo "claims in $name: as expected"
}

run Chromium chromium --headless=new --no-sandbox --disable-gpu --user-data-dir="$dir/chromium" \
  --enable-logging=stderr --v=0 "$url"
mkdir "$dir/firefox"
echo 'user_pref("devtools.console.stdout.content", true);' >"$dir/firefox/user.js"
run Firefox firefox-esr -headless -no-remote -profile "$dir/firefox" "$url"
