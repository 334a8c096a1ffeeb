# Shared pieces of the end-to-end tests of the real brvscan program (sourced, not run): a
# private home, package folder and SANE configuration with SANE's test scanner as the only
# device, a private X server, and the ways to find, click and wait for its windows.
#
# The sourcing script calls e2e_begin first (a test without the program: e2e_watch) and
# defines `fail MESSAGE`; its exit trap ends what it started and then calls
# `e2e_keep_logs STATUS` (e2e_cleanup does both). A test of rows runs the rows named
# on its command line; ctest gives each row an entry of its own (see CMakeLists.txt here).
#
# Every step has a bound: each wait polls for the state it needs (wait_until) within one of
# the named bounds below, each call of an X client (xdotool, xprop, xwininfo, import) is cut
# after wait_x_call, and the helpers that act on a window (click_in, e2e_pointer_to,
# e2e_minimize, e2e_activate, e2e_key_to) wait for the pointer, window or focus to get there
# and return 1, saying what did not happen, when it did not within wait_step.
#
# Naming steps for the watchdog: before each step the test says what it does with
# `e2e_step TEXT` (for example `e2e_step "click 扫描 in the first window"`), and a test of
# rows names each row first with `e2e_row NAME` (which starts its step list afresh). wait_until
# adds what it waits for and its bound by itself. A watchdog started by e2e_begin stops the
# test before its ctest limit (BRV_TEST_TIMEOUT, set with its TIMEOUT) would: it prints the row, the step and the wait
# the test is in, and the windows on the screen, and ends the test with a failure. A failure
# (e2e_diagnose) names the same; a failed or stopped test keeps its temporary folder with the
# X server's, window manager's and program's logs, and prints where they are and their ends.

pages=3
model=frontend-tester
main_title='布瑞文扫描应用软件'
xvfb_pid=
wm_pid=

# Bounds of the waits, in seconds: a slow sanitizer build on two busy cores gets the whole
# bound, a fast one goes on at once.
wait_window=60      # a started program shows its main window or a box
wait_job=120        # a scan job of a few pages at 25 dpi runs to its end
wait_feeder_job=240 # the feeder's sheets at 600 dpi
wait_step=60        # a click, key or request shows what it does on the screen or on disk
wait_end=60         # a program ends after what ends it (确定, 不清空, its display gone)
wait_polite=5       # a program asked to end with SIGTERM does, before SIGKILL
wait_x_call=30      # one call of an X client returns
# How much of ctest's limit the watchdog leaves for the test to end and clean up: a running
# X client call ends within wait_x_call, the ending of the programs and servers within
# wait_polite and x_server_stop_seconds each.
e2e_watchdog_margin=90
e2e_log_lines=40    # the lines of each log a failed test prints

say() { printf '%s: %s\n' "$say_prefix" "$*"; }

e2e_support=$(cd "$(dirname "${BASH_SOURCE[0]}")/../support" && pwd)
source "$e2e_support/x_server.sh"
source "$e2e_support/window_manager.sh"

# The X clients the tests call, each call cut after wait_x_call: a client of a server that
# no longer answers would wait for ever.
xdotool() { timeout "$wait_x_call" xdotool "$@"; }
xprop() { timeout "$wait_x_call" xprop "$@"; }
xwininfo() { timeout "$wait_x_call" xwininfo "$@"; }
import() { timeout "$wait_x_call" import "$@"; }

# e2e_begin SAY_PREFIX NAME 'TOOL...' BRVSCAN_BINARY SETPARAM_SOURCE: takes the script's
# arguments into `app` and `setparam_source`, checks the tools (those every test needs and the
# ones named) and the program, then makes the temporary folder and starts the watchdog
# (e2e_watch NAME). Screenshots go to `shots`: $BRV_E2E_SHOTS_DIR, or ./e2e-shots.
e2e_begin() {
  say_prefix=$1
  local name=$2 tools=$3 tool
  app=${4:?usage: $0 BRVSCAN_BINARY SETPARAM_SOURCE}
  setparam_source=${5:?usage: $0 BRVSCAN_BINARY SETPARAM_SOURCE}
  shots=${BRV_E2E_SHOTS_DIR:-$PWD/e2e-shots}
  for tool in Xvfb xdotool xprop xwininfo timeout sqlite3 $tools; do
    type -P "$tool" >/dev/null || { say "FAIL: $tool is missing (scripts/install-deps.sh installs it)"; exit 1; }
  done
  [ -x "$app" ] || { say "FAIL: no program at $app"; exit 1; }
  e2e_watch "$name"
}

