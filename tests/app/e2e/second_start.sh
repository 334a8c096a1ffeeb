#!/usr/bin/env bash
# A second start of the real brvscan program while one runs, as the same user: the first scans
# three pages; the second start leaves the first's page table, page files and edit cache as
# they are, says in a box that the program runs already, calls the first window (minimized)
# up and ends; the first window then shows page 2, turns it and saves it into its own file. After a
# kill -9 of the first, whose claim on the work folder dies with it, a new start runs as usual.
#
# Usage: second_start.sh BRVSCAN_BINARY SETPARAM_SOURCE
#   SETPARAM_SOURCE is app/settings/SetParam.cpp (see e2e_lib.sh).
# Screenshots go to $BRV_E2E_SHOTS_DIR (default: ./e2e-shots); BRV_E2E_KEEP=1 keeps the
# temporary folder. already_running.png beside this script is the box as a run of it showed it.
set -u

source "$(dirname "$0")/e2e_lib.sh"
e2e_begin 'second start' second 'md5sum identify import convert' "$@"
pids=()
watcher_pid=

trap 'e2e_cleanup "${pids[@]}"' EXIT
trap 'exit 130' INT TERM

fail() {
  say "FAIL: $*"
  e2e_diagnose
  exit 1
}

# Starts the program as start N and sets `pid` to its process id.
start_app() {
  "$app" >"$tmp/app$1.log" 2>&1 &
  pid=$!
  pids+=("$pid")
}

# What a second start must leave as it is: the rows, each page file's bytes, the edit cache.
work_state() {
  page_rows 2>&1
  (cd "$HOME/brivanescan" && md5sum -- *.jpg) 2>&1
  find "$HOME/brivane_cache" -printf '%P %s\n' 2>/dev/null | sort
}
unchanged_or_fail() {
  local now
  now=$(work_state)
  [ "$now" = "$state" ] || fail "$1 changed the first run's pages: before
$state
now
$now"
}

e2e_environment
rm -f "$shots"/{already-running,page2-turned,failure-second}.png
# A window manager, so that the first window can be minimized and called up again.
e2e_xserver 1280x1024x24 --wm
# Should this script be killed outright (a test driver's time limit), nothing may outlive it.
( while kill -0 $$ 2>/dev/null; do sleep 1; done; kill "${pids[@]}" "$xvfb_pid" 2>/dev/null ) &
watcher_pid=$!

# ---- the first run scans three pages -----------------------------------------------------
e2e_step "start the first"
start_app 1
first=$pid
main_of_first() { [ -n "$(visible_of "$first" "^$main_title\$")" ] || ended "$first"; }
wait_until "$wait_window" main_of_first || fail "no main window of the first start within $wait_window s"
alive_or_fail "$first" "the first start"
main=$(visible_of "$first" "^$main_title\$")
e2e_step "the first scans"
e2e_click_scan "$main" || fail "could not click 扫描 in the first window"
scanned() {
  alive_or_fail "$first" "the first start"
  [ "$(page_count)" -eq "$pages" ] && [ -z "$(visible_of "$first" '^提示$')" ]
}
wait_until "$wait_job" scanned || fail "the first start did not scan $pages pages within $wait_job s"
[ "$(page_rows | wc -l)" -eq "$pages" ] || fail "the page table does not hold $pages rows"
state=$(work_state)
say "the first start scanned $pages pages"

