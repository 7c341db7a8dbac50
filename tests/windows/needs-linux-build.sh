#!/usr/bin/env bash
# needs-linux-build.sh PROGRAM -- CMD...
# Runs CMD, which needs PROGRAM from the Linux build (the default preset). The
# Windows build alone never makes it: without it the test is skipped, and says
# how to build it (scripts/test-windows.sh does).
set -u
program=$1
shift
[ "${1:-}" = "--" ] && shift
if [ ! -x "$program" ]; then
  echo "skipped: no $(basename "$program") of the Linux build at $program;" \
       "'cmake --preset default && cmake --build --preset default --target $(basename "$program")'" \
       "builds it (scripts/test-windows.sh does)"
  exit 77
fi
exec "$@"
