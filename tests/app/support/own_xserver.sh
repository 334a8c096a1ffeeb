#!/usr/bin/env bash
# Runs a command in an X server of its own: Xvfb picks a free display itself (-displayfd),
# so test programs started at once, or other programs' X servers, never race for a number.
# Usage: own_xserver.sh WIDTHxHEIGHTxDEPTH COMMAND [ARG...]
set -u
screen=$1
shift
tmp=$(mktemp -d)
trap 'kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; rm -rf "$tmp"' EXIT
exec 5>"$tmp/display"
Xvfb -displayfd 5 -screen 0 "$screen" -nolisten tcp >"$tmp/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 5>&-
for _ in $(seq 300); do
  [ -s "$tmp/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
if [ ! -s "$tmp/display" ]; then
  cat "$tmp/xvfb.log" >&2
  echo "Xvfb did not start" >&2
  exit 1
fi
DISPLAY=:$(head -n 1 "$tmp/display") "$@"