# e2e_watch NAME: makes the test's temporary folder `tmp`, named after NAME (a test of one row
# names its row in it too, so that the kept folders of a failed run tell their rows apart), and
# starts the watchdog. A test that needs neither the program nor its tools (say_prefix set
# first) calls it alone; its exit trap ends with e2e_keep_logs.
e2e_watch() {
  e2e_name=$1
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/brvscan-$e2e_name.XXXXXX")
  e2e_row_name=
  e2e_step "start"
  e2e_watchdog &
  e2e_watchdog_pid=$!
}

# e2e_name_of NAME [ROW...]: the NAME for e2e_begin of a test of rows: NAME, and the row when it
# runs only one (":" in it as "_"), as each ctest entry runs one row.
e2e_name_of() {
  local name=$1
  [ $# -eq 2 ] && name+=-${2//:/_}
  echo "$name"
}

# e2e_row NAME: the test goes on with its row NAME.
e2e_row() {
  e2e_row_name=$1
  e2e_step "start of the row"
}

# e2e_step TEXT: the test goes on with the step TEXT (what it does, in a few words).
e2e_step() {
  printf '%s\n%s\n%s\n' "$SECONDS" "$e2e_row_name" "$*" >"$tmp/step" 2>/dev/null
  printf '%5d s %s%s\n' "$SECONDS" "${e2e_row_name:+row $e2e_row_name: }" "$*" >>"$tmp/steps.log" 2>/dev/null
  : >"$tmp/waiting" 2>/dev/null
}

# Where the test is: its row, its step and since when, and what it waits for.
e2e_where() {
  local since row step
  { read -r since; read -r row; read -r step; } <"$tmp/step" 2>/dev/null
  printf '%sstep "%s" (since %s s, at %s s of the test)' "${row:+row $row, }" "$step" \
    "$((SECONDS - ${since:-0}))" "$SECONDS"
  [ -s "$tmp/waiting" ] && printf '; %s' "$(cat "$tmp/waiting")"
  echo
}

# Stops the test before ctest's limit does (see the top of this file). Runs in the background
# from e2e_begin and ends with the test.
e2e_watchdog() {
  local limit=${BRV_TEST_TIMEOUT:-600} deadline child
  deadline=$((limit - e2e_watchdog_margin))
  while kill -0 $$ 2>/dev/null; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      say "FAIL: stopped by the watchdog after $SECONDS s, $e2e_watchdog_margin s before ctest's limit of $limit s"
      say "in $(e2e_where)"
      say "the last steps:"; tail -n 8 "$tmp/steps.log" 2>&1 | sed 's/^/  /'
      # The test started its X server after this watchdog: the server's number is in its file.
      [ -s "$tmp/display" ] && export DISPLAY=:$(head -n 1 "$tmp/display")
      if [ -n "${DISPLAY:-}" ] && xprop -root >/dev/null 2>&1; then
        say "visible windows:"; list_windows
        say "named windows (xwininfo):"
        xwininfo -root -tree 2>&1 | grep -E '"|xwininfo' | sed 's/^ */  /' | head -n 60
      else
        say "no X server answers on ${DISPLAY:-(none)}"
      fi
      : >"$tmp/watchdog"
      kill -TERM $$ 2>/dev/null
      # The test runs its exit trap once the command it waits on returns: every one is bounded,
      # and any still running at the margin's half is ended.
      wait_until $((e2e_watchdog_margin / 2)) test_ended
      for child in $(ps -o pid= --ppid $$ 2>/dev/null); do
        [ "$child" = "$BASHPID" ] || kill "$child" 2>/dev/null
      done
      return
    fi
    sleep 1
  done
}
test_ended() { ! kill -0 $$ 2>/dev/null; }

# Polls CONDITION (a command) every 0.2 s for up to SECONDS (one of the named bounds); what
# it waits for is noted for the watchdog.
wait_until() {
  local seconds=$1; shift
  local deadline=$((SECONDS + seconds))
  printf 'waiting up to %s s for: %s\n' "$seconds" "$*" >"$tmp/waiting" 2>/dev/null
  while ! "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
  : >"$tmp/waiting" 2>/dev/null
}

visible() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1; }
window_shown() { [ -n "$(visible "$1")" ]; }
# The visible window titled TITLE (a pattern) that process PID shows.
visible_of() {
  local w
  for w in $(xdotool search --onlyvisible --name "$2" 2>/dev/null); do
    [ "$(xprop -id "$w" _NET_WM_PID 2>/dev/null | sed -n 's/.* = //p')" = "$1" ] && { echo "$w"; return; }
  done
}

