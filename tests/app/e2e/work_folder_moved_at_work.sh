#!/usr/bin/env bash
# The work folder taken from the real brvscan program while its workers write pages into it,
# one row for each way the folder goes and each kind of work:
#
#   renamed    ~/brivanescan renamed
#   replaced   moved into another folder, a new empty folder made at its path
#   removed    deleted with everything in it
#   symlink    moved into another folder, a symbolic link to an empty folder left at its path
#
#   scan       a feeder job of 10 sheets at 600 dpi, once two page rows are in
#   rotate     a batch rotation of the 5 pages of such a job
#
# The folder goes while a page being saved or turned has its hidden temporary file in it, so the
# change lands between the temporary file's making and its rename: in a scan the test holds the
# page table's write lock, which the page's save waits for once its temporary file is made; in a
# rotation the program is stopped (SIGSTOP) once such a file is seen, and goes on once the
# folder went. Either way the work must look at the folder again after it went: the page's save
# looks once it has the lock; a turned page's last look may have passed when the stop lands, so
# the rotation is stopped only at a page that has another after it, which looks (the last page
# may finish where the folder went, and then nothing looks until the user acts, as in any idle
# window); a batch whose pages before the last all went by unseen is turned again. The program
# must then show one box and end with status 1 once it is closed: the box that says that the
# work folder went is the only one after which it ends (a box with the failed page's own
# reason leaves the window going on). It must write nothing at the folder's path; where the
# folder went, every row names a page file that decodes whole, every page file has its row, and
# no temporary file is left.
#
# Usage: work_folder_moved_at_work.sh BRVSCAN_BINARY SETPARAM_SOURCE [CHANGE:WORK...]
#   SETPARAM_SOURCE is app/settings/SetParam.cpp (see e2e_lib.sh); no row runs all eight. ctest
#   runs each row as an entry of its own (e2e.work_folder_moved_at_work.CHANGE_WORK), with its own
#   X server, temporary folder and watchdog.
set -u

source "$(dirname "$0")/e2e_lib.sh"
rows=("${@:3}")
e2e_begin 'work folder moved at work' "$(e2e_name_of moved-at-work "${rows[@]}")" \
  'convert identify import md5sum' "${@:1:2}"