# ---- a second start: a box, nothing of the first's pages touched ----------------------------
# Minimized, the first window is out of sight until the second start calls it up.
e2e_step "minimize the first window"
e2e_minimize "$main" || fail "the first window was not minimized"
e2e_step "start the second"
start_app 2
second=$pid
second_answered() {
  [ -n "$(visible_of "$second" '^提示$')" ] || [ -n "$(visible_of "$second" "^$main_title\$")" ] \
    || ended "$second"
}
wait_until "$wait_window" second_answered || fail "the second start showed nothing within $wait_window s"
unchanged_or_fail "the second start"
[ -z "$(visible_of "$second" "^$main_title\$")" ] || fail "the second start opened a main window of its own"
ended "$second" && fail "the second start ended without a word"
box=$(visible_of "$second" '^提示$')
# Only the picture waits for the box to finish painting.
sleep 1
shot already-running
alive_or_fail "$first" "the first start"
e2e_step "确定 in the second's box"
e2e_key_to "$box" Return || fail "could not answer the second start's box"
wait_until "$wait_end" ended "$second" || fail "the second start did not end within $wait_end s of its box's 确定"
wait "$second"
say "the second start ended with status $?"
sanitizer_quiet_or_fail 2
unchanged_or_fail "the second start"
e2e_step "the first window called up"
first_called_up() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$main" ]; }
wait_until "$wait_step" first_called_up || fail "the first window was not shown and active after the second start"

# ---- the first window shows, turns and saves its own page 2 -----------------------------------
e2e_step "choose page 2"
page=$(page_rows | sed -n '2s/^[^|]*|\([^|]*\)|.*/\1/p')
[ -n "$page" ] || fail "no row 2 in the page table"
before=$(md5sum <"$page")
size_before=$(identify -format '%wx%h' "$page")
other_pages() { (cd "$HOME/brivanescan" && md5sum -- *.jpg) | grep -vF "$(basename "$page")"; }
others=$(other_pages)
# In the 1280x1024 screen with the Noto CJK fonts the thumbnails sit two to a row below the
# scan-to line: page 2 at the right of the first row; 保存 is the fourth tool bar button, 右旋
# the twelfth. Each step waits for the window to show what the step before it did.
window_state() { e2e_window_state "$main" 2 160 475; }
seen() { alive_or_fail "$first" "the first start"; [ "$(window_state)" = "$1" ]; }
click_in "$main" 153 159 || fail "could not click page 2"
wait_until "$wait_step" seen 12:0:1 || fail "page 2 was not chosen within $wait_step s of the click on it (seen $(window_state))"
e2e_step "click 右旋"
click_in "$main" 475 60 || fail "could not click 右旋"
e2e_pointer_to 2 2 || fail "could not move the pointer off 右旋"
wait_until "$wait_step" seen 12:1:1 || fail "右旋 left nothing to save within $wait_step s (seen $(window_state))"
e2e_step "Ctrl+S"
e2e_key_to "$main" ctrl+s || fail "could not type Ctrl+S into the first window"
page_saved() { alive_or_fail "$first" "the first start"; [ "$(md5sum <"$page")" != "$before" ]; }
wait_until "$wait_step" page_saved || fail "page 2 ($page) was not saved within $wait_step s of 右旋 and Ctrl+S"
shot page2-turned
read -r w h <<<"$(identify -format '%w %h' "$page")"
[ "${h}x$w" = "$size_before" ] || fail "page 2 is ${w}x$h after a quarter turn of $size_before"
[ "$(page_rows)" = "$(printf '%s\n' "$state" | head -n "$pages")" ] || fail "the page table changed at the save"
[ "$(other_pages)" = "$others" ] || fail "pages other than page 2 changed at its save"
say "the first window turned and saved its page 2"

# ---- kill -9 the first: a new start runs as usual ----------------------------------------------
e2e_step "kill -9 the first, start a third"
kill -9 "$first"
wait "$first" 2>/dev/null
start_app 3
third=$pid
third_answered() {
  [ -n "$(visible_of "$third" "^$main_title\$")" ] || [ -n "$(visible_of "$third" '^提示$')" ] || ended "$third"
}
wait_until "$wait_window" third_answered || fail "the start after the kill -9 showed nothing within $wait_window s"
alive_or_fail "$third" "the start after the kill -9"
[ -n "$(visible_of "$third" "^$main_title\$")" ] || fail "the start after the kill -9 did not open its main window"
e2e_end "$third"
sanitizer_quiet_or_fail 3
say "PASS: the second start left the first's pages alone and ended; a start after a kill -9 runs"