# e2e_pointer_to [W] X Y: moves the pointer to X,Y inside window W, as offsets from its top left
# corner (without W: of the screen), and waits for it to get there. A place off the screen
# or a window that went is never reached: returns 1, saying so, after wait_step.
e2e_pointer_to() {
  local X=0 Y=0 geometry
  if [ $# = 3 ]; then
    # xwininfo's corner is the window's own: xdotool's position of a window that a window
    # manager framed is off by the frame's left and top edges.
    geometry=$(xwininfo -id "$1" 2>/dev/null) || { say "no window $1 to move the pointer into"; return 1; }
    X=$(sed -n 's/^ *Absolute upper-left X: *//p' <<<"$geometry")
    Y=$(sed -n 's/^ *Absolute upper-left Y: *//p' <<<"$geometry")
    shift
  fi
  local x=$((X + $1)) y=$((Y + $2))
  xdotool mousemove "$x" "$y"
  wait_until "$wait_step" pointer_at "$x" "$y" \
    || { say "the pointer did not get to $x,$y within $wait_step s ($(xdotool getmouselocation 2>&1))"; return 1; }
}
pointer_at() { [ "$(xdotool getmouselocation 2>/dev/null | sed 's/^x:\([0-9-]*\) y:\([0-9-]*\) .*/\1 \2/')" = "$1 $2" ]; }

# click_in W X Y: clicks at X,Y inside window W, as offsets from its top left corner, once the
# pointer is there; returns 1 when it did not get there.
click_in() { e2e_pointer_to "$1" "$2" "$3" && xdotool click 1; }

# e2e_minimize W: asks the window manager to minimize window W and waits until W is out of
# sight; returns 1, saying so, when it is not within wait_step.
e2e_minimize() {
  xdotool windowminimize "$1"
  wait_until "$wait_step" out_of_sight "$1" || { say "window $1 was not minimized within $wait_step s"; return 1; }
}
out_of_sight() { xwininfo -id "$1" 2>/dev/null | grep -qE 'Map State: Is(UnMapped|Unviewable)'; }

# e2e_activate W: asks the window manager to make window W the active one and waits until it
# is; returns 1, saying so, when it is not within wait_step.
e2e_activate() {
  xdotool windowactivate "$1"
  wait_until "$wait_step" window_active "$1" \
    || { say "window $1 did not become the active window within $wait_step s (active: $(xdotool getactivewindow 2>&1))"; return 1; }
}
window_active() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; }

# e2e_key_to W KEY...: types KEY... (xdotool's key names) into window W once it is active.
e2e_key_to() {
  local window=$1
  shift
  e2e_activate "$window" && xdotool key "$@"
}

# popup_menu [TYPE]: the program's open pop-up window, if any: of the window type TYPE, by
# default POPUP_MENU (a menu of the menu bar or a context menu; COMBO: a combo box's list).
# Pop-up windows carry no WM_NAME; their window type tells them from tool tips.
popup_menu() {
  local w
  for w in $(xdotool search --onlyvisible --class '^brvscan$' 2>/dev/null); do
    xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -qw "_NET_WM_WINDOW_TYPE_${1:-POPUP_MENU}" && { echo "$w"; return; }
  done
}