[ ${#rows[@]} -gt 0 ] || rows=(renamed:scan replaced:scan removed:scan symlink:scan
                              renamed:rotate replaced:rotate removed:rotate symlink:rotate)

# Bounds of the steps, in seconds: a slow sanitizer build on two busy cores gets the whole of
# each, a fast one goes on at once.
START_S=60       # the main window of a start
SCAN_S=240       # a feeder job's pages (10 sheets at 600 dpi)
SHOW_S=60        # the window showing what a click or key asks for
CATCH_S=180      # a page's temporary file seen while the work goes on
LOOK_S=2         # one spell of close looks for a rotated page's temporary file
STOP_S=10        # every thread of the stopped program stopped
LOCK_S=10        # the page table's write lock taken
BOX_S=60         # the box after the folder went
END_S=30         # the end after the box's 确定
TRACE_S=60       # the stacks of a program that failed a step
# The pages of a rotation job, and the batch rotations of them at most.
sheets=5
BATCHES=6
row=
app_pid=
watcher_pid=
# The file name of the rotation's last page; `missed` set once that page's turn was seen before
# another page's temporary file.
last_page=
missed=

trap 'e2e_cleanup "$app_pid"' EXIT
trap 'exit 130' INT TERM

fail() {
  say "FAIL (row $row): $*"
  [ -n "$app_pid" ] && kill -CONT "$app_pid" 2>/dev/null
  e2e_diagnose
  program_threads
  say "program output (last 40 lines):"; tail -n 40 "$tmp/app-$row.log" 2>&1 | sed 's/^/  /'
  exit 1
}

# What each thread of a program still running is doing.
program_threads() {
  local task
  [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null || return 0
  say "threads of the program:"
  for task in /proc/"$app_pid"/task/*; do
    printf '  %s %s state %s in %s\n' "${task##*/}" "$(cat "$task/comm" 2>/dev/null)" \
      "$(sed 's/^.*) //' "$task/stat" 2>/dev/null | cut -c1)" "$(cat "$task/wchan" 2>/dev/null)"
  done
  if command -v gdb >/dev/null; then
    timeout "$TRACE_S" gdb -p "$app_pid" -batch -ex 'thread apply all bt 12' 2>/dev/null | grep -E '^(Thread|#)' | sed 's/^/  /'
  fi
}

# environment LIMIT: the feeder at 600 dpi with the page limit LIMIT (0: the whole feeder). Each
# page is read in 64 KiB pieces 3 ms apart (about 0.6 s a page), so that a job of the whole
# feeder outlasts the second after which its progress dialog shows.
environment() {
  e2e_feeder_environment "$1" 'read-limit true' 'read-limit-size 65536' 'read-delay true' \
    'read-delay-duration 3000'
}

work=
# The page saver's write transaction may hold the table for a moment.
rows_of() { sqlite3 -cmd '.timeout 5000' "$1/scanimage.db" 'select filename from scanimage order by id' 2>/dev/null; }
row_count() { rows_of "$work" | grep -c .; }
# The program's windows titled 提示: its progress dialogs and its boxes.
notes() { local w; for w in $(xdotool search --onlyvisible --name '^提示$' 2>/dev/null); do
  [ "$(xprop -id "$w" _NET_WM_PID 2>/dev/null | sed -n 's/.* = //p')" = "$app_pid" ] && echo "$w"; done; }

start_app() {
  e2e_step 'start'
  "$app" >"$tmp/app-$row.log" 2>&1 &
  app_pid=$!
  main_or_end() { [ -n "$(visible_of "$app_pid" "^$main_title\$")" ] || app_ended; }
  wait_until "$START_S" main_or_end || fail "no main window within $START_S s"
  app_alive_or_fail "before its work began"
  main=$(visible_of "$app_pid" "^$main_title\$")
}

# Starts the feeder job; returns once N page rows are in.
scan_until_rows() {
  e2e_step "scan until $1 rows"
  e2e_click_scan "$main"
  enough_rows() { app_alive_or_fail "during the scan"; [ "$(row_count)" -ge "$1" ]; }
  wait_until "$SCAN_S" enough_rows "$1" || fail "fewer than $1 page rows within $SCAN_S s of 扫描"
}

# Scans $sheets sheets, chooses every page and clicks 右旋.
rotation_started() {
  scan_until_rows 1
  e2e_step 'the feeder job ends'
  job_done() { app_alive_or_fail "during the scan"; [ "$(row_count)" -eq "$sheets" ] && [ -z "$(notes)" ]; }
  wait_until "$SCAN_S" job_done || fail "the feeder job did not end with $sheets rows within $SCAN_S s"
  window_state() { e2e_window_state "$main" "$sheets" 475; }
  seen() { app_alive_or_fail "before the rotation"; [ "$(window_state)" = "$1" ]; }
  e2e_step 'the pages listed'
  wait_until "$SHOW_S" seen "2$(printf '1%.0s' $(seq 2 "$sheets")):1" \
    || fail "the window did not list $sheets pages, the first chosen and 右旋 enabled (seen $(window_state))"
  # The first thumbnail gives the list the keyboard; then every page.
  e2e_step 'every page chosen'
  click_in "$main" 60 159
  xdotool key ctrl+a
  # The batch turns the pages in the order of their numbers.
  last_page=$(basename "$(rows_of "$work" | tail -n 1)")
  [ -n "$last_page" ] || fail "no last page in the page table"
  rotate_all
}

# Clicks 右旋 once every page is chosen and the button enabled.
rotate_all() {
  wait_until "$SHOW_S" seen "$(printf '2%.0s' $(seq 1 "$sheets")):1" \
    || fail "the $sheets pages were not chosen with 右旋 enabled (seen $(window_state))"
  touch "$tmp/batch-start"
  e2e_step '右旋'
  click_in "$main" 475 60
}

# The batch rotation over: no temporary file left and its progress dialog gone.
batch_ended() {
  app_alive_or_fail "during the rotation"
  ! compgen -G "$work/$1" >/dev/null && [ -z "$(visible_of "$app_pid" '^正在操作')" ]
}

# Every thread of the program stopped.
all_stopped() {
  local task state
  for task in /proc/"$app_pid"/task/*; do
    state=$(sed 's/^.*) //' "$task/stat" 2>/dev/null | cut -c1)
    [ -z "$state" ] || [ "$state" = T ] || [ "$state" = t ] || return 1
  done
}

# PATTERN: sets `temporary` to a temporary file of PATTERN in the work folder but the last
# page's, or to nothing. Without a process of its own, as are the other steps of a look.
temporary_seen() {
  local file
  temporary=
  for file in "$work"/$1; do
    [ -e "$file" ] && [[ ${file##*/} != ."$last_page".brvscan-* ]] && { temporary=$file; return 0; }
  done
  return 1
}

# The last page's turn begun (its temporary file) or done (its file newer than the batch).
last_page_turned() {
  compgen -G "$work/.$last_page.brvscan-*.part" >/dev/null || [ "$work/$last_page" -nt "$tmp/batch-start" ]
}

