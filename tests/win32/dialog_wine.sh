#!/usr/bin/env bash
# The Windows dialog under Wine on a virtual screen (its own Xvfb), with the
# fonts a Windows system has and Wine drawing the title bar:
#  - brenlow.exe opens its dialog within 10 s (the figure is printed); its
#    screenshot at 96 and 144 DPI is kept beside this test's output;
#  - the controls' rectangles read from the running window match the template
#    at the prefix's DPI (tests/win32/DialogProbe.cpp), with the mnemonics and
#    the tab order;
#  - keyboard only: Update with nothing chosen gives "There is no ... selected"
#    boxes titled with the program's name; `brenlow.exe FILE` chooses the file;
#    Esc closes the dialog and the process ends;
#  - F1 and the window menu open the About box, Esc closes it;
#  - `brenlow.exe /?`, `--version` and typing errors answer in a box, with
#    the exit status of the Linux dialog (0, or 2 for a bad command line);
#  - keyboard only over the fake MIDI layer: ports and a file chosen with
#    Alt+letter and arrows, a bad file's outcome, then a good file's update,
#    received byte for byte; what the dialog showed on the way is the same as
#    the Qt dialog shows for the same steps (tests/support/face-texts.txt);
#  - over the fake MIDI layer: a file dropped as the shell drops it is chosen,
#    a unit plugged in and out comes into and leaves the lists;
#  - the faces' conformance table (tests/support/FaceTable.h) through the
#    dialog's own controls (FaceTableOnWin32.cpp): every row passes.
#   dialog_wine.sh BRENLOW.EXE FACE_FAKE.EXE DIALOG_PROBE.EXE FACE_TABLE.EXE
# Screenshots go to $BRENLOW_SHOTS (default: the working directory).
set -uo pipefail
. "$(dirname "$0")/../../scripts/wine-steady.sh" "$@"
brenlow=$(realpath "${1:?usage: dialog_wine.sh BRENLOW.EXE FACE_FAKE.EXE DIALOG_PROBE.EXE}")
fake=$(realpath "${2:?}")
probe=$(realpath "${3:?}")
table=$(realpath "${4:?}")
root=$(cd "$(dirname "$0")/../.." && pwd)
shots=${BRENLOW_SHOTS:-$PWD}
wine64=/usr/lib/wine/wine64
[ -x "$wine64" ] || wine64=$(command -v wine64 || command -v wine)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

work=$(mktemp -d /tmp/brenlow-win32-dialog.XXXXXX)
xvfb_pid=
app_pid=
prefixes=()
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  for p in "${prefixes[@]}"; do WINEPREFIX=$p wineserver -k 2>/dev/null; done
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
ms() { date +%s%3N; }

# A screen of our own.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -1 "$work/display")"

# A prefix per DPI, copied from the one scripts/wine-run.sh keeps (made there
# once): Windows' fonts in it, Wine's own title bar, the DPI.
"$root/scripts/wine-run.sh" cmd.exe /c ver >/dev/null 2>&1 </dev/null
base="${BRENLOW_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/brenlow-wine}"
make_prefix() {  # DPI
  local p="$work/prefix$1" t0
  t0=$(ms)
  cp -a "$base" "$p"
  cp /usr/share/wine/fonts/tahoma*.ttf /usr/share/wine/fonts/marlett.ttf "$p/drive_c/windows/Fonts/"
  prefixes+=("$p")
  # Written into the registry files before the prefix's server starts (a
  # `reg add` each would cost a Wine process start).
  local hex
  hex=$(printf '%08x' "$1")
  sed -i "s/^\"LogPixels\"=dword:.*/\"LogPixels\"=dword:$hex/" "$p/user.reg" "$p/system.reg"
  printf '\n[Software\\\\Wine\\\\X11 Driver]\n"Decorated"="N"\n' >>"$p/user.reg"
  printf '\n[Control Panel\\\\Desktop]\n"LogPixels"=dword:%s\n' "$hex" >>"$p/user.reg"
  export WINEPREFIX=$p
  wineserver -p600
  echo "prefix at $1 DPI ready in $(($(ms) - t0)) ms"
}

P() { "$wine64" "$probe" "$@" 2>&1 | tr -d '\r'; }

