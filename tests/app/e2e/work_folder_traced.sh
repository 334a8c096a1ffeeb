#!/usr/bin/env bash
# Once brvscan holds its work folder, it changes nothing in it by a path: every file it makes,
# writes, renames or removes there, and every folder it makes there, it reaches through the
# folder it holds (a call relative to the held descriptor, or a path through /proc/self/fd/N/),
# so that a folder put at ~/brivanescan meanwhile is never touched. A path is looked up anew at
# each call; only the held descriptor is sure to name the folder that was checked.
#
# The real program runs under strace in a private X server through a session that takes every
# kind of step a user takes, in two starts:
#   start 1   the start and the scanner's opening; a feeder scan of 3 sheets into the subfolder
#             (创建子文件夹 on); close with 不清空
#   start 2   the start and the scanner's opening; a feeder scan of 3 sheets into the work folder
#             (创建子文件夹 off); a page turned alone, the edit saved (Ctrl+S); every page turned at
#             once; a page deleted with its file; a page dragged before another; every page
#             exported as PDF (tool bar PDF, 导出设置) and as TIFF (导出图片, 图片另存为) into a
#             folder inside the work folder; close with 清空
# Each step waits for what it does (rows in scanimage.db, files, windows). strace records the
# calls that make, duplicate and close descriptors and those that change something, by a name or
# through a descriptor; trace_changes.py (beside this script) reads each start's record. The
# start's claim (its flock on the work folder) must be seen; from it on, every descriptor is
# followed: the one the claim was taken on is held, and so is any opened relative to a held one
# (or through its /proc/self/fd/N/ name) without "..", and any duplicate of a held one. A change
# inside the work folder that does not go through a held descriptor (by its path, or through a
# descriptor opened by a path) is a finding, told with the step it came in, the path and strace's
# line. Each step that changes the work folder must show at least one change through a held
# descriptor in its time, so that a step whose changes the record misses fails too; the steps
# that change nothing there are declared so below. The start makes the work folder by its path
# before its claim, the one moment when no folder is held yet, and that is not looked at.
#
# Usage: work_folder_traced.sh BRVSCAN_BINARY SETPARAM_SOURCE
#   SETPARAM_SOURCE is app/settings/SetParam.cpp (see e2e_lib.sh). The traces (start1.trace,
#   start2.trace), the analyzer's output (changes1, changes2) and the steps' times (trace-steps)
#   stay in the kept folder of a failed run.
set -u

source "$(dirname "$0")/e2e_lib.sh"
e2e_begin 'work folder traced' work-folder-traced 'strace python3 convert import md5sum pdfinfo tiffinfo realpath' "$@"
# The steps that change nothing in the work folder: no change through a held descriptor is
# asked of them.
unchanging=(
  "a page turned alone"   # the turn is only shown until it is saved
  "close with 不清空"      # the pages and their rows stay as they are
)
traced_session

# ---- the feeder's sheets at 150 dpi, exports into the work folder ----------------------------------
sub=$work/sub
exports=$work/export
sed -i -e 's/^resolution=.*/resolution=150/' -e "s|^saveas_filepath=.*|saveas_filepath=$exports/|" "$ini"
printf '\n[ImageNameFormat]\ncreat_subfloder_checkbox=1\ncreat_subfloder=sub\n' >>"$ini"

# ---- start 1: 创建子文件夹 on ------------------------------------------------------------------------
start=1
step "the start and the scanner's opening"
start_traced
step "a feeder scan into the subfolder"
scan_pages "$pages" "$sub"
step "close with 不清空"
close_with 不清空
[ "$(find "$sub" -name '*.jpg' | wc -l)" -eq "$pages" ] || fail "不清空 did not keep the $pages pages"

# ---- start 2: 创建子文件夹 off ----------------------------------------------------------------------
start=2
sed -i 's/^creat_subfloder_checkbox=1/creat_subfloder_checkbox=0/' "$ini"
step "the start and the scanner's opening"
start_traced
step "a feeder scan into the work folder"
scan_pages "$pages" "$work"
# The window lists the pages, the first one chosen and shown, PDF and 右旋 enabled.
first_only=2$(printf '1%.0s' $(seq 2 "$pages")):1:0:1
wait_until "$wait_step" state_is "$pages" "$first_only" \
  || fail "the window did not list $pages pages with the first chosen (seen $(state "$pages"))"

