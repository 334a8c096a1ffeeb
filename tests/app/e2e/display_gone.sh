#!/usr/bin/env bash
# The real brvscan program ends once its display is gone: its main window open (so its export
# thread, scan thread and page saver wait for work) in a private X server, the server is ended;
# the program then stops its workers and ends. How soon is for the benchmarks: one still
# running a minute later hangs, however loaded the machine.
#
# Usage: display_gone.sh BRVSCAN_BINARY SETPARAM_SOURCE
#   SETPARAM_SOURCE is app/settings/SetParam.cpp (see e2e_lib.sh).
set -u

source "$(dirname "$0")/e2e_lib.sh"
e2e_begin 'display gone' display '' "$@"
app_pid=

trap 'e2e_cleanup "$app_pid"' EXIT
trap 'exit 130' INT TERM

fail() {
  say "FAIL: $*"
  e2e_diagnose
  exit 1
}

e2e_environment
e2e_step "start the X server"
e2e_xserver 1280x1024x24
e2e_step "start the program"
"$app" >"$tmp/app.log" 2>&1 &
app_pid=$!
main_or_end() { window_shown "^$main_title\$" || app_ended; }
wait_until "$wait_window" main_or_end || fail "no main window within $wait_window s"
app_ended && fail "the program ended before its display went"

e2e_step "end the X server"
e2e_end_xserver
xvfb_pid=
since=$(date +%s%N)
waited_ms() { echo $((($(date +%s%N) - since) / 1000000)); }
e2e_step "the program ends"
wait_until "$wait_end" app_ended || fail "the program still ran $(waited_ms) ms after its X server ended"
wait "$app_pid"
status=$?
app_pid=
say "PASS: the program ended with status $status within $(waited_ms) ms of its display"
