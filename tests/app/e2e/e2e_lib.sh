# Shared pieces of the end-to-end tests of the real brvscan program (sourced, not run): a
# private home, package folder and SANE configuration with SANE's test scanner as the only
# device, a private X server, and the ways to find, click and wait for its windows.
#
# The sourcing script calls e2e_begin first and defines `fail MESSAGE`.

pages=3
model=frontend-tester
main_title='布瑞文扫描应用软件'
xvfb_pid=

say() { printf '%s: %s\n' "$say_prefix" "$*"; }

# e2e_begin SAY_PREFIX NAME 'TOOL...' BRVSCAN_BINARY SETPARAM_SOURCE: takes the script's
# arguments into `app` and `setparam_source`, checks the tools (those every test needs and the
# ones named) and the program, and makes the temporary folder `tmp`, named after NAME.
# Screenshots go to `shots`: $BRV_E2E_SHOTS_DIR, or ./e2e-shots.
e2e_begin() {
  say_prefix=$1
  local name=$2 tools=$3 tool
  app=${4:?usage: $0 BRVSCAN_BINARY SETPARAM_SOURCE}
  setparam_source=${5:?usage: $0 BRVSCAN_BINARY SETPARAM_SOURCE}
  shots=${BRV_E2E_SHOTS_DIR:-$PWD/e2e-shots}
  for tool in Xvfb xdotool xprop sqlite3 $tools; do
    command -v "$tool" >/dev/null || { say "FAIL: $tool is missing (scripts/install-deps.sh installs it)"; exit 1; }
  done
  [ -x "$app" ] || { say "FAIL: no program at $app"; exit 1; }
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/brvscan-$name.XXXXXX")
}

# Polls CONDITION (a command) every 0.2 s for up to SECONDS; slow sanitizer builds on small
# machines get the whole budget, fast ones go on at once.
wait_until() {
  local seconds=$1; shift
  local deadline=$((SECONDS + seconds))
  while ! "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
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
# Clicks at X,Y inside window W, as offsets from its top left corner.
click_in() { xdotool mousemove --sync --window "$1" "$2" "$3" click 1; }

shot() {
  command -v import >/dev/null || return 0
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

# What the failure message adds: the screen, the windows, the work folder and the table.
e2e_diagnose() {
  if [ -n "$xvfb_pid" ]; then
    shot failure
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
# --wm after SCREEN a window manager runs there too.
e2e_xserver() {
  exec 5>"$tmp/display"
  Xvfb -displayfd 5 -screen 0 "$1" -nolisten tcp >"$tmp/xvfb.log" 2>&1 &
  xvfb_pid=$!
  exec 5>&-
  display_ready() { [ -s "$tmp/display" ] || ! kill -0 "$xvfb_pid" 2>/dev/null; }
  wait_until 30 display_ready && [ -s "$tmp/display" ] \
    || { cat "$tmp/xvfb.log"; fail "Xvfb did not start"; }
  export DISPLAY=:$(head -n 1 "$tmp/display")
  # On a loaded machine a client that connected as soon as the number came was turned away,
  # though the same server answered a moment later: nothing connects until it answers.
  display_answers() { xprop -root >/dev/null 2>&1 || ! kill -0 "$xvfb_pid" 2>/dev/null; }
  wait_until 30 display_answers && kill -0 "$xvfb_pid" 2>/dev/null \
    || { cat "$tmp/xvfb.log"; fail "the X server on $DISPLAY did not answer"; }
  say "X server on $DISPLAY"
  if [ "${2:-}" = --wm ]; then
    source "$(dirname "${BASH_SOURCE[0]}")/../support/window_manager.sh"
    start_window_manager "$tmp" || fail "no window manager"
  fi
}

# Ends process PID if it still runs: politely first, then with SIGKILL.
e2e_end() {
  [ -n "$1" ] && kill -0 "$1" 2>/dev/null || return 0
  kill "$1" 2>/dev/null
  for _ in $(seq 1 30); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
  kill -9 "$1" 2>/dev/null
}

# Ends the window manager and the X server and waits for both, so that a test that starts
# them again meets nothing of the last ones.
e2e_end_xserver() {
  [ -n "${wm_pid:-}" ] && kill "$wm_pid" 2>/dev/null && wait "$wm_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] || return 0
  kill "$xvfb_pid" 2>/dev/null
  wait "$xvfb_pid" 2>/dev/null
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

# The exit trap of a test that starts several programs: ends its watcher (watcher_pid), every
# program in pids and the X server, and removes the temporary folder unless BRV_E2E_KEEP=1.
e2e_cleanup_programs() {
  local pid
  [ -n "${watcher_pid:-}" ] && kill "$watcher_pid" 2>/dev/null
  for pid in "${pids[@]}"; do e2e_end "$pid"; done
  e2e_end_xserver
  if [ "${BRV_E2E_KEEP:-0}" = 1 ]; then say "kept $tmp"; else rm -rf "$tmp"; fi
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
e2e_click_scan() {
  click_in "$1" 67 60
  # Off the button, so no tool tip window is up when a window is looked for later.
  xdotool mousemove --sync 2 2
}