# Starts a program in $work/files and waits for its dialog, $limit ms at most
# (10 s; a program's first start in a new prefix also starts Wine's services
# and desktop, and may take longer on a loaded machine); sets $win.
limit=10000
start() {  # EXE [ARGS...]
  local t0
  t0=$(ms)
  (cd "$work/files" && BRENLOW_FACE_RECEIVED="$work/received" BRENLOW_FACE_TEXTS="$work/texts" \
    exec "$wine64" "$@") >"$work/app.log" 2>&1 &
  app_pid=$!
  win=
  while [ -z "$win" ] && [ $(($(ms) - t0)) -lt "$limit" ]; do
    win=$(xdotool search --onlyvisible --name '^Tovrel Brenlow$' 2>/dev/null | head -1)
    [ -n "$win" ] || sleep 0.025
  done
  opened_ms=$(($(ms) - t0))
  if [ -z "$win" ]; then
    fail "$(basename "$1"): no dialog after $limit ms"
    kill "$app_pid" 2>/dev/null
    wait "$app_pid" 2>/dev/null
    app_pid=
    return 1
  fi
  # Painted and answering: the probe reads it.
  for _ in $(seq 1 40); do [ -n "$(P status)" ] && break; sleep 0.05; done
}

# Waits for the program to end; fails after 10 s.
ends() {
  for _ in $(seq 1 200); do kill -0 "$app_pid" 2>/dev/null || { wait "$app_pid"; app_pid=; return 0; }; sleep 0.05; done
  fail "$1: the program did not end"
  return 1
}

keys() { xdotool key --delay 60 "$@"; sleep 0.3; }

expect_box() {  # TEXT: a box with this text, titled with the program's name; dismissed
  local got
  got=$(P wait-box 5)
  if [ "$got" = "$2: $1" ]; then pass "box \"$1\""; else fail "box: wanted \"$2: $1\", got \"$got\""; fi
  keys Return
  # The next keys are the dialog's only once the box has gone.
  for _ in $(seq 1 50); do [ -z "$(P box)" ] && break; sleep 0.1; done
}

expect_status() {  # TEXT [SECONDS]
  local got
  for _ in $(seq 1 $((${2:-3} * 10))); do got=$(P status); [ "$got" = "$1" ] && break; sleep 0.1; done
  if [ "$got" = "$1" ]; then pass "status \"$1\""; else fail "status: wanted \"$1\", got \"$got\""; fi
}

mkdir -p "$work/files/other"
printf ':00000001FF\r\n' >"$work/files/other/elsewhere.hex"
printf ':0300000002000FEC\r\n:00000001FF\r\n' >"$work/files/good.hex"
printf 'this is no programming file\n' >"$work/files/bad.hex"

for dpi in 96 144; do
  make_prefix "$dpi"
  limit=60000 start "$brenlow" || continue
  echo "brenlow.exe at $dpi DPI, first start in a new prefix: dialog open in ${opened_ms} ms"
  sleep 0.3
  import -window "$win" "$shots/dialog-windows-$dpi.png" 2>/dev/null || fail "no screenshot at $dpi DPI"
  if out=$(P rects); then pass "rectangles at $dpi DPI"; else fail "rectangles at $dpi DPI"; fi
  echo "$out" | sed 's/^/    /'
  keys Escape
  ends "Esc at $dpi DPI" && pass "Esc closes the dialog at $dpi DPI"
done

# The real program with no MIDI device: the first missing choice is said in a box.
export WINEPREFIX="$work/prefix96"
start "$brenlow" good.hex
echo "brenlow.exe started again: dialog open in ${opened_ms} ms (bound $limit)"
if P lists | grep -q '^1011:.* \*good.hex'; then pass "brenlow.exe FILE chooses the file"; else fail "brenlow.exe FILE: $(P lists)"; fi
# F1 and the window menu's "About Brenlow..." open the About box; Esc closes
# it and the dialog stays.
about_box() {  # HOW KEYS...
  local how=$1 about=
  shift
  keys "$@"
  for _ in $(seq 1 100); do
    about=$(xdotool search --onlyvisible --name '^About Brenlow$' 2>/dev/null | head -1)
    [ -n "$about" ] && break
    sleep 0.05
  done
  if [ -z "$about" ]; then fail "$how: no About box"; return; fi
  pass "$how opens the About box"
  keys Escape
  for _ in $(seq 1 60); do
    xdotool search --onlyvisible --name '^About Brenlow$' >/dev/null 2>&1 || break
    sleep 0.05
  done
  xdotool search --onlyvisible --name '^About Brenlow$' >/dev/null 2>&1 && fail "$how: Esc left the About box open"
  kill -0 "$app_pid" 2>/dev/null || fail "$how: the dialog ended with the About box"
}
about_box F1 F1
# The window menu's last item (Wine adds an "About Wine" of its own); the
# menu has to be open before the keys that move in it.
keys alt+space
about_box "the window menu" End Return
# "Choose Folder…" from the window menu: the system's folder picker; a
# folder typed there and chosen becomes the dialog's.
keys alt+space
keys End Up Return
picker=
for _ in $(seq 1 100); do
  picker=$(xdotool search --onlyvisible --name '^Choose Folder$' 2>/dev/null | head -1)
  [ -n "$picker" ] && break
  sleep 0.05