shot() {
  type -P import >/dev/null || return 0
  mkdir -p "$shots" && import -window root "$shots/$1.png" 2>/dev/null && say "screenshot $shots/$1.png"
}

list_windows() {
  local w
  for w in $(xdotool search --onlyvisible --class '.' 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null)"
    printf '  window %s "%s" at %s,%s size %sx%s\n' "$w" "$(xdotool getwindowname "$w" 2>/dev/null)" \
      "${X:-?}" "${Y:-?}" "${WIDTH:-?}" "${HEIGHT:-?}"
  done
}

page_files() { find "$HOME/brivanescan" -maxdepth 1 -type f -name '*.jpg' -printf '%f\n' 2>/dev/null | sort; }
page_count() { page_files | wc -l; }
page_rows() { sqlite3 -separator '|' "$HOME/brivanescan/scanimage.db" 'select id,filename,type from scanimage order by id'; }

# What the failure message adds: where the test was, the screen, the windows, the work folder
# and the table.
e2e_diagnose() {
  say "in $(e2e_where)"
  if [ -n "$xvfb_pid" ]; then
    shot "failure-$e2e_name"
    say "visible windows:"; list_windows
  fi
  say "scan folder:"; ls -la "$HOME/brivanescan" 2>&1 | sed 's/^/  /'
  if [ -f "$HOME/brivanescan/scanimage.db" ]; then
    say "page table:"; page_rows 2>&1 | sed 's/^/  /'
  fi
  say "settings file:"; sed 's/^/  /' "$BRVSCAN_PACKAGE_DIR/files/appdata/brivane.ini" 2>&1
}

# The private home, package folder and SANE configuration. The script's SETPARAM_SOURCE is
# app/settings/SetParam.cpp: it holds the stamp that marks a settings file as already seeded,
# so that the pre-written page limit is kept at start.
e2e_environment() {
  local stamp
  stamp=$(sed -n 's/.*configStamp *= *\([0-9][0-9]*\);.*/\1/p' "$setparam_source" | head -n 1)
  [ -n "$stamp" ] || fail "no configStamp found in $setparam_source"
  export HOME=$tmp/home
  export BRVSCAN_PACKAGE_DIR=$tmp/pkg
  export SANE_CONFIG_DIR=$tmp/sane
  export XDG_RUNTIME_DIR=$tmp/xdg
  export QT_QPA_PLATFORM=xcb
  export LC_ALL=C.UTF-8
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
  unset WAYLAND_DISPLAY SESSION_MANAGER
  mkdir -p "$HOME" "$BRVSCAN_PACKAGE_DIR/files/appdata" "$SANE_CONFIG_DIR" "$shots"
  mkdir -m 700 "$XDG_RUNTIME_DIR"

  printf 'test\n' >"$SANE_CONFIG_DIR/dll.conf"
  # The read delay stretches each page over about a second, so the progress dialog (shown only
  # for jobs that outlast one second) is sure to open and must close by itself.
  cat >"$SANE_CONFIG_DIR/test.conf" <<'CONF'
number_of_devices 1
mode Color
resolution 25
test-picture "Color pattern"
read-limit true
read-limit-size 65536
read-delay true
read-delay-duration 40000
CONF
  # The flatbed gives a page on every start, so the job ends only at the page limit; the
  # stamp keeps the program from seeding its defaults over it.
  cat >"$BRVSCAN_PACKAGE_DIR/files/appdata/brivane.ini" <<INI
[${model}default]
config_version=$stamp

[$model]
pagenum=$pages

[ExportSetting]
saveas_name_before=Scan
saveas_number=1
saveas_num_length=2
saveas_filepath=$tmp/out/
checkBox_delimg=0
INI
}

# Starts the private X server with SCREEN (WIDTHxHEIGHTxDEPTH) and exports DISPLAY; with
# --wm after SCREEN a window manager runs there too. Their logs go to $tmp/xvfb.log and
# $tmp/wm.log, each start appended.
e2e_xserver() {
  start_x_server "$tmp" "$1" || fail "no X server"
  say "X server on $DISPLAY"
  if [ "${2:-}" = --wm ]; then
    start_window_manager "$tmp" || fail "no window manager"
  fi
}

