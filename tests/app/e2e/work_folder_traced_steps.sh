#!/usr/bin/env bash
# Once brvscan holds its work folder, it changes nothing in it by a path (see
# work_folder_traced.sh): this session takes the steps that change the work folder which that
# one leaves out, each traced by strace in a private X server, in two starts:
#   start 1   the start and the scanner's opening; a flatbed scan; the run then killed with
#             SIGKILL, so that what a killed run leaves is left: a page half saved and a page
#             half rewritten, as hidden temporary files named with its process id
#   start 2   the start and the scanner's opening; a feeder scan, whose first page clears the
#             killed run's temporary files; a scan inserted before page 2 (插入扫描); a page
#             deskewed (纠偏) and the edit saved (Ctrl+S); close with 清空
# Each step waits for what it does (rows in scanimage.db, files, windows) and checks that it
# did it; the analyzer (trace_changes.py) then reads each start's trace: after the start's claim
# on the work folder no call may change anything inside it by its path, and each step must show
# its changes going through the folder held, but those declared as changing nothing there.
#
# Usage: work_folder_traced_steps.sh BRVSCAN_BINARY SETPARAM_SOURCE
#   SETPARAM_SOURCE is app/settings/SetParam.cpp (see e2e_lib.sh). The traces (start1.trace,
#   start2.trace), the analyzer's output (changes1, changes2) and the steps' times
#   (trace-steps) stay in the kept folder of a failed run.
set -u

source "$(dirname "$0")/e2e_lib.sh"
e2e_begin 'work folder traced steps' work-folder-traced-steps 'strace python3 convert identify import md5sum' "$@"
traced_session

# ---- 150 dpi, the flatbed first -----------------------------------------------------------------
# The test scanner's sources: 0 the flatbed, 1 the feeder. With no page limit a flatbed job
# takes one page (a feeder job would take the feeder's ten sheets). Each start's list begins
# empty: start 1's page stays a file that start 2 does not list.
sed -i -e 's/^resolution=.*/resolution=150/' -e 's/^source=.*/source=0/' -e 's/^pagenum=.*/pagenum=0/' "$ini"

# ---- start 1: a flatbed scan, then killed ----------------------------------------------------
start=1
step "the start and the scanner's opening"
start_traced
step "a flatbed scan into the work folder"
scan_pages 1 "$work"
first=$(rows)
[ -s "$first" ] || fail "the flatbed's page $first is missing or empty"

step "the run killed with SIGKILL"
dead=$program_pid
say "start 1's process $dead killed with SIGKILL (bash says so below)"
kill -9 "$dead"
wait_until "$wait_end" app_ended || fail "strace did not end within $wait_end s of the program's SIGKILL"
wait "$app_pid" 2>/dev/null
app_pid=
strace_pid=
program_pid=
# The killed run changes nothing more.
trace_verdict 1 "the run killed with SIGKILL"

# What the killed run would have left had it died while saving a page and while rewriting one:
# hidden files beside the pages, named as it names them, with its process id. A file of a
# process that still runs (this script's) is left alone.
half_page=$work/.brvpage-$dead-$(printf '%08d' $((RANDOM * 3))).jpg
half_rewrite=$work/.$(basename "$first").brvscan-$dead-$(printf '%08d' $((RANDOM * 5))).part
still_written=$work/.brvpage-$$-$(printf '%08d' $((RANDOM * 7))).jpg
head -c 4096 "$first" >"$half_page"
head -c 8192 "$first" >"$half_rewrite"
head -c 4096 "$first" >"$still_written"
kill -0 "$dead" 2>/dev/null && fail "the killed run's process $dead still runs"

# ---- start 2: the feeder -------------------------------------------------------------------------
start=2
sed -i -e 's/^source=.*/source=1/' -e "s/^pagenum=.*/pagenum=$pages/" "$ini"
step "the start and the scanner's opening"
start_traced

step "a feeder scan that clears the killed run's temporary files"
scan_pages "$pages" "$work"
[ ! -e "$half_page" ] || fail "the killed run's half-saved page $half_page is still there"
[ ! -e "$half_rewrite" ] || fail "the killed run's half-rewritten page $half_rewrite is still there"
[ -e "$still_written" ] || fail "the file of a process that still runs ($still_written) was removed"
rm -f "$still_written"

