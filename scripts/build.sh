#!/usr/bin/env bash
# Configures and builds the project into build/ (or $ZOV_BUILD_DIR) with CMake and Ninja; a compiler warning fails
# the build.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZOV_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${ZOV_BUILD_TYPE:-RelWithDebInfo}" -DZOV_WERROR=ON \
  ${ZOV_CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j "$(nproc)"