# Ends process PID if it still runs: politely first, then, after wait_polite, with SIGKILL. A
# process a test stopped takes the polite signal once it is let go on.
e2e_end() {
  [ -n "$1" ] && kill -0 "$1" 2>/dev/null || return 0
  kill "$1" 2>/dev/null
  kill -CONT "$1" 2>/dev/null
  wait_until "$wait_polite" ended "$1" || kill -9 "$1" 2>/dev/null
}

# Ends the window manager and the X server and waits for both, so that a test that starts
# them again meets nothing of the last ones.
e2e_end_xserver() {
  stop_x_process "$wm_pid"
  wm_pid=
  stop_x_process "$xvfb_pid"
}

# e2e_keep_logs STATUS, for the exit trap: after a failure (STATUS not 0) or the watchdog,
# keeps the temporary folder and prints where it is and the end of every log in it (X server,
# window manager, each start of the program); after a pass removes it, unless BRV_E2E_KEEP=1.
e2e_keep_logs() {
  local status=$1 log
  [ -n "${e2e_watchdog_pid:-}" ] && kill "$e2e_watchdog_pid" 2>/dev/null
  if [ "$status" = 0 ] && [ ! -e "$tmp/watchdog" ]; then
    if [ "${BRV_E2E_KEEP:-0}" = 1 ]; then say "kept $tmp"; else rm -rf "$tmp"; fi
    return 0
  fi
  say "failed with status $status; its logs are kept in $tmp"
  say "its steps: $tmp/steps.log"
  while IFS= read -r log; do
    say "$log (last $e2e_log_lines lines):"; tail -n "$e2e_log_lines" "$log" 2>&1 | sed 's/^/  /'
  done < <(find "$tmp" -maxdepth 2 -type f -name '*.log' ! -name steps.log | sort)
}

# Helpers of the tests that run one program at a time, its process in app_pid; `fail` is the
# test's own. WHAT says where the test was.
app_ended() { ! kill -0 "$app_pid" 2>/dev/null; }
app_alive_or_fail() {
  app_ended || return 0
  wait "$app_pid"
  fail "the program ended on its own with status $? ${1:-}"
}
# e2e_feeder_environment LIMIT [TEST_CONF_LINE...]: the common environment, then SANE's test
# scanner in colour with the feeder at 600 dpi and the page limit LIMIT (0: the whole feeder);
# the further lines go into the test scanner's configuration (how it reads, for example).
e2e_feeder_environment() {
  local limit=$1
  shift
  e2e_environment
  printf '%s\n' 'number_of_devices 1' 'mode Color' 'test-picture "Color pattern"' "$@" \
    >"$SANE_CONFIG_DIR/test.conf"
  sed -i "s/^pagenum=.*/pagenum=$limit\nsource=1\nresolution_gengel=0\nresolution=600/" \
    "$BRVSCAN_PACKAGE_DIR/files/appdata/brivane.ini"
}

# Helpers of the tests that start the program several times, each start's output in
# $tmp/appN.log; `fail` is the test's own.
ended() { ! kill -0 "$1" 2>/dev/null; }
# PID WHAT: fails the test when the program of PID ended on its own.
alive_or_fail() {
  ended "$1" || return 0
  wait "$1"
  fail "$2 ended on its own with status $?"
}
# N: fails the test when start N's output holds a sanitizer's report.
sanitizer_quiet_or_fail() {
  ! grep -qE 'AddressSanitizer|runtime error:|LeakSanitizer' "$tmp/app$1.log" \
    || fail "sanitizer report in the output of start $1"
}

# e2e_cleanup [PID...], the exit trap of every test that starts programs: ends its watcher
# (watcher_pid), each PID still running (e2e_end), then the X server, and keeps or removes the
# temporary folder (e2e_keep_logs). A trap names the processes of the moment, for example
# trap 'e2e_cleanup "$app_pid"' EXIT.
e2e_cleanup() {
  local status=$? pid
  [ -n "${watcher_pid:-}" ] && kill "$watcher_pid" 2>/dev/null
  for pid in "$@"; do e2e_end "$pid"; done
  e2e_end_xserver
  e2e_keep_logs "$status"
}

