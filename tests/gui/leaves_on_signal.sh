#!/usr/bin/env bash
# Starts brenlow, waits until it holds the signals back for itself (blocked
# signal mask), sends SIGTERM and SIGINT runs, and wants a normal exit.
set -u
program=$1
for sig in TERM INT; do
  dir=$(mktemp -d)
  (cd "$dir" && exec "$program") &
  pid=$!
  deadline=$((SECONDS + 20))
  # SIGHUP, SIGINT and SIGTERM blocked: bits 0, 1 and 14 of the mask.
  until mask=$(awk '/^SigBlk:/ {print $2}' /proc/$pid/status 2>/dev/null) &&
        [ -n "$mask" ] && (( (16#$mask & 0x4003) == 0x4003 )); do
    if ((SECONDS > deadline)) || ! kill -0 "$pid" 2>/dev/null; then
      kill -KILL "$pid" 2>/dev/null
      echo "FAIL: brenlow did not start"; exit 1
    fi
    sleep 0.05
  done
  kill -"$sig" "$pid"
  wait "$pid"; rc=$?
  rm -rf "$dir"
  [ "$rc" = 0 ] || { echo "FAIL: exit status $rc after SIG$sig, want 0"; exit 1; }
  echo "ok: SIG$sig ends brenlow normally"
done
