#!/usr/bin/env bash
# The installer under Wine, in a prefix of its own: a silent install puts the
# programs, the licence and the protocol sheet in Program Files, a Start menu
# entry, "Open with" for .hex and an Apps & features entry; the installed
# programs run (brenlow-cli.exe --version; brenlow.exe opens its dialog on a
# screen of its own and closes with Esc); a silent uninstall leaves no file
# and no registry key of ours behind. Prints the install time.
#   installer_wine.sh SETUP.EXE
set -uo pipefail
setup=$(realpath "${1:?usage: installer_wine.sh SETUP.EXE}")
root=$(cd "$(dirname "$0")/../.." && pwd)
wine64=/usr/lib/wine/wine64
[ -x "$wine64" ] || wine64=$(command -v wine64 || command -v wine)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

work=$(mktemp -d /tmp/brenlow-win32-setup.XXXXXX)
xvfb_pid=
cleanup() {
  WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
ms() { date +%s%3N; }

# A screen of our own from the start: Wine's desktop process, started by the
# first program, binds the session to the display it found.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -1 "$work/display")"

"$root/scripts/wine-run.sh" cmd.exe /c ver >/dev/null 2>&1 </dev/null
base="${BRENLOW_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/brenlow-wine}"
cp -a "$base" "$work/prefix"
export WINEPREFIX="$work/prefix"
drive="$WINEPREFIX/drive_c"
dir="$drive/Program Files/Brenlow"
menu="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/Brenlow.lnk"

# What the prefix holds before: every file, and the registry's keys.
snapshot() {  # OUT
  (cd "$drive" && find . -path ./windows/temp -prune -o -path ./users -prune -o -print | sort) >"$1.files"
  grep -h '^\[' "$WINEPREFIX/system.reg" "$WINEPREFIX/user.reg" | sed 's/\] [0-9]*$/]/' | sort >"$1.keys"
}
wineserver -w
snapshot "$work/before"

t0=$(ms)
"$wine64" "$(winepath -w "$setup" 2>/dev/null || echo "Z:$setup")" /S
rc=$?
wineserver -w
echo "silent install: exit $rc in $(($(ms) - t0)) ms (installer $(stat -c %s "$setup") bytes)"
[ "$rc" = 0 ] || fail "the installer exited $rc"

for f in brenlow.exe brenlow-cli.exe LICENSE.txt protocol.md uninstall.exe; do
  [ -f "$dir/$f" ] && pass "installed $f" || fail "not installed: $f"
done
[ -f "$menu" ] && pass "Start menu entry" || fail "no Start menu entry"
reg() { "$wine64" reg query "$@" 2>/dev/null | tr -d '\r'; }
reg 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Brenlow' | grep -q 'DisplayVersion.*1\.0\.0\.1' &&
  pass "Apps & features entry" || fail "no Apps & features entry"
reg 'HKLM\Software\Classes\.hex\OpenWithProgids' | grep -q 'Brenlow.hex' &&
  pass "offered in Open with for .hex" || fail "not in Open with for .hex"
reg 'HKLM\Software\Classes\SystemFileAssociations\.hex\shell\Brenlow' | grep -q 'Open with Brenlow' &&
  pass "\"Open with Brenlow\" on .hex" || fail "no \"Open with Brenlow\" verb"
if reg 'HKLM\Software\Classes\.hex' /ve | grep -qi brenlow; then
  fail ".hex's default program was changed"
else
  pass ".hex's default program left alone"
fi

out=$("$wine64" "C:\\Program Files\\Brenlow\\brenlow-cli.exe" --version 2>&1 | tr -d '\r')
case "$out" in *1.0.0.1*) pass "installed brenlow-cli.exe runs: $out" ;; *) fail "brenlow-cli.exe --version: $out" ;; esac

"$wine64" "C:\\Program Files\\Brenlow\\brenlow.exe" >/dev/null 2>&1 &
app=$!
win=
t0=$(ms)
while [ -z "$win" ] && [ $(($(ms) - t0)) -lt 10000 ]; do
  win=$(xdotool search --onlyvisible --name '^Tovrel Brenlow$' 2>/dev/null | head -1)
  [ -n "$win" ] || sleep 0.025
done
if [ -n "$win" ]; then
  sleep 0.5
  xdotool key Escape
  for _ in $(seq 1 200); do kill -0 "$app" 2>/dev/null || break; sleep 0.05; done
  if kill -0 "$app" 2>/dev/null; then fail "installed brenlow.exe did not close on Esc"; kill "$app"; else pass "installed brenlow.exe opens and closes"; fi
else
  fail "installed brenlow.exe showed no dialog"
  kill "$app" 2>/dev/null
fi
wait "$app" 2>/dev/null

t0=$(ms)
"$wine64" "C:\\Program Files\\Brenlow\\uninstall.exe" /S
# The uninstaller runs on from a copy of itself: wait for Wine to finish.
wineserver -w
echo "silent uninstall: $(($(ms) - t0)) ms"
snapshot "$work/after"
if diff "$work/before.files" "$work/after.files" >"$work/files.diff"; then
  pass "no file left behind"
else
  fail "files differ after uninstall:"; sed 's/^/    /' "$work/files.diff" | head -20
fi
if diff "$work/before.keys" "$work/after.keys" | grep -i 'brenlow\|\.hex' >"$work/keys.diff"; then
  fail "registry keys left behind:"; sed 's/^/    /' "$work/keys.diff" | head -20
else
  pass "no registry key left behind"
fi

echo "win32.installer: $failures failure(s)"
[ "$failures" = 0 ]
