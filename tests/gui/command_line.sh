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