step "a scan inserted before page 2"
before=$(rows)
click_cell 1
wait_until "$wait_step" state_is "$pages" "12$(printf '1%.0s' $(seq 3 "$pages")):1:0:1" \
  || fail "page 2 was not chosen (seen $(state "$pages"))"
context_entry 1 6
all=$((2 * pages))
scan_until "$all"
# The new pages stand between page 1 and the page that was page 2, in files of their own.
now=$(rows)
[ "$(head -n 1 <<<"$now")" = "$(head -n 1 <<<"$before")" ] \
  && [ "$(tail -n $((pages - 1)) <<<"$now")" = "$(tail -n $((pages - 1)) <<<"$before")" ] \
  || fail "the scan was not inserted before page 2 (before: $(echo $before); now: $(echo $now))"
while IFS= read -r inserted; do
  [ -s "$inserted" ] || fail "the inserted page $inserted is missing or empty"
  grep -qxF "$inserted" <<<"$before" && fail "an inserted page took the file of page $inserted"
done < <(sed -n "2,$((pages + 1))p" <<<"$now")

step "a page deskewed"
click_cell 0
first_chosen=2$(printf '1%.0s' $(seq 2 "$all")):1:0:1
wait_until "$wait_step" state_is "$all" "$first_chosen" || fail "page 1 was not chosen (seen $(state "$all"))"
before=$(sums)
size=$(identify -format '%w %h' "$(rows | head -n 1)") || fail "page 1 cannot be read: $(rows | head -n 1)"
# 纠偏 at x 387 of the tool bar (see e2e_click_scan).
click_in "$main" 387 60 || fail "could not click 纠偏"
e2e_pointer_to 2 2 || fail "could not move the pointer off 纠偏"
wait_until "$wait_step" window_shown '^纠偏$' || fail "no 纠偏 window within $wait_step s"
deskew=$(visible '^纠偏$')
# Its angle box sits at 780..840 x 645..675 and 确定 at 800..880 x 350..378 of the window.
click_in "$deskew" 805 660 || fail "could not click the angle box of 纠偏"
e2e_key_to "$deskew" ctrl+a 5 || fail "could not type the angle"
click_in "$deskew" 840 364 || fail "could not click 确定 in 纠偏"
e2e_pointer_to 2 2 || fail "could not move the pointer off 确定"
wait_until "$wait_step" state_is "$all" "${first_chosen%:0:1}:1:1" \
  || fail "纠偏 left 保存 disabled (seen $(state "$all"))"
window_shown '^纠偏$' && fail "the 纠偏 window stayed open after 确定"
[ "$(sums)" = "$before" ] || fail "纠偏 changed a page file before the edit was saved"

step "the deskewed page saved"
save_first "$all" "$first_chosen" "$before"
# The page turned by 5 degrees is cut back to its own size (an odd growth keeps one pixel more
# on each side); the other pages are as they were.
read -r w h <<<"$size"
read -r w2 h2 <<<"$(identify -format '%w %h' "$(rows | head -n 1)")"
[ "${w2:-0}" -ge "$w" ] && [ "$w2" -le $((w + 1)) ] && [ "${h2:-0}" -ge "$h" ] && [ "$h2" -le $((h + 1)) ] \
  || fail "the deskewed page is no longer $w x $h pixels: $(identify "$(rows | head -n 1)" 2>&1)"
[ "$(sums | tail -n +2)" = "$(tail -n +2 <<<"$before")" ] || fail "Ctrl+S changed other pages than page 1"

step "close with 清空"
listed=$(rows)
close_with 清空
while IFS= read -r page; do
  [ ! -e "$page" ] || fail "清空 left the page file $page"
done <<<"$listed"
# The killed run's page was never in this start's list.
[ -s "$first" ] || fail "清空 removed $first, a page not in the list"

# ---- the traces ----------------------------------------------------------------------------------
start=
step "the traces read"
# The deskew is only shown until it is saved.
trace_verdict 2 "a page deskewed"
# The killed run's files went through the folder held, in the feeder scan (that they are gone
# was seen there; strace may split the call's line where another thread's call came between).
for planted in "$half_page" "$half_rewrite"; do
  grep -qF "<$work>, \"$(basename "$planted")\", 0" "$tmp/start2.trace" \
    || fail "start 2's trace shows no removal of $planted through the folder held"
done
say "PASS: in every step of the session nothing inside the work folder was changed by its path"
