#!/usr/bin/env bash
# Writes a program's manual page (section 1, gzipped) from its own --help, so
# the page never drifts from the program.
# Usage: man-page.sh PROGRAM VERSION NAME-LINE INCLUDE OUT.1.gz
set -euo pipefail
prog=$1 version=$2 name=$3 include=$4 out=$5
# The dialog is a Qt program: no display is needed to ask it for its help, and
# a program that opens its window anyway must not start a JACK server.
export QT_QPA_PLATFORM=offscreen JACK_NO_START_SERVER=1

# A program that opens a window instead of printing its help would hang
# help2man: ask it once, with a deadline, first.
if ! help=$(timeout 10 "$prog" --help </dev/null 2>&1) || [ -z "$help" ]; then
  echo "man-page.sh: $(basename "$prog") --help did not print its help and exit;" \
       "its manual page holds only the description" >&2
  # help2man needs a program that answers --help: a stand-in that gives the
  # usage line alone.
  shim_dir=$(mktemp -d)
  trap 'rm -rf "$shim_dir"' EXIT
  base=$(basename "$prog")
  printf '#!/bin/sh\necho "Usage: %s"\n' "$base" >"$shim_dir/$base"
  chmod +x "$shim_dir/$base"
  prog=$shim_dir/$base
fi

help2man --no-info --section=1 --version-string="$version" --name="$name" \
  --include="$include" "$prog" | gzip -9n >"$out.tmp"
mv "$out.tmp" "$out"
