#!/usr/bin/env bash
# A second start of the real brvscan program, reaching the running one's work folder in other
# ways or after the work folder's hidden files were cleaned up, one row each:
#
#   hidden_removed    the work folder's hidden files removed while the first runs
#   hidden_folder     each of them replaced by a folder of the same name
#   hidden_readonly   each of them replaced by a read-only file (mode 0444)
#   folder_readonly   they are removed and the work folder is made read-only (mode 0555)
#   home_symlink      the second start's HOME is a symbolic link to the first's
#   home_slash        the second start's HOME ends with "/"
#   other_tmpdir      the second start has a TMPDIR of its own
#   sockets_removed   a cleaner removed every socket of the temporary folder
#   file_as_folder    no first start: a file stands where the work folder goes, so the start
#                     cannot tell whether another run holds the folder; it says why in a box,
#                     leaves the file as it is and ends (screenshot cannot-tell.png;
#                     cannot_tell.png beside this script is the box as a run of it showed it)
#
# In each row the first start scans three pages and is minimized; the second leaves the first's
# page table, page files and edit cache as they are, opens no main window, says in a box that
# the program runs already, calls the first window up and ends. Every row runs with a first
# start of its own; the test fails when any row fails. Run as root, the program runs as the user
# nobody, so that read-only files and folders hold for it as for any user.
#
# Usage: second_start_ways.sh BRVSCAN_BINARY SETPARAM_SOURCE [ROW...]
#   SETPARAM_SOURCE is app/settings/SetParam.cpp (see e2e_lib.sh); no ROW runs every row. ctest
#   runs each row as an entry of its own (e2e.second_start_ways.ROW), with its own X server,
#   temporary folder and watchdog.
set -u

source "$(dirname "$0")/e2e_lib.sh"
e2e_begin 'second start ways' "$(e2e_name_of ways "${@:3}")" 'md5sum' "$@"
shift 2
all_rows="hidden_removed hidden_folder hidden_readonly folder_readonly home_symlink home_slash
other_tmpdir sockets_removed file_as_folder"
rows=${*:-$all_rows}
pids=()
watcher_pid=

trap 'e2e_cleanup "${pids[@]}"' EXIT
trap 'exit 130' INT TERM

# Outside of a row, a failure ends the test.
fail() {
  say "FAIL: $*"
  e2e_diagnose
  exit 1
}

as_user=()
if [ "$(id -u)" = 0 ]; then
  # A build below a folder that nobody may enter runs as root: the read-only rows then only
  # show that root's start keeps out too.
  if setpriv --reuid=nobody --regid=nogroup --clear-groups test -x "$app" 2>/dev/null; then
    as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
    chmod 755 "$tmp"
  else
    say "nobody cannot run $app: the rows run as root"
  fi
fi

e2e_environment
export TMPDIR=$tmp/tmpdir
mkdir -p "$TMPDIR"
if [ ${#as_user[@]} -gt 0 ]; then
  chown -R nobody:nogroup "$BRVSCAN_PACKAGE_DIR" "$XDG_RUNTIME_DIR" "$TMPDIR"
  chmod 755 "$SANE_CONFIG_DIR"
fi
e2e_xserver 1280x1024x24 --wm
( while kill -0 $$ 2>/dev/null; do sleep 1; done; kill "${pids[@]}" "$xvfb_pid" 2>/dev/null ) &
watcher_pid=$!

# start_app LOG [VAR=VALUE...]: starts the program with the variables set, sets `pid`.
start_app() {
  local log=$1
  shift
  env "$@" "${as_user[@]}" "$app" >"$log" 2>&1 &
  pid=$!
  pids+=("$pid")
}

work_state() {
  page_rows 2>&1
  (cd "$HOME/brivanescan" && md5sum -- *.jpg) 2>&1
  find "$HOME/brivane_cache" -printf '%P %s\n' 2>/dev/null | sort
}

hidden_files() { find "$HOME/brivanescan" -mindepth 1 -maxdepth 1 -name '.*'; }

# Makes the row's condition after the first start scanned; prints the variables of the second
# start.
plant() {
  local f
  case $1 in
    hidden_removed) hidden_files | xargs -r rm -rf -- ;;
    hidden_folder) for f in $(hidden_files); do rm -rf -- "$f" && mkdir -- "$f"; done ;;
    hidden_readonly)
      for f in $(hidden_files); do
        rm -rf -- "$f" && : >"$f" && chmod 0444 "$f" || return 1
        [ ${#as_user[@]} -eq 0 ] || chown nobody:nogroup "$f"
      done ;;
    folder_readonly) hidden_files | xargs -r rm -rf -- && chmod 0555 "$HOME/brivanescan" ;;
    home_symlink) ln -s "$HOME" "$row_dir/link" && echo "HOME=$row_dir/link" ;;
    home_slash) echo "HOME=$HOME/" ;;
    other_tmpdir) mkdir -m 777 "$row_dir/othertmp" && echo "TMPDIR=$row_dir/othertmp" ;;
    sockets_removed) find "$TMPDIR" -type s -delete ;;
    *) echo "no row $1" >&2; return 1 ;;
  esac
}

