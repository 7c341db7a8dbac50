#!/usr/bin/env bash
# Runs a Windows program of the windows preset under Wine: the build's test
# discovery, ctest and scripts use it (cmake/mingw-w64-x86_64.cmake names it
# as the emulator).
#   scripts/wine-run.sh PROGRAM.exe [ARGS...]
#   scripts/wine-run.sh --stop      ends the prefix's server and Wine's services
# The prefix is made once ($BRENLOW_WINEPREFIX, else ~/.cache/brenlow-wine);
# a wineserver is kept up for a while after the last program, since a cold
# start costs about a second per program (GoogleTest's discovery would time
# out). Wine's own debug chatter stays off the output; the program's exit
# status is passed on.
set -euo pipefail
. "$(dirname "$0")/wine-steady.sh" "$@"
export WINEPREFIX="${BRENLOW_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/brenlow-wine}"
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installer prompts while a prefix is made.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
# Wine names Unix files in the Unix locale's character set: without a UTF-8
# locale (a bare root, cron) a name outside ASCII cannot be opened at all.
if [ "$(locale charmap 2>/dev/null)" != UTF-8 ]; then export LC_ALL=C.UTF-8; fi
wine64=/usr/lib/wine/wine64
[ -x "$wine64" ] || wine64=$(command -v wine64 || command -v wine)

if [ "${1:-}" = --stop ]; then
  if [ -d "$WINEPREFIX" ]; then wineserver -k 2>/dev/null || true; fi
  exit 0
fi

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  # One maker at a time; the others wait and use its prefix.
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$wine64" wineboot --init </dev/null >/dev/null 2>&1 9>&- || true
    wineserver -w 9>&-
  fi
  exec 9>&-
fi
# A server for this prefix, started if none runs (a second exits at once
# with status 2). Its first program starts Wine's own services, which stay as
# long as the server does: started here with no stream of ours, or they would
# hold the caller's pipes open (a test's output never ending). One caller at
# a time.
(
  flock 9
  # Neither may keep the lock's descriptor.
  if wineserver -p"${BRENLOW_WINESERVER_LINGER:-600}" </dev/null >/dev/null 2>&1 9>&-; then
    "$wine64" cmd.exe /c exit </dev/null >/dev/null 2>&1 9>&- || true
  fi
) 9>"$WINEPREFIX.lock"
case "$(basename -- "${1:-}")" in
  *_tests.exe)
    # A test program (ctest runs these): Wine's own error messages stay on
    # and a failing status is named, so a program that fails inside Wine
    # before its first line still says something.
    if [ "$WINEDEBUG" = -all ]; then export WINEDEBUG=-all,err+all; fi
    status=0
    "$wine64" "$@" || status=$?
    [ "$status" = 0 ] || echo "wine-run: $(basename -- "$1") ended with status $status" >&2
    exit "$status"
    ;;
esac
exec "$wine64" "$@"
