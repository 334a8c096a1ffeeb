#!/usr/bin/env bash
# Writes a SANE configuration folder that offers SANE's "test" scanner beside every backend the
# system already enables, and prints the SANE_CONFIG_DIR value to use (the trailing colon keeps
# the system folder for the other backends' own files).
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
read_limit false
source "Automatic Document Feeder"
CONF
echo "$dir:"
