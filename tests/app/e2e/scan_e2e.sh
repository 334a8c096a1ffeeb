#!/usr/bin/env bash
# End-to-end run of the real brvscan program: a private X server, SANE's test scanner as the
# only device, a person's clicks (tool bar "扫描", tool bar "PDF" with its "导出设置" confirmed,
# menu "文件" > "退出", "不清空"), then the page files in the scan folder, the rows of its page
# table, the exported PDF file, and the program ending by itself.
#
# Usage: scan_e2e.sh BRVSCAN_BINARY SETPARAM_SOURCE
#   SETPARAM_SOURCE is app/settings/SetParam.cpp: it holds the stamp that marks a settings file
#   as already seeded, so that the pre-written page limit is kept at start.
# Screenshots go to $BRV_E2E_SHOTS_DIR (default: ./e2e-shots); BRV_E2E_KEEP=1 keeps the
# temporary folder.
set -u

source "$(dirname "$0")/e2e_lib.sh"
e2e_begin 'e2e' e2e 'import convert' "$@"
app_pid=
app_status=
watcher_pid=

trap 'e2e_cleanup "$app_pid"' EXIT
trap 'exit 130' INT TERM

fail() {
  say "FAIL: $*"
  e2e_diagnose
  exit 1
}

# ---- private environment ----------------------------------------------------------------
e2e_environment
rm -f "$shots"/{progress,main-with-pages,export-settings,export-progress,close-question,failure-e2e}.png

# ---- X server ----------------------------------------------------------------------------
e2e_step "start the X server"
e2e_xserver 1280x1024x24

# ---- start: one device, so the main window opens at once -----------------------------------
e2e_step "start the program"
"$app" >"$tmp/app.log" 2>&1 &
app_pid=$!
# Should this script be killed outright (a test driver's time limit), nothing may outlive it.
( while kill -0 $$ 2>/dev/null; do sleep 1; done; kill "$app_pid" "$xvfb_pid" 2>/dev/null ) &
watcher_pid=$!
main_or_list() { window_shown "^$main_title\$" || window_shown '^扫描仪列表$' || app_ended; }
wait_until "$wait_window" main_or_list || fail "no main window within $wait_window s"
app_alive_or_fail
window_shown '^扫描仪列表$' && fail "the scanner list opened: SANE's test backend should be the only device"
main=$(visible "^$main_title\$")
eval "$(xdotool getwindowgeometry --shell "$main")"
say "main window $main at $X,$Y size ${WIDTH}x$HEIGHT"
centred() { [ "$1" -ge "$2" ] && [ "$1" -le "$3" ]; }
centred "$X" $(((1280 - WIDTH) / 2 - 2)) $(((1280 - WIDTH) / 2 + 2)) \
  && centred "$Y" $(((1024 - HEIGHT) / 2 - 2)) $(((1024 - HEIGHT) / 2 + 2)) \
  || fail "the main window is not centred on the 1280x1024 screen"

# ---- scan ---------------------------------------------------------------------------------
e2e_step "click 扫描"
e2e_click_scan "$main" || fail "could not click 扫描"
# Either the progress dialog or, wrongly, another window (the settings dialog is titled
# with the model) answers the click.
job_seen() { window_shown '^提示$' || [ "$(page_count)" -gt 0 ] || window_shown "^$model\$" || app_ended; }
wait_until "$wait_window" job_seen || fail "the click on 扫描 started no scan within $wait_window s"
app_alive_or_fail
window_shown "^$model\$" && fail "the click meant for 扫描 opened the settings dialog"

e2e_step "the scan job"
progress_shown=0
job_done() {
  local n
  n=$(page_count)
  [ "$n" -le "$pages" ] || fail "$n pages for a limit of $pages: the page limit did not reach the scanner thread"
  app_alive_or_fail
  if window_shown '^提示$'; then
    if [ "$progress_shown" = 0 ]; then
      progress_shown=1
      say "progress dialog open"
      shot progress
    fi
    return 1
  fi
  [ "$n" -eq "$pages" ] && [ "$progress_shown" = 1 ]
}
wait_until "$wait_job" job_done || fail "the scan job did not end with $pages pages and a closed progress dialog within $wait_job s"

