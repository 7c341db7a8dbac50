#!/usr/bin/env bash
# The installer under Wine, in a prefix of its own: a silent install puts the
# programs, the licence and the protocol sheet in Program Files, a Start menu
# entry, "Open with" for .hex and an Apps & features entry; the installed
# programs run (brenlow-cli.exe --version; brenlow.exe opens its dialog on a
# screen of its own and closes with Esc); a silent uninstall leaves nothing
# in the whole prefix (every file and folder, every registry key, empty ones
# too, and every value that names us), once Windows has started again for
# what it could not remove at once. With Brenlow running, a silent install
# changes nothing (exit 2), and a silent uninstall leaves the program files to
# the next start of Windows (exit 3010), after which nothing is left either.
# Prints the install time.
#   installer_wine.sh SETUP.EXE
set -uo pipefail
. "$(dirname "$0")/../../scripts/wine-steady.sh" "$@"
setup=$(realpath "${1:?usage: installer_wine.sh SETUP.EXE}")
root=$(cd "$(dirname "$0")/../.." && pwd)
wine64=/usr/lib/wine/wine64
[ -x "$wine64" ] || wine64=$(command -v wine64 || command -v wine)
# No menu builder: it would write the Start menu entry into the desktop's
# menus (outside the prefix, in the real home).
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