# What main window W shows of its page list and tool bar, from one capture: a digit for each of
# its first CELLS thumbnail cells, 2 selected (drawn in the highlight: blue, light blue while
# the window is not the active one), 1 listed (grey), 0 empty (white); then, for each tool bar
# button named by the x of its icon, ":1" while the icon is drawn in colour (enabled), ":0"
# while it is grey (disabled). Under the private X server with the Noto
# CJK fonts the cells are 101 px apart, two to a row, the first at 2,120 of the window, each
# sampled near its top left corner, where neither picture nor number is drawn; the icons' middle
# row is y 48 (PDF at x 110, 保存 at 160, 右旋 at 475). Needs ImageMagick's import and convert.
e2e_window_state() {
  local window=$1 cells=$2 k x y p format=
  shift 2
  import -window "$window" "$tmp/window-state.png" 2>/dev/null || return 0
  for ((k = 0; k < cells; k++)); do
    x=$((8 + 101 * (k % 2)))
    y=$((126 + 101 * (k / 2)))
    p="p{$x,$y}"
    format+="%[fx:$p.b-$p.r>0.2 ? 2 : ($p.r<0.98 ? 1 : 0)]"
  done
  for x in "$@"; do
    p="p{$x,48}"
    format+=":%[fx:max(max($p.r,$p.g),$p.b)-min(min($p.r,$p.g),$p.b)>0.1 ? 1 : 0]"
  done
  convert "$tmp/window-state.png" -format "$format" info: 2>/dev/null
}

# Starts a scan job in the main window W: the second tool bar button; tool bar buttons have
# no keyboard focus. Under the private X server (default dpi) with the Noto CJK fonts the tool
# bar spans y 30..80 of the window and its two-character buttons are about 42 px wide: 设定,
# then 扫描.
# Returns 1 when the pointer did not get to the button.
e2e_click_scan() {
  click_in "$1" 67 60 || return 1
  # Off the button, so no tool tip window is up when a window is looked for later.
  e2e_pointer_to 2 2
}

# ---- Traced sessions ------------------------------------------------------------------------------
# A session of the program under strace, in starts (the number in `start`) of steps, whose
# calls the analyzer trace_changes.py tells with the step they came in. The test calls
# traced_session after e2e_begin; the program's output goes to $tmp/appSTART.log, its trace to
# $tmp/startSTART.trace and the steps' times to $tmp/trace-steps. start_traced sets `main` (the
# main window), `strace_pid` (= `app_pid`: strace ends with the program's status) and
# `program_pid` (the program's own); the exit trap ends the program before strace.
trace_changes=$(dirname "${BASH_SOURCE[0]}")/trace_changes.py
start=
strace_pid=
program_pid=

# traced_session: the exit trap and `fail` of a traced session (a failure names the start and
# adds the end of its program's output), the common environment with the feeder's sheets, $pages
# a job (e2e_feeder_environment), `work` (the work folder) and `ini` (the settings file, for the
# test to change before a start), a look that strace can trace a program here, and the private X
# server with a window manager.
traced_session() {
  app_pid=
  watcher_pid=
  trap 'e2e_cleanup "$program_pid" "$strace_pid"' EXIT
  trap 'exit 130' INT TERM
  fail() {
    say "FAIL${start:+ (start $start)}: $*"
    e2e_diagnose
    say "program output (last 40 lines):"; tail -n 40 "$tmp/app$start.log" 2>&1 | sed 's/^/  /'
    exit 1
  }
  e2e_feeder_environment "$pages"
  work=$HOME/brivanescan
  ini=$BRVSCAN_PACKAGE_DIR/files/appdata/brivane.ini
  strace -f -qq -o /dev/null true 2>"$tmp/strace-probe.log" \
    || fail "strace cannot trace a program here: $(head -n 3 "$tmp/strace-probe.log")"
  e2e_xserver 1280x1024x24 --wm
}

# step TEXT: names the step for the watchdog and notes its beginning on strace's clock, so
# that each call traced can be told with the step it came in.
step() {
  e2e_step "$*"
  printf '%s start %s: %s\n' "$EPOCHREALTIME" "$start" "$*" >>"$tmp/trace-steps"
}