# ---- files and page table --------------------------------------------------------------------
e2e_step "check the pages after the scan"
check_pages() {
  local files rows expected name row
  files=$(page_files)
  [ "$(printf '%s\n' "$files" | grep -c .)" -eq "$pages" ] || fail "expected $pages .jpg files ($1)"
  for name in $files; do
    [ "$(od -An -tx1 -N3 "$HOME/brivanescan/$name" | tr -d ' ')" = ffd8ff ] || fail "$name is not a JPEG file ($1)"
  done
  rows=$(page_rows) \
    || fail "cannot read scanimage.db ($1)"
  expected=$(seq 1 "$pages")
  [ "$(printf '%s\n' "$rows" | cut -d'|' -f1)" = "$expected" ] || fail "page table ids are not 1..$pages ($1)"
  [ "$(printf '%s\n' "$rows" | cut -d'|' -f3 | sort -u)" = jpg ] || fail "page table types are not all jpg ($1)"
  [ "$(printf '%s\n' "$rows" | cut -d'|' -f2 | sort)" = "$(printf '%s\n' "$files" | sed "s|^|$HOME/brivanescan/|")" ] \
    || fail "page table file names differ from the files in the scan folder ($1)"
  while IFS= read -r row; do say "  row $row"; done <<<"$rows"
}
check_pages "after the scan"
say "$pages pages saved and listed"
# Only the picture waits for the page list to finish painting; nothing is checked on it.
sleep 1
shot main-with-pages

# ---- export: tool bar "PDF", "导出设置" confirmed as it stands, a PDF of every page -----------
# The third tool bar button, right of 扫描; the settings dialog asks before every export. The
# window lists the pages and shows the first one a moment after the job: PDF is enabled then.
e2e_step "click PDF"
listed=2$(printf '1%.0s' $(seq 2 "$pages")):1
pdf_ready() { app_alive_or_fail; [ "$(e2e_window_state "$main" "$pages" 110)" = "$listed" ]; }
wait_until "$wait_step" pdf_ready \
  || fail "the window did not list $pages pages, the first chosen and PDF enabled, within $wait_step s (seen $(e2e_window_state "$main" "$pages" 110))"
click_in "$main" 110 60 || fail "could not click PDF"
e2e_pointer_to 2 2 || fail "could not move the pointer off PDF"
wait_until "$wait_step" window_shown '^导出设置$' || fail "no 导出设置 dialog within $wait_step s of the PDF button"
export_box=$(visible '^导出设置$')
shot export-settings
# 确定 sits at 190..251 x 300..331 of the fixed 335x347 dialog.
e2e_step "click 确定 in 导出设置 and export"
click_in "$export_box" 220 315 || fail "could not click 确定 in 导出设置"
exported=$tmp/out/Scan001.pdf
export_progress=0
export_done() {
  app_alive_or_fail
  if window_shown '^正在导出文件$'; then
    [ "$export_progress" = 1 ] || { export_progress=1; shot export-progress; }
    return 1
  fi
  [ -s "$exported" ]
}
wait_until "$wait_step" export_done || fail "no $exported within $wait_step s of 确定"
if command -v pdfinfo >/dev/null; then
  [ "$(pdfinfo "$exported" | sed -n 's/^Pages: *//p')" = "$pages" ] || fail "$exported does not hold $pages pages"
fi
[ -z "$(find "$tmp/out" -name '.*' -type f)" ] || fail "the export left a temporary file in $tmp/out"
say "exported $pages pages to $exported"

# ---- quit: "文件" > "退出", then "不清空" ----------------------------------------------------
e2e_step "open the 文件 menu"
app_alive_or_fail
menu_shown() { [ -n "$(popup_menu)" ]; }
# On a loaded machine a click right after the export's modal box closed was once lost and the
# menu never opened; the menu is clicked again only while it is not open, so a menu that
# opens late is never closed by a second click.
menu_clicks=4
wait_menu=5
for ((attempt = 1; attempt <= menu_clicks; attempt++)); do
  click_in "$main" 26 15 || fail "could not click 文件"
  wait_until "$wait_menu" menu_shown && break
  say "the 文件 menu did not open within $wait_menu s of click $attempt"
done
menu_shown || fail "the 文件 menu did not open"
menu=$(popup_menu)
eval "$(xdotool getwindowgeometry --shell "$menu")"
# The menu holds 扫描, 首选项, 退出 in rows of equal height.
e2e_step "click 退出"
click_in "$menu" $((WIDTH / 2)) $((HEIGHT * 5 / 6)) || fail "could not click 退出"
wait_until "$wait_step" window_shown '^关闭提示$' || fail "no 关闭提示 question within $wait_step s of 退出"
box=$(visible '^关闭提示$')
shot close-question
eval "$(xdotool getwindowgeometry --shell "$box")"
# 清空, 不清空, 取消 share the bottom row at equal widths: 不清空 sits in the middle.
e2e_step "click 不清空 and end"
click_in "$box" $((WIDTH / 2)) $((HEIGHT * 72 / 100)) || fail "could not click 不清空"
wait_until "$wait_end" app_ended || fail "the program did not end within $wait_end s of 不清空"
wait "$app_pid"
app_status=$?
[ "$app_status" -eq 0 ] || fail "the program ended with status $app_status"
if grep -qE 'AddressSanitizer|runtime error:|LeakSanitizer' "$tmp/app.log"; then
  fail "sanitizer report in the program output"
fi
e2e_step "check the pages after 不清空"
check_pages "after 不清空"
say "PASS: $pages pages scanned, kept after 不清空, program ended by itself"
