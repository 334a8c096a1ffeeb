#!/usr/bin/env bash
# The work folder taken from a running brvscan, and a start without one, one row each:
#
#   renamed    ~/brivanescan renamed while the first window runs
#   replaced   moved into another folder while the first window runs
#   removed    deleted while the first window runs
#   no_home    a start without HOME
#
# In each of the first three rows the first start scans three pages; then the folder goes, and
# a second start, which is a start of its own, opens its window and scans three pages into a
# new work folder. The first window is then asked to scan again: it says in a box that the work
# folder went, ends with status 1, and leaves the second's page table and page files as they
# were; its own pages are still where the folder went. The start without HOME says so in a box
# and ends with status 1, making no work folder anywhere and opening no window.
#
# Usage: work_folder_moved.sh BRVSCAN_BINARY SETPARAM_SOURCE [ROW...]
#   SETPARAM_SOURCE is app/settings/SetParam.cpp (see e2e_lib.sh); no ROW runs every row. ctest
#   runs each row as an entry of its own (e2e.work_folder_moved.ROW), with its own X server,
#   temporary folder and watchdog.
set -u

source "$(dirname "$0")/e2e_lib.sh"
e2e_begin 'work folder moved' "$(e2e_name_of moved "${@:3}")" 'md5sum' "$@"
shift 2
rows=${*:-renamed replaced removed no_home}
pids=()
watcher_pid=

trap 'e2e_cleanup "${pids[@]}"' EXIT
trap 'exit 130' INT TERM

fail() {
  say "FAIL: $*"
  e2e_diagnose
  exit 1
}

e2e_environment
e2e_xserver 1280x1024x24 --wm
( while kill -0 $$ 2>/dev/null; do sleep 1; done; kill "${pids[@]}" "$xvfb_pid" 2>/dev/null ) &
watcher_pid=$!

# start_app N [VAR=VALUE...]: starts the program as start N with the variables set, sets `pid`.
start_app() {
  local n=$1
  shift
  env "$@" "$app" >"$tmp/app$n.log" 2>&1 &
  pid=$!
  pids+=("$pid")
}
folder_state() {
  (cd "$1" 2>/dev/null && sqlite3 -separator '|' scanimage.db 'select * from scanimage order by id' && md5sum -- *.jpg) 2>&1
}

# scan_in PID N: the window of PID scans its N-th set of pages, each into the work folder.
scan_in() {
  local window
  window=$(visible_of "$1" "^$main_title\$")
  e2e_click_scan "$window" || fail "could not click 扫描 in the window of $1"
  scanned() {
    alive_or_fail "$1" "start $1"
    [ "$(page_count)" -eq "$2" ] && [ -z "$(visible_of "$1" '^提示$')" ]
  }
  wait_until "$wait_job" scanned "$1" "$pages" || fail "$1 did not scan $pages pages within $wait_job s"
  [ "$(page_rows | wc -l)" -eq "$pages" ] || fail "the page table of $1 does not hold $pages rows"
}
main_of() { [ -n "$(visible_of "$1" "^$main_title\$")" ] || ended "$1"; }

