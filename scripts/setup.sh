#!/usr/bin/env bash
# Installs, only when missing, every Debian package the build, the tests and the benchmarks need, and those named
# as arguments (scripts/fuzz.sh adds its compiler that way).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev googletest
  libboost-thread-dev libboost-date-time-dev libboost-filesystem-dev libboost-system-dev
  libx264-dev libx265-dev libxvidcore-dev libfaad-dev liba52-0.7.4-dev libdca-dev
  libavutil-dev libavcodec-dev
  libcurl4-openssl-dev libssl-dev libtinyxml-dev zlib1g-dev
  qtbase5-dev qtdeclarative5-dev qtdeclarative5-dev-tools qml-module-qtquick2
  qml-module-qtquick-window2 qml-module-qtquick-controls2 qml-module-qtquick-layouts
  qml-module-qttest qml-module-qtqml-models2
  libmfx-dev libva-dev pci.ids
  btrfs-progs python3-fusepy ffmpeg x264 x265 unzip zip p7zip-full valgrind strace xvfb xauth x11-utils imagemagick python3 openssl xdg-utils fonts-dejavu-core
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "setup: all packages present"
fi
