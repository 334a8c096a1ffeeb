#!/usr/bin/env bash
# Runs a command in an X server of its own: Xvfb picks a free display itself (-displayfd),
# so test programs started at once, or other programs' X servers, never race for a number.
# With --wm, a window manager (openbox) runs on the server too, so windows get a frame and a
# title bar; the command starts once the manager has taken the screen.
# Usage: own_xserver.sh [--wm] WIDTHxHEIGHTxDEPTH COMMAND [ARG...]
set -u
wm=0
if [ "${1:-}" = --wm ]; then
  wm=1
  shift
fi
screen=$1
shift
tmp=$(mktemp -d)
wm_pid=
trap '[ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null; kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; rm -rf "$tmp"' EXIT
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
export DISPLAY=:$(head -n 1 "$tmp/display")
# On a loaded machine a client that connected as soon as the number came was turned away,
# though the same server answered a moment later: nothing connects until it answers.
for _ in $(seq 300); do
  xprop -root >/dev/null 2>&1 && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
if ! xprop -root >/dev/null 2>&1; then
  cat "$tmp/xvfb.log" >&2
  echo "the X server on $DISPLAY did not answer" >&2
  exit 1
fi
if [ "$wm" = 1 ]; then
  source "$(dirname "$0")/window_manager.sh"
  start_window_manager "$tmp" || exit 1
fi
"$@"