run_row() {
  local row=$1 first second went box status
  e2e_row "$row"
  rm -rf "$HOME/brivanescan" "$HOME/brivane_cache" "$tmp/moved"
  e2e_step "start the first"
  start_app "$row-1"
  first=$pid
  wait_until "$wait_window" main_of "$first" || fail "$row: no main window of the first start within $wait_window s"
  e2e_step "the first scans"
  scan_in "$first"
  mine=$(folder_state "$HOME/brivanescan")
  e2e_step "the work folder goes, start the second"
  case $row in
    renamed) went=$HOME/brivanescan-old; mv "$HOME/brivanescan" "$went" ;;
    replaced) went=$tmp/moved/brivanescan; mkdir -p "$tmp/moved"; mv "$HOME/brivanescan" "$went" ;;
    removed) went=; rm -rf "$HOME/brivanescan" ;;
  esac

  start_app "$row-2"
  second=$pid
  wait_until "$wait_window" main_of "$second" || fail "$row: no main window of the second start within $wait_window s"
  alive_or_fail "$second" "$row: the second start"
  e2e_step "the second scans"
  scan_in "$second"
  theirs=$(folder_state "$HOME/brivanescan")

  # The first window scans again: it must end without touching the second's folder. The two
  # windows stand at the same place: the second goes out of sight, so the click reaches the first.
  e2e_step "minimize the second window, the first scans again"
  e2e_minimize "$(visible_of "$second" "^$main_title\$")" || fail "$row: the second window was not minimized"
  e2e_activate "$(visible_of "$first" "^$main_title\$")" || fail "$row: the first window did not become active"
  e2e_click_scan "$(visible_of "$first" "^$main_title\$")" || fail "$row: could not click 扫描 in the first window"
  told() { [ -n "$(visible_of "$first" '^提示$')" ] || ended "$first"; }
  wait_until "$wait_window" told || fail "$row: the first window said nothing within $wait_window s of its scan"
  ended "$first" && { wait "$first"; fail "$row: the first window ended without a word (status $?)"; }
  box=$(visible_of "$first" '^提示$')
  sleep 1
  shot "work-folder-$row"
  [ "$(folder_state "$HOME/brivanescan")" = "$theirs" ] || fail "$row: the first window changed the second's folder"
  e2e_step "确定 in the first's box"
  e2e_key_to "$box" Return || fail "$row: could not answer the first window's box"
  wait_until "$wait_end" ended "$first" || fail "$row: the first window did not end within $wait_end s of its box's 确定"
  wait "$first"
  status=$?
  [ "$status" = 1 ] || fail "$row: the first window ended with status $status"
  sanitizer_quiet_or_fail "$row-1"
  [ "$(folder_state "$HOME/brivanescan")" = "$theirs" ] || fail "$row: the first window changed the second's folder"
  if [ -n "$went" ]; then
    [ "$(folder_state "$went")" = "$mine" ] || fail "$row: the first window's own pages changed where its folder went"
  fi
  alive_or_fail "$second" "$row: the second start"
  e2e_end "$second"
  say "row $row: the first window ended at its folder's loss and left the second's folder alone"
}

# ---- a start without HOME ----------------------------------------------------------------------
run_no_home() {
  local nohome box status root_had_one=0
  e2e_row "no HOME"
  e2e_step "start without HOME"
  [ -e /brivanescan ] && root_had_one=1
  (cd "$tmp" && env -u HOME "$app" >"$tmp/app-nohome.log" 2>&1) &
  pid=$!
  pids+=("$pid")
  nohome=$pid
  told() { [ -n "$(xdotool search --onlyvisible --name '^提示$' 2>/dev/null)" ] || ended "$nohome"; }
  wait_until "$wait_window" told || fail "the start without HOME said nothing within $wait_window s"
  box=$(xdotool search --onlyvisible --name '^提示$' 2>/dev/null | head -n 1)
  [ -n "$box" ] || { wait "$nohome"; fail "the start without HOME ended without a word (status $?)"; }
  [ -z "$(visible "^$main_title\$")" ] || fail "the start without HOME opened a main window"
  sleep 1
  shot no-home
  e2e_step "确定 in the box"
  e2e_key_to "$box" Return || fail "could not answer the box of the start without HOME"
  wait_until "$wait_end" ended "$nohome" || fail "the start without HOME did not end within $wait_end s of its box's 确定"
  wait "$nohome"
  status=$?
  [ "$status" = 1 ] || fail "the start without HOME ended with status $status"
  [ "$root_had_one" = 1 ] || [ ! -e /brivanescan ] || { rmdir /brivanescan 2>/dev/null; fail "the start without HOME made /brivanescan"; }
  [ ! -e "$tmp/brivanescan" ] || fail "the start without HOME made a work folder in its current folder"
  sanitizer_quiet_or_fail nohome
  say "row no_home: the start without HOME said so and ended"
}

for row in $rows; do
  case $row in
    no_home) run_no_home ;;
    renamed | replaced | removed) run_row "$row" ;;
    *) fail "no row $row" ;;
  esac
done
say "PASS: every row held: $(echo $rows)"