step "a page turned alone"
before=$(sums)
click_in "$main" 475 60 || fail "could not click 右旋"
e2e_pointer_to 2 2 || fail "could not move the pointer off 右旋"
wait_until "$wait_step" state_is "$pages" "${first_only%:0:1}:1:1" \
  || fail "右旋 left 保存 disabled (seen $(state "$pages"))"

step "the edit saved"
save_first "$pages" "$first_only" "$before"

step "every page turned at once"
before=$(sums)
click_cell 0
e2e_key_to "$main" ctrl+a || fail "could not type Ctrl+A"
every=$(printf '2%.0s' $(seq 1 "$pages")):1:0:1
wait_until "$wait_step" state_is "$pages" "$every" || fail "Ctrl+A did not choose every page (seen $(state "$pages"))"
click_in "$main" 475 60 || fail "could not click 右旋"
e2e_pointer_to 2 2 || fail "could not move the pointer off 右旋"
# Each page's file differs from what it was (equal pages turned alike are equal again).
all_turned() {
  local now
  alive
  { notes_shown || window_shown '^正在操作'; } && return 1
  now=$(sums)
  [ "$(grep -c . <<<"$now")" -eq "$pages" ] && ! paste -d' ' <(echo "$before") <(echo "$now") | grep -qE '^(.*) \1$'
}
wait_until "$wait_job" all_turned || fail "not every page was turned within $wait_job s of 右旋"

step "a page deleted with its file"
last=$(rows | tail -n 1)
click_cell $((pages - 1))
context_entry $((pages - 1)) 3
wait_until "$wait_step" window_shown '^删除提示$' || fail "no 删除提示 question within $wait_step s of 删除图片"
e2e_key_to "$(visible '^删除提示$')" Return || fail "could not answer 删除提示"
deleted() { alive; [ "$(row_count)" -eq $((pages - 1)) ] && [ ! -e "$last" ]; }
wait_until "$wait_step" deleted || fail "the last page and its file were not deleted within $wait_step s"
left=$((pages - 1))

step "a page dragged before another"
before=$(rows)
e2e_pointer_to "$main" $(cell 1) || fail "could not point at page 2"
xdotool mousedown 1
read -r x y <<<"$(cell 0)"
for ((dx = 20; dx <= 101; dx += 20)); do
  e2e_pointer_to "$main" $((x + 101 - dx)) "$y" || { xdotool mouseup 1; fail "the pointer did not follow the drag"; }
done
e2e_pointer_to "$main" "$x" "$y" || { xdotool mouseup 1; fail "the pointer did not follow the drag"; }
xdotool mouseup 1
swapped() { alive; [ "$(rows)" = "$(tac <<<"$before")" ]; }
wait_until "$wait_step" swapped || fail "the drag did not put page 2 before page 1 within $wait_step s (rows: $(rows))"

step "every page exported as PDF into the work folder"
click_in "$main" 110 60 || fail "could not click PDF"
e2e_pointer_to 2 2 || fail "could not move the pointer off PDF"
wait_until "$wait_step" window_shown '^导出设置$' || fail "no 导出设置 dialog within $wait_step s of PDF"
# 确定 sits at 190..251 x 300..331 of the fixed 335x347 dialog.
click_in "$(visible '^导出设置$')" 220 315 || fail "could not click 确定 in 导出设置"
pdf_done() { alive; ! window_shown '^正在导出文件$' && [ -s "$exports/Scan001.pdf" ]; }
wait_until "$wait_job" pdf_done || fail "no $exports/Scan001.pdf within $wait_job s of 确定"
[ "$(pdfinfo "$exports/Scan001.pdf" | sed -n 's/^Pages: *//p')" = "$left" ] || fail "the PDF does not hold $left pages"

step "every page exported as TIFF into the work folder"
click_cell 0
e2e_key_to "$main" ctrl+a || fail "could not type Ctrl+A"
wait_until "$wait_step" state_is "$left" "$(printf '2%.0s' $(seq 1 "$left")):1:0:1" \
  || fail "Ctrl+A did not choose every page (seen $(state "$left"))"
