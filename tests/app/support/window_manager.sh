# Starts a window manager (openbox) on $DISPLAY for a test's own X server (sourced, not run):
# windows then get a frame and a title bar, and requests to show, raise or minimize a window
# are carried out as on a desktop. start_window_manager FOLDER keeps the manager's private
# configuration and its log (FOLDER/wm.log, appended) in FOLDER, sets wm_pid, and returns once
# the manager has taken the screen; on failure it prints the log and returns 1.

# How long the manager may take to take the screen, however loaded the machine.
wm_start_seconds=30

start_window_manager() {
  local folder=$1 deadline=$((SECONDS + wm_start_seconds))
  command -v openbox >/dev/null || { echo "openbox is missing (scripts/install-deps.sh installs it)" >&2; return 1; }
  printf '%s openbox on %s\n' "$(date +%T)" "$DISPLAY" >>"$folder/wm.log"
  # The user's own settings do not reach the test.
  XDG_CONFIG_HOME=$folder/config openbox --sm-disable >>"$folder/wm.log" 2>&1 &
  wm_pid=$!
  # The manager has taken the screen once it names its check window on the root window.
  until timeout "$wm_start_seconds" xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
    if ! kill -0 "$wm_pid" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; then
      cat "$folder/wm.log" >&2
      echo "the window manager did not take the screen within $wm_start_seconds s" >&2
      return 1
    fi
    sleep 0.1
  done
}