# A pause of 10 ms, read from a pipe that never gives: no process is started for it.
exec {pause_fd}<> <(:)
pause() { read -rt 0.01 -u "$pause_fd"; }

# PATTERN: stops the program while a temporary file of PATTERN, not the last page's, is in the
# work folder and sets `temporary`. A rotated page's file lives a fraction of a second, which a
# loaded machine may let go by between two looks: the program is stopped for each look and goes
# on only for a moment between them (a file gone by the time every thread stood still lets it go
# on too). Looks for a while, then returns to its caller's bound; once the last page's turn is seen,
# the pages before it are past: sets `missed` and returns.
caught() {
  local until=$((SECONDS + LOOK_S))
  while [ "$SECONDS" -lt "$until" ]; do
    app_alive_or_fail "before a temporary file was seen"
    kill -STOP "$app_pid"
    if temporary_seen "$1"; then
      wait_until "$STOP_S" all_stopped || fail "the program did not stop within $STOP_S s"
      temporary_seen "$1" && return 0
    fi
    if last_page_turned; then
      kill -CONT "$app_pid"
      missed=1
      return 0
    fi
    kill -CONT "$app_pid"
    pause
  done
  return 1
}

# The page table's write lock, held by sqlite3 as a co-process (its BEGIN IMMEDIATE waits out a
# transaction of the page saver's): the saver's next page then waits for it (up to its 5 s) with
# its temporary file made, and the folder goes before the saver can get past that wait.
lock_table() {
  local answer=
  coproc LOCKER { sqlite3 -batch "$work/scanimage.db" 2>&1; }
  printf '.timeout 5000\nBEGIN IMMEDIATE;\nSELECT '"'"'locked'"'"';\n' >&"${LOCKER[1]}"
  read -r -t "$LOCK_S" answer <&"${LOCKER[0]}"
  [ "$answer" = locked ] || fail "the page table's lock was not taken within $LOCK_S s ($answer)"
}
unlock_table() {
  local locker=$LOCKER_PID
  printf 'ROLLBACK;\n.quit\n' >&"${LOCKER[1]}"
  wait "$locker"
}

# The work folder goes as CHANGE says; sets `went` (where it went, empty when removed) and
# `standin` (the empty folder now at its path, if any).
take_folder() {
  went=
  standin=
  mkdir -p "$tmp/moved"
  case $1 in
    renamed) went=$HOME/brivanescan-old; mv "$work" "$went" ;;
    replaced) went=$tmp/moved/brivanescan; mv "$work" "$went"; mkdir "$work"; standin=$work ;;
    removed) rm -rf "$work" ;;
    symlink) went=$tmp/moved/brivanescan; standin=$tmp/elsewhere
             mv "$work" "$went"; mkdir "$standin"; ln -s "$standin" "$work" ;;
    *) fail "no change $1" ;;
  esac
}

# Where the folder went: every row names a page file there that decodes whole, every page file
# has its row, no hidden file is left.
check_went() {
  local name file files hidden
  [ -f "$went/scanimage.db" ] || fail "no page table where the folder went"
  while IFS= read -r name; do
    file=$went/$(basename "$name")
    [ -f "$file" ] || fail "a row names $(basename "$name"), which is not where the folder went"
    convert -regard-warnings "$file" null: 2>"$tmp/decode.log" \
      || fail "$file does not decode whole: $(head -n 3 "$tmp/decode.log")"
  done < <(rows_of "$went")
  files=$(find "$went" -maxdepth 1 -type f -name '*.jpg' ! -name '.*' -printf '%f\n' | sort)
  [ "$files" = "$(rows_of "$went" | xargs -r -n 1 basename | sort)" ] \
    || fail "page files and rows differ where the folder went: files [$files] rows [$(rows_of "$went")]"
  hidden=$(find "$went" -name '.*' -type f)
  [ -z "$hidden" ] || fail "temporary files left where the folder went: $hidden"
}