row_failed() {
  say "row $row: FAIL: $*"
  e2e_diagnose
  local log
  for log in "$row_dir"/app*.log; do
    say "output of $(basename "$log") (last 20 lines):"; tail -n 20 "$log" 2>&1 | sed 's/^/  /'
  done
  return 1
}

run_row() {
  row=$1
  e2e_row "$row"
  row_dir=$tmp/$row
  export HOME=$row_dir/home
  mkdir -p "$HOME"
  [ ${#as_user[@]} -gt 0 ] && chown -R nobody:nogroup "$row_dir"
  local first second main box state second_env
  [ "$row" = file_as_folder ] && { run_file_as_folder; return; }

  e2e_step "start the first"
  start_app "$row_dir/app1.log"
  first=$pid
  main_of_first() { [ -n "$(visible_of "$first" "^$main_title\$")" ] || ended "$first"; }
  wait_until "$wait_window" main_of_first || { row_failed "no main window of the first start within $wait_window s"; return; }
  ended "$first" && { row_failed "the first start ended on its own"; return; }
  main=$(visible_of "$first" "^$main_title\$")
  e2e_step "the first scans"
  e2e_click_scan "$main" || { row_failed "could not click 扫描 in the first window"; return; }
  scanned() { ! ended "$first" && [ "$(page_count)" -eq "$pages" ] && [ -z "$(visible_of "$first" '^提示$')" ]; }
  wait_until "$wait_job" scanned || { row_failed "the first start did not scan $pages pages within $wait_job s"; return; }
  state=$(work_state)
  e2e_step "minimize the first window"
  e2e_minimize "$main" || { row_failed "the first window was not minimized"; return; }

  e2e_step "plant the row's condition, start the second"
  second_env=$(plant "$row") || { row_failed "could not plant the row's condition"; return; }
  # shellcheck disable=SC2086
  start_app "$row_dir/app2.log" $second_env
  second=$pid
  second_answered() {
    [ -n "$(visible_of "$second" '^提示$')" ] || [ -n "$(visible_of "$second" "^$main_title\$")" ] \
      || ended "$second"
  }
  wait_until "$wait_window" second_answered || { row_failed "the second start showed nothing within $wait_window s"; return; }
  [ -z "$(visible_of "$second" "^$main_title\$")" ] || { row_failed "the second start opened a main window of its own"; return; }
  ended "$second" && { row_failed "the second start ended without a word"; return; }
  box=$(visible_of "$second" '^提示$')
  e2e_step "确定 in the second's box"
  e2e_key_to "$box" Return || { row_failed "could not answer the second start's box"; return; }
  wait_until "$wait_end" ended "$second" || { row_failed "the second start did not end within $wait_end s of its box's 确定"; return; }
  [ "$(work_state)" = "$state" ] || { row_failed "the second start changed the first's pages: before
$state
now
$(work_state)"; return; }
  grep -qE 'AddressSanitizer|runtime error:|LeakSanitizer' "$row_dir/app2.log" \
    && { row_failed "sanitizer report in the output of the second start"; return; }
  e2e_step "the first window called up"
  first_called_up() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$main" ]; }
  wait_until "$wait_step" first_called_up || { row_failed "the first window was not shown and active after the second start"; return; }
  ended "$first" && { row_failed "the first start ended"; return; }
  say "row $row: PASS"
}

run_file_as_folder() {
  local start box before
  echo 'not a folder' >"$HOME/brivanescan"
  before=$(md5sum <"$HOME/brivanescan")
  e2e_step "start with a file in the work folder's place"
  start_app "$row_dir/app.log"
  start=$pid
  answered() {
    [ -n "$(visible_of "$start" '^提示$')" ] || [ -n "$(visible_of "$start" "^$main_title\$")" ] || ended "$start"
  }
  wait_until "$wait_window" answered || { row_failed "the start showed nothing within $wait_window s"; return; }
  [ -z "$(visible_of "$start" "^$main_title\$")" ] || { row_failed "the start opened its main window"; return; }
  ended "$start" && { row_failed "the start ended without a word"; return; }
  box=$(visible_of "$start" '^提示$')
  # Only the picture waits for the box to finish painting.
  sleep 1
  shot cannot-tell
  e2e_step "确定 in the box"
  e2e_key_to "$box" Return || { row_failed "could not answer the box"; return; }
  wait_until "$wait_end" ended "$start" || { row_failed "the start did not end within $wait_end s of its box's 确定"; return; }
  [ -f "$HOME/brivanescan" ] && [ "$(md5sum <"$HOME/brivanescan")" = "$before" ] \
    || { row_failed "the file in the work folder's place changed"; return; }
  [ ! -e "$HOME/brivane_cache" ] || { row_failed "the start made an edit cache"; return; }
  say "row $row: PASS"
}

failed=()
for r in $rows; do
  run_row "$r" || failed+=("$r")
  for pid in "${pids[@]}"; do e2e_end "$pid"; done
  pids=()
  chmod -R u+w "$tmp/$r" 2>/dev/null
done
[ ${#failed[@]} -eq 0 ] || { say "FAIL: rows ${failed[*]}"; exit 1; }
say "PASS: every second start left the first's pages alone, called the first window up and ended"