done
if [ -n "$picker" ]; then
  pass "the window menu opens the folder picker"
  xdotool type --delay 20 "$(winepath -w "$work/files/other" 2>/dev/null)"
  keys Return
  files=
  for _ in $(seq 1 40); do
    files=$(P lists | grep '^1011:')
    [ "$files" = "1011: elsewhere.hex" ] && break
    sleep 0.05
  done
  if [ "$files" = "1011: elsewhere.hex" ]; then pass "a folder chosen in the picker fills the file list"
  else fail "after the picker the file list shows \"$files\""; fi
else
  fail "the window menu: no folder picker"
fi
keys Tab Tab Tab space  # Cancel, the two lists, Update
expect_box "There is no Midi Output Device selected" brenlow
keys Escape
ends "Esc" || true

# The command line answered in a box, as a program without a console does;
# Enter closes it and the program ends with its status.
cmdline_box() {  # WANT_RC WANT_FIRST_LINE ARGS...
  local want_rc=$1 want=$2 got rc=
  shift 2
  (cd "$work/files" && exec "$wine64" "$brenlow" "$@") >"$work/app.log" 2>&1 &
  app_pid=$!
  got=$(P wait-box 20 | head -n 1)
  if [ "$got" = "brenlow: $want" ]; then pass "brenlow.exe $*: box \"$want\""; else fail "brenlow.exe $*: box \"$got\", wanted \"brenlow: $want\""; fi
  keys Return
  for _ in $(seq 1 200); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.05; done
  if kill -0 "$app_pid" 2>/dev/null; then
    fail "brenlow.exe $*: still running after its box closed"
    kill "$app_pid"
  fi
  wait "$app_pid"; rc=$?
  app_pid=
  [ "$rc" = "$want_rc" ] || fail "brenlow.exe $*: exit $rc, wanted $want_rc"
}
cmdline_box 0 "Usage: brenlow [OPTION] [FILE|FOLDER]" /?
cmdline_box 0 "brenlow $(sed -n 's/^project(.*VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")" --version
cmdline_box 2 "unknown option '--bogus'" --bogus
cmdline_box 2 "takes one FILE or FOLDER, not 2" good.hex bad.hex

# The fake MIDI layer: the whole path by keyboard. The unit leaves its
# ports once done (BRENLOW_FACE_LEAVING), as units commonly do.
BRENLOW_FACE_LEAVING="Unit Out A" BRENLOW_FACE_UNPLUG="$(winepath -w "$work" 2>/dev/null)\unit-left" \
  start "$fake"
keys Tab Tab Tab space
expect_box "There is no Midi Output Device selected" brenlow_face_fake
keys alt+o Home
keys Tab Tab space
expect_box "There is no Midi Input Device selected" brenlow_face_fake
keys alt+i Home
keys Tab space
expect_box "There is no File selected" brenlow_face_fake
keys alt+f Home  # bad.hex, first in the sorted list
keys shift+Tab space
expect_box "The selected File has errors" brenlow_face_fake
keys alt+f End   # good.hex
keys shift+Tab space
expect_status "Download Completed Successfully...Press Escape to quit" 10
# The bar is drawn a moment after its last step: full once that is over.
bar=
for _ in $(seq 1 20); do bar=$(P bar); [ "${bar%/*}" = "${bar#*/}" ] && break; sleep 0.1; done
if [ -n "$bar" ] && [ "${bar%/*}" = "${bar#*/}" ]; then pass "the bar is full at the end ($bar)"
else fail "the bar at the end: $bar"; fi
touch "$work/unit-left"
gone=0
for _ in $(seq 1 100); do P lists | grep -q 'Unit Out A' || { gone=1; break; }; sleep 0.1; done
[ "$gone" = 1 ] || fail "the unit's output left, yet is still listed: $(P lists)"
got=$(P status)
if [ "$got" = "Download Completed Successfully...Press Escape to quit" ]; then
  pass "the outcome stays on the status line when the unit's ports leave"
else fail "when the unit's ports left the status line became \"$got\""; fi
keys Escape
ends "Esc after the update" || true
if [ -s "$work/texts" ] && diff -u "$root/tests/support/face-texts.txt" "$work/texts"; then
  pass "the same status texts and boxes as the Qt dialog"
else
  fail "texts differ from tests/support/face-texts.txt"
fi
if cmp -s "$work/received" "$work/files/good.hex"; then
  pass "the unit received good.hex byte for byte"
