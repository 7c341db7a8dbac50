#!/usr/bin/env bash
# brenlow's command line as a process: --help and --version print and exit 0
# with no display at all (a window would need one); a bad command line says
# why on stderr and exits 2 before any window.
set -u
program=$1
fail() { echo "FAIL: $*"; exit 1; }
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT

# No display and a platform that needs one: reaching the window fails loudly.
for args in "--help" "-h" "--version" "-V" "somewhere.hex --help"; do
  env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb timeout 20 "$program" $args >"$out" 2>"$err"
  rc=$?
  [ "$rc" = 0 ] || fail "'brenlow $args' exit $rc, want 0: $(cat "$err")"
  [ -s "$err" ] && fail "'brenlow $args' wrote to stderr: $(cat "$err")"
  case $args in
    *-h*) grep -q '^Usage: brenlow \[OPTION\] \[FILE|FOLDER\]$' "$out" || fail "no usage line" ;;
    *) grep -Eqx 'brenlow [0-9]+\.[0-9]+\.[0-9]+(\.[0-9]+)?' "$out" || fail "version: $(cat "$out")" ;;
  esac
  echo "ok: brenlow $args"
done

dir=$(mktemp -d)
trap 'rm -f "$out" "$err"; rm -rf "$dir"' EXIT
for args in "$dir/missing.hex" "--frobnicate" "$dir $dir"; do
  QT_QPA_PLATFORM=offscreen timeout 20 "$program" $args >"$out" 2>"$err"
  rc=$?
  [ "$rc" = 2 ] || fail "'brenlow $args' exit $rc, want 2"
  [ -s "$out" ] && fail "'brenlow $args' wrote to stdout"
  grep -q "^brenlow: " "$err" || fail "'brenlow $args' said: $(cat "$err")"
  grep -q "Try 'brenlow --help'" "$err" || fail "no pointer to --help"
  echo "ok: brenlow $args exits 2: $(grep '^brenlow: ' "$err")"
done

# Without a display, as over SSH: a bad command line is still said as such,
# and a good one says there is nowhere to show the dialog; the toolkit never
# aborts. Each case: exit status, the exact stderr, the arguments.
nodisplay() {  # nodisplay STATUS STDERR ARGS...
  local status=$1 want=$2; shift 2
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 "$program" "$@" >"$out" 2>"$err"
  local rc=$?
  [ "$rc" = "$status" ] || fail "'brenlow $*' without a display: exit $rc, want $status: $(cat "$err")"
  [ "$(cat "$err")" = "$want" ] || fail "'brenlow $*' without a display said: $(cat "$err")"
  [ -s "$out" ] && fail "'brenlow $*' wrote to stdout"
  echo "ok: brenlow $* without a display exits $rc"
}
try="Try 'brenlow --help' for more information."
nowhere="brenlow: no display to show the dialog on (DISPLAY is not set).
Run it in a desktop session, or use brenlow-cli in a terminal."
nodisplay 2 "brenlow: $dir/missing.hex: no such file or folder
$try" "$dir/missing.hex"
nodisplay 2 "brenlow: $dir/missing.hex: no such file or folder
$try" -style fusion "$dir/missing.hex"
nodisplay 2 "brenlow: an empty argument names no file or folder
$try" ""
nodisplay 2 "brenlow: takes one FILE or FOLDER, not 2
$try" "$dir" "$dir"
nodisplay 1 "$nowhere"
nodisplay 1 "$nowhere" "$dir"
nodisplay 1 "$nowhere" -- "$dir"
