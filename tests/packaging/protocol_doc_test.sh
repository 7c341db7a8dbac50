#!/usr/bin/env bash
# docs/protocol.md quotes the emulator's options and exit codes for firmware
# authors; this keeps the quote equal to what the program prints.
set -euo pipefail
doc=$1 emulator=$2
quoted=$(sed -n '/^The emulator.s options and exit codes/,$p' "$doc" | sed -n '/^```$/,/^```$/p' | sed '1d;$d')
printed=$("$emulator" --help | sed -n '/^Options:/,$p')
if [ "$quoted" != "$printed" ]; then
  echo "docs/protocol.md quotes options that differ from brenlow-unit-emulator --help:"
  diff <(echo "$quoted") <(echo "$printed") || true
  exit 1
fi
echo "docs/protocol.md quotes the emulator's options as it prints them"