else
  fail "the unit received $(wc -c <"$work/received" 2>/dev/null) bytes, not good.hex"
fi

# Enter in a list after the start request asks before it leaves, and the
# question goes away by itself once the transfer it asked about is over (the
# unit confirms 4 s late and takes the file).
if BRENLOW_FACE_CONFIRM_MS=4000 start "$fake"; then
  keys alt+o Home
  keys alt+i Home
  keys alt+f Home Down  # good.hex (End on a list with nothing chosen yet stays)
  keys shift+Tab space
  expect_status "Found End of File" 5  # the start request is out
  keys alt+o Return
  got=$(P wait-box 3)
  want="brenlow_face_fake: The unit was asked to start and has not answered yet; it may be erasing its flash. Stop the transfer?"
  if [ "$got" = "$want" ]; then pass "Enter in a list during the start request asks first"
  else fail "Enter in a list during the start request: wanted the question, got \"$got\""; fi
  withdrawn=0
  for _ in $(seq 1 100); do [ -z "$(P box)" ] && { withdrawn=1; break; }; sleep 0.1; done
  if [ "$withdrawn" = 1 ]; then pass "the question goes once the transfer is over"
  else fail "the question is still open after the transfer: $(P box)"; fi
  expect_status "Download Completed Successfully...Press Escape to quit" 5
  keys Escape
  ends "Esc after the withdrawn question" || true
fi

# Over the fake MIDI layer, what the shell and the device lists do, made
# inside the process (FaceOnFake.cpp): a file dropped on the dialog as the
# shell drops it, and a unit plugged in, then out.
mkdir -p "$work/files/dropped"
printf ':00000001FF\r\n' >"$work/files/dropped/dropped.hex"
export BRENLOW_FACE_DROP BRENLOW_FACE_PLUG="Late Unit" BRENLOW_FACE_UNPLUG
BRENLOW_FACE_DROP=$(winepath -w "$work/files/dropped/dropped.hex" 2>/dev/null)
BRENLOW_FACE_UNPLUG="$(winepath -w "$work" 2>/dev/null)\unplugged"  # not there yet
# lists_show ID PATTERN [SECONDS]: the list's line matches within the time.
lists_show() {
  for _ in $(seq 1 $((${3:-5} * 10))); do P lists | grep -q "^$1:$2" && return 0; sleep 0.1; done
  return 1
}
if start "$fake"; then
  if lists_show 1011 ' \*dropped.hex$'; then pass "a file dropped on the dialog is chosen, in its folder's list"
  else fail "after the drop the file list shows: $(P lists | grep '^1011:')"; fi
  if lists_show 1006 '.* Late Unit\b' && lists_show 1007 '.* Late Unit\b'; then
    pass "a unit plugged in appears in both lists"
    touch "$work/unplugged"
    gone=0
    for _ in $(seq 1 100); do P lists | grep -q 'Late Unit' || { gone=1; break; }; sleep 0.1; done
    if [ "$gone" = 1 ]; then pass "the unit unplugged leaves both lists"
    else fail "the unit unplugged is still listed: $(P lists)"; tail -5 "$work/app.log"; fi
  else
    fail "the unit plugged in is not listed: $(P lists)"
  fi
  keys Escape
  ends "Esc after the drop" || true
fi
unset BRENLOW_FACE_DROP BRENLOW_FACE_PLUG BRENLOW_FACE_UNPLUG

# The conformance table: each row in a folder of its own under $work/table,
# its outcome in $work/table.txt ("rows N", then "ok I NAME" or "FAIL I NAME"
# and what differed).
mkdir -p "$work/table"
t0=$(ms)
(cd "$work/table" && BRENLOW_FACE_TABLE="$(winepath -w "$work/table.txt" 2>/dev/null)" \
  timeout 240 "$wine64" "$table") >"$work/table.log" 2>&1
table_rc=$?
rows=$(sed -n 's/^rows //p' "$work/table.txt" 2>/dev/null)
passed=$(grep -c '^ok ' "$work/table.txt" 2>/dev/null)
sed 's/^/    /' "$work/table.txt" 2>/dev/null
if [ -n "$rows" ] && [ "$rows" -gt 0 ] && [ "$passed" = "$rows" ] && [ "$table_rc" = 0 ]; then
  pass "the conformance table: $passed of $rows rows as the model gives them ($(($(ms) - t0)) ms)"
else
  fail "the conformance table: ${passed:-0} of ${rows:-?} rows passed (exit $table_rc)"
  tail -5 "$work/table.log"
fi

echo "win32.dialog: $failures failure(s)"
[ "$failures" = 0 ]