# The page table's file names in list order; the page saver's write transaction may hold the
# table for a moment.
rows() { sqlite3 -cmd '.timeout 5000' "$work/scanimage.db" 'select filename from scanimage order by id' 2>/dev/null; }
row_count() { rows | grep -c .; }
sums() { rows | xargs -r -d '\n' md5sum 2>/dev/null | cut -d' ' -f1; }
alive() { app_alive_or_fail "during: $(e2e_where)"; }
# The program's windows titled 提示: its progress dialogs and its boxes.
notes_shown() { window_shown '^提示$'; }

# start_traced: starts the program under strace (start $start) and waits for its main window.
start_traced() {
  local syscalls
  syscalls=$(python3 "$trace_changes" --syscalls) || fail "$trace_changes did not name the calls to trace"
  strace -f -qq -ttt -y -s 4096 --seccomp-bpf -e signal=none -e trace="$syscalls" \
    -o "$tmp/start$start.trace" -- "$app" >"$tmp/app$start.log" 2>&1 &
  strace_pid=$!
  app_pid=$strace_pid
  main_or_end() { window_shown "^$main_title\$" || app_ended; }
  wait_until "$wait_window" main_or_end || fail "no main window within $wait_window s"
  alive
  window_shown '^扫描仪列表$' && fail "the scanner list opened: SANE's test backend should be the only device"
  main=$(visible "^$main_title\$")
  program_pid=$(xprop -id "$main" _NET_WM_PID | sed -n 's/.* = //p')
  [ -n "$program_pid" ] || fail "the main window names no process"
  # Should this script be killed outright (a test driver's time limit), nothing may outlive it.
  [ -n "${watcher_pid:-}" ] && kill "$watcher_pid" 2>/dev/null
  ( while kill -0 $$ 2>/dev/null; do sleep 1; done; kill -9 "$program_pid" "$strace_pid"; kill "$xvfb_pid" ) 2>/dev/null &
  watcher_pid=$!
}

# scan_until N: waits for the job that was started to end with N rows in the table.
scan_until() {
  job_done() { alive; [ "$(row_count)" -eq "$1" ] && ! notes_shown; }
  wait_until "$wait_feeder_job" job_done "$1" \
    || fail "the job did not end with $1 rows within $wait_feeder_job s (rows: $(row_count))"
}

# scan_pages N FOLDER: a scan (扫描) that ends with N rows, every one naming a file in FOLDER.
scan_pages() {
  e2e_click_scan "$main" || fail "could not click 扫描"
  scan_until "$1"
  [ "$(rows | xargs -r -d '\n' -n 1 dirname | sort -u)" = "$2" ] || fail "the pages are not in $2: $(rows)"
}

# save_first CELLS SHOWN BEFORE: saves the edit of the first page (Ctrl+S) and waits for its file
# to differ from its sum in BEFORE (sums' output before the edit) and for the window's list of
# CELLS cells and tool bar to show SHOWN (保存 disabled again).
save_first() {
  local cells=$1 shown=$2 before=$3
  e2e_key_to "$main" ctrl+s || fail "could not type Ctrl+S"
  first_saved() { alive; [ "$(sums | head -n 1)" != "$(head -n 1 <<<"$before")" ]; }
  wait_until "$wait_step" first_saved || fail "Ctrl+S did not rewrite the first page within $wait_step s"
  wait_until "$wait_step" state_is "$cells" "$shown" \
    || fail "保存 stayed enabled after Ctrl+S (seen $(state "$cells"))"
}

# The list and the tool bar as e2e_window_state sees them: N cells, then PDF, 保存, 右旋.
state() { e2e_window_state "$main" "$1" 110 160 475; }
state_is() { alive; [ "$(state "$1")" = "$2" ]; }
# cell K: the offsets of thumbnail K (from 0) inside the main window.
cell() { echo $((52 + 101 * ($1 % 2))) $((159 + 101 * ($1 / 2))); }
click_cell() { click_in "$main" $(cell "$1") || fail "could not click page $(($1 + 1))"; }

