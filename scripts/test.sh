#!/usr/bin/env bash
# Sets up the machine, builds, and runs the whole test suite (GUI tests under a private Xvfb display).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZOV_BUILD_DIR:-$root/build}"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"

xvfb_pid=""
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null; then
  for n in $(seq 90 120); do
    if [ ! -e "/tmp/.X${n}-lock" ]; then
      Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
      xvfb_pid=$!
      export DISPLAY=":$n"
      sleep 1
      break
    fi
  done
fi

cd "$build"
ctest --output-on-failure -j "$(nproc)" ${ZOV_CTEST_ARGS:-}
