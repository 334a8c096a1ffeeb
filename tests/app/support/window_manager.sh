# Starts a window manager (openbox) on $DISPLAY for a test's own X server (sourced, not run):
# windows then get a frame and a title bar, and requests to show, raise or minimize a window
# are carried out as on a desktop. start_window_manager FOLDER keeps the manager's private
# configuration and log in FOLDER, sets wm_pid, and returns once the manager has taken the
# screen; on failure it prints the log and returns 1.
start_window_manager() {
  local folder=$1 attempt
  command -v openbox >/dev/null || { echo "openbox is missing (scripts/install-deps.sh installs it)" >&2; return 1; }
  # A manager that ends by itself while the server answers is started again: on a loaded
  # machine openbox has been turned away by a server that answered every client a moment later.
  for attempt in 1 2 3; do
    # The user's own settings do not reach the test.
    XDG_CONFIG_HOME=$folder/config openbox --sm-disable >"$folder/wm.log" 2>&1 &
    wm_pid=$!
    # The manager has taken the screen once it names its check window on the root window.
    for _ in $(seq 300); do
      xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
      kill -0 "$wm_pid" 2>/dev/null || break
      sleep 0.1
    done
    cat "$folder/wm.log" >&2
    kill -0 "$wm_pid" 2>/dev/null && break
    wait "$wm_pid" 2>/dev/null
    xprop -root >/dev/null 2>&1 || break
    echo "the window manager ended by itself (attempt $attempt)" >&2
  done
  echo "the window manager did not start" >&2
  return 1
}
