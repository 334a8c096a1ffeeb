#!/usr/bin/env bash
# Installs what brvscan needs, builds it and starts it, with SANE's test scanner offered beside
# any real scanner so that scanning works on a machine without one.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build-run" -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build-run" --target brvscan -j"$(nproc)"
SANE_CONFIG_DIR="$(bash "$root/scripts/sane-config.sh" "$root/build-run/sane.d")"
export SANE_CONFIG_DIR
pkg="${BRVSCAN_PACKAGE_DIR:-$(sed -n 's/^BRVSCAN_PACKAGE_DIR:PATH=//p' "$root/build-run/CMakeCache.txt")}"
mkdir -p "$pkg/files/appdata" "$pkg/entries/help" 2>/dev/null || {
  pkg="$HOME/.local/share/brvscan"
  mkdir -p "$pkg/files/appdata" "$pkg/entries/help"
  export BRVSCAN_PACKAGE_DIR="$pkg"
}
if [ -z "${DISPLAY:-}" ]; then
  echo "brvscan needs a desktop session (DISPLAY is not set)" >&2
  exit 1
fi
exec "$root/build-run/app/brvscan" "$@"