context_entry 0 1
wait_until "$wait_step" window_shown '^图片另存为$' || fail "no 图片另存为 dialog within $wait_step s of 导出图片"
dialog=$(visible '^图片另存为$')
e2e_activate "$dialog" || fail "图片另存为 did not become the active window"
eval "$(xdotool getwindowgeometry --shell "$dialog")"
# The file type box spans the dialog's bottom row left of its buttons; in its list tiff多页 is
# the entry under pdf多页. The type is chosen first: the file name's completion list, which
# typing may open, would take the click.
click_in "$dialog" $((WIDTH / 2)) $((HEIGHT - 20)) || fail "could not click the file type box"
combo_list() { [ -n "$(popup_menu COMBO)" ]; }
wait_until "$wait_step" combo_list || fail "the file type box did not open its list within $wait_step s"
xdotool key Down Return
closed() { ! combo_list; }
wait_until "$wait_step" closed || fail "the file type list did not close within $wait_step s"
# Alt+N, the mnemonic of 文件名称(N), gives the file name the keyboard. Typing the path opens the
# name's completion list at its folders; shown, the list takes a Return. It closes once the whole
# name is in (no file in the export folder begins with it), so the Return goes once no window
# but those shown before the typing is left. On a loaded machine the list may still open after
# that look and take the Return; then the dialog stays open with no list while the program
# waits for input. Either the export begins (the dialog gone, the export's progress window or
# a file of its own in the export folder) or the program waits with the dialog still there and
# no list: only then Return again.
before_typing=$(xdotool search --onlyvisible --class '^brvscan$' 2>/dev/null | sort)
only_those_before() {
  [ -z "$(comm -13 <(echo "$before_typing") <(xdotool search --onlyvisible --class '^brvscan$' 2>/dev/null | sort))" ]
}
# The program's main thread sleeps in its event loop's poll: every key sent has been handled.
# Seen so at two looks in a row (wait_until's), as the thread may pass through poll between two
# events it handles.
idle_looks=0
waiting_for_input() {
  if [ "$(cut -d' ' -f3 "/proc/$program_pid/task/$program_pid/stat" 2>/dev/null)" = S ] \
    && grep -q poll "/proc/$program_pid/task/$program_pid/wchan" 2>/dev/null; then
    idle_looks=$((idle_looks + 1))
  else
    idle_looks=0
  fi
  [ "$idle_looks" -ge 2 ]
}
export_begun() {
  ! window_shown '^图片另存为$' || window_shown '^正在导出文件$' \
    || [ -n "$(find "$exports" -mindepth 1 ! -name Scan001.pdf -print -quit)" ]
}
return_eaten() { waiting_for_input && window_shown '^图片另存为$' && only_those_before; }
return_answered() { alive; export_begun || return_eaten; }
e2e_key_to "$dialog" alt+n ctrl+a || fail "could not reach the file name in 图片另存为"
xdotool type "$exports/Pages"
for tries in 1 2 3; do
  wait_until "$wait_step" only_those_before || fail "the file name's completion list did not close within $wait_step s"
  e2e_key_to "$dialog" Return || fail "could not type Return into 图片另存为"
  idle_looks=0
  wait_until "$wait_step" return_answered \
    || fail "图片另存为 neither began the export nor waited for input within $wait_step s of the Return"
  export_begun && break
  [ "$tries" -lt 3 ] || fail "图片另存为 took no Return of three: it stays open with no completion list"
  say "图片另存为 still open, waiting for input with no completion list: the list took the Return; Return again"
done
tiff_done() { alive; ! window_shown '^正在导出文件$' && ! window_shown '^图片另存为$' && [ -s "$exports/Pages.tiff" ]; }
wait_until "$wait_job" tiff_done || fail "no $exports/Pages.tiff within $wait_job s of 图片另存为 (export folder: $(ls "$exports"))"
[ "$(tiffinfo "$exports/Pages.tiff" 2>/dev/null | grep -c 'TIFF Directory')" = "$left" ] \
  || fail "the TIFF file does not hold $left pages"

step "close with 清空"
close_with 清空
[ -z "$(find "$work" -maxdepth 1 -name '*.jpg')" ] || fail "清空 left page files: $(find "$work" -maxdepth 1 -name '*.jpg')"

# ---- the traces ----------------------------------------------------------------------------------
start=
step "the traces read"
trace_verdict 1 "${unchanging[@]}"
trace_verdict 2 "${unchanging[@]}"
say "PASS: in every step of the session the work folder was changed through the folder held alone"
