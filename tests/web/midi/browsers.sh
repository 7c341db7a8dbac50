#!/bin/bash
# The page's MIDI layer and claims in the browsers themselves, not fakes,
# from pages served on 127.0.0.1 (a secure context):
# - claims_tabs.html: two frames of one site (two pages, one origin) claim
#   one unit over the browser's own localStorage and navigator.locks, in
#   Chromium and in Firefox ESR;
# - firefox_midi.html: the probe module (the real MIDI layer over Web MIDI)
#   on the test ports Firefox offers with midi.testing: what it sends to the
#   control port comes back on its input, a note asks it to plug or unplug
#   its state test input, and one output is always held elsewhere.
# Each page says its steps on the console; they are compared whole.
#   browsers.sh [BUILD_DIR]   (default build/web; the probe module is there)
# Needs chromium, firefox-esr and python3; a few seconds per page.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../../build/web}
probe=$build/tests/web/midi/brenlow_web_midi_probe
[ -f "$probe.js" ] || { echo "no probe module at $probe.js: build the web preset first" >&2; exit 2; }
dir=$(mktemp -d)
server=; browser=
# A browser runs in a process group of its own: Firefox starts itself
# again in a new profile, and the first process is gone by then.
stop_browser() {
  [ -n "$browser" ] || return 0
  kill -TERM -- "-$browser" 2>/dev/null || true
  wait "$browser" 2>/dev/null || true
  for _ in $(seq 50); do
    kill -0 -- "-$browser" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL -- "-$browser" 2>/dev/null || true
  browser=
}
cleanup() {
  stop_browser
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
mkdir "$dir/site"
cp "$here/../../../src/web/claims.js" "$here/../../../src/web/webmidi.js" "$probe.js" "$probe.wasm" \
  "$here"/*.html "$dir/site/"
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$dir/site" >"$dir/server.log" 2>&1 &
server=$!
port=
for _ in $(seq 50); do
  port=$(sed -n 's/.*port \([0-9]*\).*/\1/p' "$dir/server.log" | head -1)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "the page server did not start" >&2; exit 1; }

# The command for BROWSER on URL, into `cmd`: each run in a profile of its
# own (one that a browser just ended in may still be locked), told to grant
# MIDI without asking and to show the page's console on its output.
browser_command() {
  local profile
  profile=$(mktemp -d -p "$dir")
  case $1 in
    chromium)
      cmd=(chromium --headless=new --no-sandbox --disable-gpu --user-data-dir="$profile"
           --enable-logging=stderr --v=0 "$2") ;;
    firefox)
      cat >"$profile/user.js" <<'PREFS'
user_pref("devtools.console.stdout.content", true);
user_pref("dom.webmidi.enabled", true);
user_pref("dom.webmidi.gated", false);
user_pref("midi.prompt.testing", true);
user_pref("midi.testing", true);
user_pref("media.navigator.permission.disabled", true);
PREFS
      cmd=(firefox-esr -headless -no-remote -profile "$profile" "$2") ;;
  esac
}

# run BROWSER PAGE WANT: the page's lines (after "STEP ") until "end", or 60 s.
run() {
  local name=$1 page=$2 want=$3 log=$dir/$1-$2.log got cmd
  browser_command "$name" "http://127.0.0.1:$port/$page"
  setsid "${cmd[@]}" >"$log" 2>&1 &
  browser=$!
  for _ in $(seq 600); do
    grep -q 'STEP end' "$log" && break
    sleep 0.1
  done
  stop_browser
  got=$(grep -o 'STEP [^"]*' "$log" | sed 's/^STEP //' || true)
  if [ "$got" != "$want" ]; then
    printf '%s in %s: expected\n%s\ngot\n%s\n' "$page" "$name" "$want" "$got" >&2
    return 1
  fi
  echo "$page in $name: as expected"
}

claims='a claims: 0
b claims while a holds: 1
b claims, a stale but locked: 1
record after a left: null
locks after a left: 0
b claims after a left: 0
end'
run chromium claims_tabs.html "$claims"
run firefox claims_tabs.html "$claims"

run firefox firefox_midi.html 'status answered=;silent=Web MIDI;late=
outputs Test Control MIDI Device Output Port|Always Closed MIDI Device Output Port|Test State MIDI Device Output Port
inputs Test Control MIDI Device Input Port
status answered=Web MIDI;silent=;late=
out open 0
in open 0
in queue+start 0 0
send 0
echo OPEN DATA:000090
in close 0 0 0
send 0
told 1 inputs Test Control MIDI Device Input Port|Test State MIDI Device Input Port
in open 0
in queue+start 0 0
send 0
events OPEN CLOSE start 6
in close 0 0 0 events OPEN CLOSE LONG::done
inputs Test Control MIDI Device Input Port
send 0
in open 0 close 0
out close 0
always closed open 0
always closed send 6 6
out close 0
end'
