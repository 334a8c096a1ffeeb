#!/usr/bin/env bash
# A test's own X server (started as every end-to-end test starts it) takes every client that
# connects, however clients come and go: four clients connect, ask and leave over and over at
# once, so that again and again the last one leaves just as another comes, as the tests' own
# polls and the program they start do. An X server that resets once its last client has gone
# turned some of them away ("unable to open display"), and so, now and then, the program under
# test ("could not connect to display").
#
# The watchdog of every end-to-end test (e2e_lib.sh) stops it before ctest's limit, saying
# where it was; a failed or stopped run keeps its logs (the X server's, each client's).
#
# Usage: xserver_clients.sh
set -u
source "$(dirname "$0")/e2e_lib.sh"
clients=4
connections=150     # of each client
x_call_seconds=30   # one client's call, however loaded the machine

say_prefix='xserver clients'
e2e_watch xclients
pids=()
trap 'e2e_cleanup "${pids[@]}"' EXIT
trap 'exit 130' INT TERM

e2e_step "start the X server"
start_x_server "$tmp" 640x480x24 || exit 1
say "X server on $DISPLAY"
client() {
  local i refused=0
  for ((i = 0; i < connections; i++)); do
    timeout "$x_call_seconds" xprop -root _NET_SUPPORTING_WM_CHECK >/dev/null 2>>"$tmp/client$1.log" \
      || refused=$((refused + 1))
  done
  echo "$refused" >"$tmp/refused$1"
}
e2e_step "$clients clients connect $connections times each"
for ((k = 1; k <= clients; k++)); do
  client "$k" &
  pids+=($!)
done
wait "${pids[@]}"
refused=0
for ((k = 1; k <= clients; k++)); do refused=$((refused + $(cat "$tmp/refused$k"))); done
if [ "$refused" != 0 ]; then
  say "FAIL: $refused of $((clients * connections)) connections were turned away:"
  sort "$tmp"/client*.log | uniq -c | head -n 5 | sed 's/^/  /'
  exit 1
fi
say "PASS: all $((clients * connections)) connections were taken"