run_row() {
  local change=${1%%:*} kind=${1#*:} box before status batch
  row=$1
  e2e_row "$row"
  rm -rf "$tmp/home" "$tmp/pkg" "$tmp/sane" "$tmp/xdg" "$tmp/moved" "$tmp/elsewhere"
  if [ "$kind" = rotate ]; then environment "$sheets"; else environment 0; fi
  work=$HOME/brivanescan
  [ -n "$xvfb_pid" ] || e2e_xserver 1280x1024x24 --wm
  start_app
  # Should this script be killed outright (a test driver's time limit), nothing may outlive it.
  [ -n "$watcher_pid" ] && kill "$watcher_pid" 2>/dev/null
  ( while kill -0 $$ 2>/dev/null; do sleep 1; done; kill -9 "$app_pid"; kill "$xvfb_pid" ) 2>/dev/null &
  watcher_pid=$!
  case $kind in
    scan)
      scan_until_rows 2
      # The job's progress dialog, titled as the box is, is up before the folder goes.
      e2e_step 'the progress dialog'
      progress_up() { app_alive_or_fail "during the scan"; [ -n "$(notes)" ]; }
      wait_until "$SHOW_S" progress_up || fail "no progress dialog within $SHOW_S s of two page rows"
      e2e_step 'the page table locked'
      lock_table
      pattern='.brvpage-*' ;;
    rotate) rotation_started; pattern='.*.brvscan-*.part' ;;
    *) fail "no work $kind" ;;
  esac

  e2e_step "a temporary file $pattern seen"
  if [ "$kind" = scan ]; then
    # The page's save cannot get past the table's lock: the folder goes, then the lock.
    temp_seen() { app_alive_or_fail "before a temporary file was seen"; compgen -G "$work/$pattern" >/dev/null; }
    wait_until "$CATCH_S" temp_seen || fail "no temporary file $pattern seen within $CATCH_S s"
    e2e_step "the folder $change"
    before=$(notes)
    take_folder "$change"
    unlock_table
  else
    for ((batch = 1; ; batch++)); do
      missed=
      wait_until "$CATCH_S" caught "$pattern" || fail "no temporary file $pattern seen within $CATCH_S s"
      [ -n "$missed" ] || break
      # A loaded machine may let every file before the last go by unseen: the pages are turned
      # again.
      [ "$batch" -lt "$BATCHES" ] \
        || fail "in each of $BATCHES batches the last page turned before another page's temporary file was caught"
      say "row $row: batch $batch turned its last page before another page's temporary file was caught; the pages are turned again"
      e2e_step "the end of batch $batch"
      wait_until "$SHOW_S" batch_ended "$pattern" || fail "the batch rotation did not end within $SHOW_S s"
      rotate_all
      e2e_step "a temporary file $pattern seen"
    done
    e2e_step "the folder $change, the program stopped at ${temporary##*/}"
    before=$(notes)
    take_folder "$change"
    kill -CONT "$app_pid"
  fi

  e2e_step 'the box'
  box_up() {
    local w
    box=
    for w in $(notes); do grep -qx "$w" <<<"$before" || box=$w; done
    [ -n "$box" ] || app_ended
  }
  wait_until "$BOX_S" box_up || fail "no box within $BOX_S s of the folder's change"
  [ -n "$box" ] || { wait "$app_pid"; fail "the program ended without a box (status $?)"; }
  e2e_step 'the box answered'
  # A window manager busy with the new window may let a request go by: it is asked again.
  box_active() {
    [ "$(xdotool getactivewindow 2>/dev/null)" = "$box" ] && return 0
    xdotool windowactivate "$box" 2>/dev/null
    return 1
  }
  wait_until "$SHOW_S" box_active \
    || fail "the box $box did not become the active window (active: $(xdotool getactivewindow 2>&1), focus: $(xdotool getwindowfocus 2>&1))"
  shot "moved-at-work-$change-$kind"
  e2e_step 'the end after 确定'
  xdotool key Return
  wait_until "$END_S" app_ended || fail "the program went on $END_S s after its box's 确定: the box was not the folder-lost box"
  wait "$app_pid"
  status=$?
  app_pid=
  [ "$status" = 1 ] || fail "the program ended with status $status"
  sanitizer_quiet_or_fail "-$row"
  ! grep -qiE 'readonly database|disk I/O error' "$tmp/app-$row.log" || fail "SQLite's text in the program's output"

  e2e_step 'the folders checked'
  case $change in
    renamed) [ ! -e "$work" ] || fail "the work folder was made again at its path" ;;
    removed) [ ! -e "$work" ] || fail "the work folder was made again at its path" ;;
    *) [ -z "$(ls -A "$standin")" ] || fail "files written into the folder at the path: $(ls -A "$standin")" ;;
  esac
  [ -z "$went" ] || check_went
  say "row $row: the folder-lost box, status 1, $( [ -n "$went" ] && echo "$(rows_of "$went" | grep -c .) rows whole where the folder went" || echo "nothing made at the path")"
}

for r in "${rows[@]}"; do
  run_row "$r"
done
say "PASS: in every row the program said that its work folder went and ended with status 1, every page whole where the folder went"
