#!/usr/bin/env bash
# The real brvscan program loses its X server while its workers write pages: during a scan job
# of the feeder (10 sheets of SANE's test scanner at 600 dpi) once the first page row is in,
# and during a batch rotation of the first 5 sheets of the feeder once the first is turned. Each case runs
# several times in a fresh home and X server. The process must end with an exit status, not
# a signal (nor a sanitizer's report of one); every row of the page table must name a page
# file that decodes whole, every page file must have its row, and no temporary file may stay.
#
# Usage: display_gone_at_work.sh BRVSCAN_BINARY SETPARAM_SOURCE [CASE...]
#   SETPARAM_SOURCE is app/settings/SetParam.cpp (see e2e_lib.sh); CASE is scan or rotate, the
#   default is three of each. ctest runs each of the six as an entry of its own
#   (e2e.display_gone_at_work.CASE_N), with its own temporary folder and watchdog.
set -u

source "$(dirname "$0")/e2e_lib.sh"
cases=("${@:3}")
e2e_begin 'display gone at work' "$(e2e_name_of gone-at-work "${cases[@]}")" \
  'convert identify import md5sum' "${@:1:2}"
[ ${#cases[@]} -gt 0 ] || cases=(scan rotate scan rotate scan rotate)
# The sheets a batch rotation turns.
sheets=5
run=0
case=
app_pid=
watcher_pid=

trap 'e2e_cleanup "$app_pid"' EXIT
trap 'exit 130' INT TERM

fail() {
  say "FAIL (run $run, $case): $*"
  e2e_diagnose
  exit 1
}

# environment LIMIT: the feeder at 600 dpi with the page limit LIMIT (0: the whole feeder), read
# without delays, so that the page saver has a page in hand most of the time.
environment() { e2e_feeder_environment "$1"; }

# The page saver's write transaction may hold the table for a moment.
rows() { sqlite3 -cmd '.timeout 5000' "$HOME/brivanescan/scanimage.db" 'select filename from scanimage order by id' 2>/dev/null; }
row_count() { rows | grep -c .; }
progress_shown() { window_shown '^提示$'; }

# Each run's program output goes to a log of its own, all kept when the test fails.
start_app() {
  e2e_step "start the program"
  app_log=$tmp/app-run$run.log
  "$app" >"$app_log" 2>&1 &
  app_pid=$!
  main_or_end() { window_shown "^$main_title\$" || app_ended; }
  wait_until "$wait_window" main_or_end || fail "no main window within $wait_window s"
  app_alive_or_fail "before its display went"
  main=$(visible "^$main_title\$")
}

# Starts the feeder job and returns once its first page has its row.
scan_started() {
  e2e_step "click 扫描, wait for the first row"
  e2e_click_scan "$main" || fail "could not click 扫描"
  first_row() { app_alive_or_fail "during the scan"; [ "$(row_count)" -gt 0 ]; }
  wait_until "$wait_job" first_row || fail "no page row within $wait_job s of 扫描"
}

# Scans $sheets sheets, then turns every page by a quarter and returns once the first page file
# has been rewritten.
rotation_started() {
  scan_started
  e2e_step "the feeder job"
  job_done() { app_alive_or_fail "during the scan"; [ "$(row_count)" -eq "$sheets" ] && ! progress_shown; }
  wait_until "$wait_feeder_job" job_done || fail "the feeder job did not end with $sheets rows within $wait_feeder_job s"
  first=$(rows | head -n 1)
  before=$(md5sum <"$first")
  upright=$(identify -format '%wx%h' "$first")
  # The window takes a moment after the job to list its pages and show the first one; each
  # step waits for what the one before it does on the screen.
  window_state() { e2e_window_state "$main" "$sheets" 475; }
  seen() { app_alive_or_fail "before the rotation"; [ "$(window_state)" = "$1" ]; }
  first_only=2$(printf '1%.0s' $(seq 2 "$sheets")):1
  every=$(printf '2%.0s' $(seq 1 "$sheets")):1
  e2e_step "the window lists the pages"
  wait_until "$wait_step" seen "$first_only" \
    || fail "the window did not list $sheets pages, the first chosen and 右旋 enabled, within $wait_step s (seen $(window_state))"
  # The first thumbnail, which gives the list the keyboard, then every page.
  e2e_step "choose every page"
  click_in "$main" 60 159 || fail "could not click the first page"
  e2e_key_to "$main" ctrl+a || fail "could not type Ctrl+A into the window"
  wait_until "$wait_step" seen "$every" || fail "Ctrl+A did not select the $sheets pages within $wait_step s (seen $(window_state))"
  e2e_step "click 右旋, wait for the first page turned"
  click_in "$main" 475 60 || fail "could not click 右旋"
  e2e_pointer_to 2 2 || fail "could not move the pointer off 右旋"
  first_turned() { app_alive_or_fail "during the rotation"; [ "$(md5sum <"$first")" != "$before" ]; }
  wait_until "$wait_step" first_turned || fail "the first page was not turned within $wait_step s of 右旋"
}

# The pages whose files a quarter turn has rewritten.
turned_count() {
  local name n=0
  while IFS= read -r name; do
    [ "$(identify -format '%hx%w' "$name" 2>/dev/null)" = "$upright" ] && n=$((n + 1))
  done < <(rows)
  echo "$n"
}

# Every row names a page file that decodes whole, every page file has its row, no temporary
# file is left in the scan folder; each fault found is noted with note_fault.
check_pages() {
  local name files hidden
  while IFS= read -r name; do
    if [ ! -f "$name" ]; then
      note_fault "a row names $name, which does not exist"
    elif ! convert -regard-warnings "$name" null: 2>"$tmp/decode.log"; then
      note_fault "$name does not decode whole: $(head -n 3 "$tmp/decode.log")"
    fi
  done < <(rows)
  files=$(find "$HOME/brivanescan" -maxdepth 1 -type f -name '*.jpg' ! -name '.*' | sort)
  [ "$files" = "$(rows | sort)" ] || note_fault "page files and rows differ: files [$files] rows [$(rows)]"
  # No hidden file belongs in the work folder once the program has ended.
  hidden=$(find "$HOME/brivanescan" -name '.*' -type f)
  [ -z "$hidden" ] || note_fault "temporary files left: $hidden"
}

# Faults of one run are told and counted, and the runs go on, so that one test shows how
# often each case goes wrong.
faulty_runs=0
note_fault() {
  say "  run $run ($case): $*"
  run_faulty=1
}

for case in "${cases[@]}"; do
  run=$((run + 1))
  e2e_row "$run ($case)"
  rm -rf "$tmp/home" "$tmp/pkg" "$tmp/sane" "$tmp/xdg"
  if [ "$case" = rotate ]; then environment "$sheets"; else environment 0; fi
  e2e_xserver 1280x1024x24 --wm
  start_app
  # Should this script be killed outright (a test driver's time limit), nothing may outlive it.
  ( while kill -0 $$ 2>/dev/null; do sleep 1; done; kill -9 "$app_pid"; kill "$xvfb_pid" ) 2>/dev/null &
  watcher_pid=$!
  case $case in
    scan) scan_started ;;
    rotate) rotation_started ;;
    *) fail "no case $case" ;;
  esac
  in=$(row_count)
  e2e_step "end the X server, the program ends"
  e2e_end_xserver
  xvfb_pid=
  wait_until "$wait_end" app_ended || fail "the program still ran $wait_end s after its X server ended"
  wait "$app_pid"
  status=$?
  app_pid=
  kill "$watcher_pid" 2>/dev/null
  watcher_pid=
  run_faulty=0
  [ "$status" -lt 128 ] || note_fault "the program was ended by signal $((status - 128))"
  grep -qE 'AddressSanitizer|runtime error:' "$app_log" \
    && note_fault "sanitizer report: $(grep -m 1 -E 'AddressSanitizer|runtime error:' "$app_log")"
  e2e_step "check the pages"
  check_pages
  faulty_runs=$((faulty_runs + run_faulty))
  turned=
  [ "$case" = rotate ] && turned=", $(turned_count) of them turned"
  say "run $run ($case): $in rows when the display went, $(row_count) at the end$turned, status $status"
done
[ "$faulty_runs" -eq 0 ] || { say "FAIL: $faulty_runs of ${#cases[@]} runs went wrong"; exit 1; }
say "PASS: ${#cases[@]} runs ended with an exit status, every row with its whole page"