# context_entry K UPS: opens the page list's context menu on thumbnail K and takes the entry UPS
# up from its end (1: 导出图片, 2: 清空图片, 3: 删除图片, 4: 正常扫描, 5: 追加扫描, 6: 插入扫描);
# with no entry chosen yet, Up chooses the last.
context_entry() {
  local k=$1 ups=$2
  e2e_pointer_to "$main" $(cell "$k") || fail "could not point at page $((k + 1))"
  xdotool click 3
  menu_shown() { [ -n "$(popup_menu)" ]; }
  wait_until "$wait_step" menu_shown || fail "no context menu within $wait_step s of the right click"
  xdotool key $(printf 'Up %.0s' $(seq 1 "$ups")) Return
}

# close_with ANSWER: closes the main window through the window manager, answers 关闭提示 and
# checks that the program ended well.
close_with() {
  local box status
  e2e_key_to "$main" alt+F4 || fail "could not ask the window to close"
  wait_until "$wait_step" window_shown '^关闭提示$' || fail "no 关闭提示 question within $wait_step s"
  box=$(visible '^关闭提示$')
  # 清空, the first of 清空, 不清空, 取消, has the focus; Tab takes it to the next.
  case $1 in
    清空) e2e_key_to "$box" space ;;
    不清空) e2e_key_to "$box" Tab space ;;
  esac || fail "could not answer $1"
  wait_until "$wait_end" app_ended || fail "the program did not end within $wait_end s of $1"
  wait "$app_pid"
  status=$?
  [ "$status" -eq 0 ] || fail "the program ended with status $status"
  sanitizer_quiet_or_fail "$start"
  app_pid=
  strace_pid=
  program_pid=
}

# trace_verdict N [STEP...]: reads start N's trace with the analyzer and says where the start
# claimed the work folder and how many changes each of its steps made through the folder held.
# Fails when the start made no claim on the work folder (nothing was checked), when a call
# changed something inside it not through the folder held (each is named with its step and
# strace's line), when the analyzer does not tell every step of start N noted in trace-steps, or
# when a step shows no change through the folder held: every step of the start changes the work
# folder but the STEPs, declared as changing nothing there, so that a step whose changes the
# trace misses fails too. The analyzer's output stays in $tmp/changesN.
trace_verdict() {
  local n=$1 kind in_step what line faults=0 declared quiet noted told
  shift
  python3 "$trace_changes" --work "$work" --cwd "$PWD" --steps "$tmp/trace-steps" --start "$n" \
    "$tmp/start$n.trace" >"$tmp/changes$n" 2>"$tmp/analyzer$n.log" \
    || fail "the analyzer could not read start $n's trace: $(head -n 5 "$tmp/analyzer$n.log")"
  grep -q '^claim	' "$tmp/changes$n" \
    || fail "start $n's claim, its flock on the work folder, is not in its trace: nothing was checked ($tmp/start$n.trace)"
  noted=$(grep -c "^[^ ]* start $n: " "$tmp/trace-steps")
  told=$(grep -c '^held	' "$tmp/changes$n")
  [ "$told" -eq "$noted" ] \
    || fail "the analyzer told $told of the $noted steps of start $n ($tmp/changes$n, $tmp/trace-steps)"
  while IFS=$'\t' read -r kind in_step what line; do
    case $kind in
      claim) say "start $n claims the work folder in step \"$in_step\": $what" ;;
      finding)
        faults=$((faults + 1))
        say "start $n, step \"$in_step\": changed not through the folder held: $what"
        say "  $line" ;;
      held)
        say "start $n, step \"$in_step\": $what change(s) through the folder held"
        declared=0
        for quiet in "$@"; do [ "$quiet" = "$in_step" ] && declared=1; done
        if [ "$what" -eq 0 ] && [ "$declared" = 0 ]; then
          faults=$((faults + 1))
          say "start $n, step \"$in_step\": its changes to the work folder left no trace through the folder held"
        fi ;;
    esac
  done <"$tmp/changes$n"
  [ "$faults" -eq 0 ] || fail "$faults fault(s) in start $n's trace ($tmp/start$n.trace)"
}
