#!/usr/bin/env bash
# Writes a SANE configuration folder that offers SANE's "test" scanner beside every backend the
# system already enables, and prints the SANE_CONFIG_DIR value to use (the trailing colon keeps
# the system folder for the other backends' own files).
# Only keywords of the test backend's own test.conf are written: it passes over others without a
# word. It draws its colour pattern, so a first scan shows a page, and it is given a resolution,
# which it otherwise takes as almost nothing. Its source cannot be set here: brvscan picks the
# flatbed, and the feeder (ten sheets) is chosen in brvscan's settings.
set -euo pipefail
dir=${1:?folder}
mkdir -p "$dir"
{
  grep -v '^[[:space:]]*#' /etc/sane.d/dll.conf 2>/dev/null | grep -v '^[[:space:]]*$' || true
  echo test
} | sort -u > "$dir/dll.conf"
cat > "$dir/test.conf" <<'CONF'
number_of_devices 1
mode Color
resolution 75
test-picture "Color pattern"
read-limit false
CONF
echo "$dir:"
