#!/usr/bin/env bash
# Runs a command in an X server of its own (see x_server.sh for how the server is started).
# With --wm, a window manager (openbox) runs on the server too, so windows get a frame and a
# title bar; the command starts once the manager has taken the screen. When the command fails,
# the server's and the manager's logs are kept and their ends printed.
# Usage: own_xserver.sh [--wm] WIDTHxHEIGHTxDEPTH COMMAND [ARG...]
set -u
wm=0
if [ "${1:-}" = --wm ]; then
  wm=1
  shift
fi
screen=$1
shift
support=$(dirname "$0")
source "$support/x_server.sh"
source "$support/window_manager.sh"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/brvscan-xserver.XXXXXX")
xvfb_pid=
wm_pid=
status=1

# Ends the manager and the server; keeps the logs of a failed run.
finish() {
  local log
  stop_x_process "$wm_pid"
  stop_x_process "$xvfb_pid"
  if [ "$status" = 0 ]; then
    rm -rf "$tmp"
    return
  fi
  echo "own X server: the logs are kept in $tmp" >&2
  for log in "$tmp"/*.log; do
    echo "own X server: $log (last 20 lines):" >&2
    tail -n 20 "$log" | sed 's/^/  /' >&2
  done
}
trap finish EXIT
trap 'exit 130' INT TERM

start_x_server "$tmp" "$screen" || exit 1
if [ "$wm" = 1 ]; then
  start_window_manager "$tmp" || exit 1
fi
"$@"
status=$?
exit "$status"
