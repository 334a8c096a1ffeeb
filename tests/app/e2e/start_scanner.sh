#!/usr/bin/env bash
# The scanner that the start command offers: scripts/sane-config.sh writes a SANE configuration
# into a fresh folder; every keyword of its test.conf must be one that SANE's test backend reads
# (its own /etc/sane.d/test.conf names them all: a misspelt keyword is passed over without a
# word), and a scan with scanimage against the folder, as the start command sets it, must give
# a page of a usable size that is neither black nor of one colour.
#
# Usage: start_scanner.sh SANE_CONFIG_SCRIPT
set -u

script=${1:?usage: start_scanner.sh SANE_CONFIG_SCRIPT}
system_conf=/etc/sane.d/test.conf
# How long scanimage may take for one page of the test scanner, however loaded the machine.
scan_seconds=120

source "$(dirname "$0")/e2e_lib.sh"
say_prefix='start scanner'
fail() { say "FAIL: $*"; exit 1; }

command -v scanimage >/dev/null || fail "scanimage is missing (scripts/install-deps.sh installs sane-utils)"
[ -r "$system_conf" ] || fail "no $system_conf to name the test backend's keywords"

# The watchdog of every end-to-end test (e2e_lib.sh); a failed run keeps its folder.
e2e_watch sane
trap 'e2e_keep_logs $?' EXIT
trap 'exit 130' INT TERM

config_dir=$(bash "$script" "$tmp/sane.d") || fail "$script ended with status $?"
[ "$config_dir" = "$tmp/sane.d:" ] || fail "printed '$config_dir', expected '$tmp/sane.d:'"
grep -qx test "$tmp/sane.d/dll.conf" || fail "dll.conf does not name the test backend"

keywords() { sed -e 's/^[[:space:]]*//' -e '/^#/d' -e '/^$/d' -e 's/[[:space:]].*//' "$1" | sort -u; }
known=$(keywords "$system_conf")
unknown=$(keywords "$tmp/sane.d/test.conf" | grep -vxF -f <(printf '%s\n' "$known"))
[ -z "$unknown" ] || fail "test.conf holds keywords the test backend does not know: $(echo $unknown)"

export SANE_CONFIG_DIR=$config_dir
e2e_step "scanimage scans a page"
timeout "$scan_seconds" scanimage -d test:0 --format=pnm >"$tmp/page.pnm" 2>"$tmp/scan.err" \
  || fail "scanimage ended with status $?: $(cat "$tmp/scan.err")"

# The header: magic, width and height, maximum value, each on its own line, comments between.
header_lines=0
fields=()
while IFS= read -r line && [ "${#fields[@]}" -lt 3 ]; do
  header_lines=$((header_lines + 1))
  case $line in '#'*) continue ;; esac
  fields+=("$line")
done <"$tmp/page.pnm"
[ "${fields[0]:-}" = P6 ] || fail "scanimage wrote '${fields[0]:-}' instead of a colour picture (P6)"
read -r width height <<<"${fields[1]:-0 0}"
say "page of ${width}x${height} pixels"
[ "$width" -ge 100 ] && [ "$height" -ge 100 ] || fail "the page is ${width}x${height} pixels"
header_bytes=$(head -n "$header_lines" "$tmp/page.pnm" | wc -c)
pixel_bytes=$(($(stat -c %s "$tmp/page.pnm") - header_bytes))
[ "$pixel_bytes" -eq $((width * height * 3)) ] || fail "$pixel_bytes bytes of pixels for ${width}x${height}"
values=$(tail -c +"$((header_bytes + 1))" "$tmp/page.pnm" | od -An -tu1 -v | tr -s ' ' '\n' | sed '/^$/d' | sort -nu)
[ "$(printf '%s\n' "$values" | tail -n 1)" -gt 0 ] || fail "the page is black"
[ "$(printf '%s\n' "$values" | wc -l)" -ge 2 ] || fail "the page is of one colour"
say "PASS"
