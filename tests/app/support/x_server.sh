# Starts an X server (Xvfb) of a test's own (sourced, not run). start_x_server FOLDER SCREEN
# starts Xvfb with SCREEN (WIDTHxHEIGHTxDEPTH), its log appended to FOLDER/xvfb.log, sets
# xvfb_pid, exports DISPLAY and returns once the server answers a client; on failure it prints
# the log and returns 1.
#
# Xvfb picks a free display itself (-displayfd): it takes a number only when it can bind the
# number's abstract socket, which no other server can hold at the same time, so tests started
# at once, or other programs' X servers, never race for a number.
#
# -noreset: by default an X server resets once its last client has gone, and a client that
# connects in that moment is turned away ("could not connect to display"). The tests' own
# check that the server answers is such a last client: without it, the program started right
# after that check, or the window manager, was now and then turned away on a loaded machine.

# How long a server may take to give its number and to answer, however loaded the machine.
x_server_start_seconds=30

start_x_server() {
  local folder=$1 screen=$2 deadline=$((SECONDS + x_server_start_seconds))
  printf '%s Xvfb -screen 0 %s\n' "$(date +%T)" "$screen" >>"$folder/xvfb.log"
  exec 5>"$folder/display"
  Xvfb -displayfd 5 -screen 0 "$screen" -nolisten tcp -noreset >>"$folder/xvfb.log" 2>&1 &
  xvfb_pid=$!
  exec 5>&-
  while [ ! -s "$folder/display" ] && kill -0 "$xvfb_pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do
    sleep 0.1
  done
  if [ ! -s "$folder/display" ]; then
    cat "$folder/xvfb.log" >&2
    echo "Xvfb gave no display number within $x_server_start_seconds s" >&2
    return 1
  fi
  export DISPLAY=:$(head -n 1 "$folder/display")
  # On a loaded machine the number comes before the server takes clients: nothing connects
  # until it answers.
  until timeout "$x_server_start_seconds" xprop -root >/dev/null 2>&1; do
    if ! kill -0 "$xvfb_pid" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; then
      cat "$folder/xvfb.log" >&2
      echo "the X server on $DISPLAY did not answer within $x_server_start_seconds s" >&2
      return 1
    fi
    sleep 0.1
  done
}

# How long a server or window manager may take to end once asked.
x_server_stop_seconds=10

# stop_x_process PID: ends a server or window manager started here and waits for it, so that
# what starts next meets nothing of it: politely first, then, after x_server_stop_seconds,
# with SIGKILL.
stop_x_process() {
  local pid=$1 deadline=$((SECONDS + x_server_stop_seconds))
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null
  # An ended child stays a zombie until it is waited for.
  while [[ "$(ps -o stat= -p "$pid" 2>/dev/null)" == [!Z]* ]] && [ "$SECONDS" -lt "$deadline" ]; do
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}
