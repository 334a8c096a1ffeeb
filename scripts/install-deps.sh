#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the project needs.
# Safe to run again: apt-get only adds what is missing.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi

packages=(
  build-essential cmake ninja-build pkg-config
  qtbase5-dev qttools5-dev-tools qttranslations5-l10n
  libsane-dev sane-utils libsane1
  libfreeimage-dev libsqlite3-dev sqlite3 libpodofo-dev libtiff-dev libtiff-tools libjpeg-dev
  libusb-1.0-0-dev
  libgtest-dev libbenchmark-dev
  qt5-image-formats-plugins
  xvfb xauth xdotool x11-utils fonts-noto-cjk imagemagick poppler-utils xdg-utils openbox
  strace procps python3
)

$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${packages[@]}"