work=$(mktemp -d /tmp/brenlow-win32-setup.XXXXXX)
xvfb_pid=
cleanup() {
  WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap "exit 1" INT TERM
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

# What the whole prefix holds: every file and folder, every registry key
# (an empty one too), and every registry line that names us.
snapshot() {  # OUT
  (cd "$drive" && find . | sort) >"$1.files"
  grep -h '^\[' "$WINEPREFIX"/*.reg | sed 's/\] [0-9]*$/]/' | sort >"$1.keys"
  grep -hi 'brenlow' "$WINEPREFIX"/*.reg | sort >"$1.ours"
}
# Compares the prefix with snapshot BEFORE: what is left of us, and what else.
# SKIP: a pattern of files not to count.
expect_as_before() {  # BEFORE WHAT [SKIP]
  snapshot "$work/now"
  if diff <(grep -v "${3:-^$}" "$1.files") <(grep -v "${3:-^$}" "$work/now.files") >"$work/files.diff"; then
    pass "$2: no file left behind"
  else
    fail "$2: files differ:"; sed 's/^/    /' "$work/files.diff" | head -20
  fi
  if diff "$1.keys" "$work/now.keys" >"$work/keys.diff" && diff "$1.ours" "$work/now.ours" >>"$work/keys.diff"; then
    pass "$2: no registry key or value left behind"
  else
    fail "$2: registry differs:"; sed 's/^/    /' "$work/keys.diff" | head -20
  fi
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

# start_brenlow: the installed dialog on the screen (sets app and win);
# close_brenlow: Esc, and it is gone.
start_brenlow() {
  "$wine64" "C:\\Program Files\\Brenlow\\brenlow.exe" >/dev/null 2>&1 &
  app=$!
  win=
  local t0; t0=$(ms)
  while [ -z "$win" ] && [ $(($(ms) - t0)) -lt 10000 ]; do
    win=$(xdotool search --onlyvisible --name '^Tovrel Brenlow$' 2>/dev/null | head -1)
    [ -n "$win" ] || sleep 0.025
  done
  [ -n "$win" ] && sleep 0.5
  [ -n "$win" ]
}
close_brenlow() {
  xdotool key Escape
  for _ in $(seq 1 200); do kill -0 "$app" 2>/dev/null || break; sleep 0.05; done
  if kill -0 "$app" 2>/dev/null; then kill "$app"; wait "$app" 2>/dev/null; return 1; fi
  wait "$app" 2>/dev/null
}
install() {  # WHAT: a silent install that must succeed
  "$wine64" "$(winepath -w "$setup" 2>/dev/null || echo "Z:$setup")" /S
  local rc=$?
  wineserver -w
  [ "$rc" = 0 ] || fail "$1: the installer exited $rc"
}

if start_brenlow; then
  close_brenlow && pass "installed brenlow.exe opens and closes" || fail "installed brenlow.exe did not close on Esc"
else
  fail "installed brenlow.exe showed no dialog"
  kill "$app" 2>/dev/null; wait "$app" 2>/dev/null
fi

# restart: Windows starts again, and does what was left to its next start.
restart() {
  "$wine64" wineboot -r >/dev/null 2>&1
  wineserver -w
}

t0=$(ms)
"$wine64" "C:\\Program Files\\Brenlow\\uninstall.exe" /S
rc=$?
# The uninstaller runs on from a copy of itself: wait for Wine to finish.
wineserver -w
echo "silent uninstall: exit $rc in $(($(ms) - t0)) ms"
[ "$rc" = 0 ] || fail "the uninstaller exited $rc"
# That copy cannot remove itself: Windows does, at its next start.
expect_as_before "$work/before" "uninstall" '/Temp/~nsu[0-9]*\.tmp'
restart
expect_as_before "$work/before" "uninstall, after the next start"

# With Brenlow running, its files cannot be replaced or removed: the
# installer changes nothing (exit 2), and a silent uninstall removes the
# rest and leaves the program files to the next start of Windows (exit 3010).
install "install again"
snapshot "$work/installed"
if start_brenlow; then
  # (No wineserver -w while Brenlow runs: it waits for every program.)
  "$wine64" "$(winepath -w "$setup" 2>/dev/null || echo "Z:$setup")" /S
  rc=$?
  [ "$rc" = 2 ] && pass "the installer refuses while Brenlow runs" ||
    fail "the installer over a running Brenlow exited $rc"
  expect_as_before "$work/installed" "install over a running Brenlow"
  # Run in place (_?=), so its exit status is the uninstall's; from a batch
  # file, since _?= takes the rest of the command line as it is, unquoted.
  # (The status is printed: a process's exit status keeps 8 bits of it.)
  printf '@echo off\r\n"C:\\Program Files\\Brenlow\\uninstall.exe" /S _?=C:\\Program Files\\Brenlow\r\necho %%ERRORLEVEL%%\r\n' >"$work/uninstall.bat"
  rc=$("$wine64" cmd /c "$(winepath -w "$work/uninstall.bat" 2>/dev/null)" </dev/null | tr -d '\r')
  [ "$rc" = 3010 ] && pass "uninstall while Brenlow runs: the rest at the next start (3010)" ||
    fail "the uninstaller while Brenlow runs exited $rc"
  [ -f "$menu" ] && fail "the Start menu entry stayed"
  close_brenlow || fail "brenlow.exe did not close on Esc after the uninstall"
  wineserver -w
  restart
  expect_as_before "$work/before" "uninstall while Brenlow ran, after the next start"
else
  fail "installed brenlow.exe showed no dialog the second time"
fi

# Not silent: the uninstaller asks to close Brenlow before anything goes;
# once it is closed, Retry goes on, and everything goes at once.
window() {  # window NAME: the first visible window of that name, within 10 s
  local t0 w=; t0=$(ms)
  while [ -z "$w" ] && [ $(($(ms) - t0)) -lt 10000 ]; do
    w=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1)
    [ -n "$w" ] || sleep 0.05
  done
  echo "$w"
}
install "install a third time"
if start_brenlow; then
  "$wine64" "C:\\Program Files\\Brenlow\\uninstall.exe" >/dev/null 2>&1 &
  # Its question comes before its own window, under the same name.
  if [ -n "$(window '^Brenlow Uninstall$')" ]; then
    sleep 0.5
    xdotool key Return  # Retry, with Brenlow still running: asked again
    sleep 1.5
    [ -f "$dir/LICENSE.txt" ] && [ -f "$menu" ] && [ -n "$(window '^Brenlow Uninstall$')" ] &&
      pass "the uninstaller asks until Brenlow is closed, nothing removed meanwhile" ||
      fail "the uninstaller went on while Brenlow ran"
    kill "$app"; wait "$app" 2>/dev/null  # Brenlow closed (the question keeps the keyboard)
    xdotool key Return                    # Retry
    sleep 1
    xdotool key Return                    # its confirmation page: Uninstall
    t0=$(ms)
    while [ -f "$dir/brenlow.exe" ] && [ $(($(ms) - t0)) -lt 10000 ]; do sleep 0.05; done
    sleep 0.5
    xdotool key Return                    # Close
    wineserver -w
    restart
    expect_as_before "$work/before" "uninstall after Brenlow was closed on its question"
  else
    fail "the uninstaller showed no question while Brenlow ran"
  fi
else
  fail "installed brenlow.exe showed no dialog the third time"
fi

echo "win32.installer: $failures failure(s)"
[ "$failures" = 0 ]
