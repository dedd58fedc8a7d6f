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

# The engine and its codec modules once more under AddressSanitizer and UndefinedBehaviorSanitizer: they read
# packets, frames and library output of sizes that come from outside. ZOV_SKIP_SANITIZE=1 leaves this pass out.
if [ "${ZOV_SKIP_SANITIZE:-0}" != 1 ]; then
  asan="${ZOV_ASAN_BUILD_DIR:-$root/build-asan}"
  cmake -S "$root" -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOV_SANITIZE=ON >/dev/null
  cmake --build "$asan" -j "$(nproc)" --target ZovCore zovcore_loopback zov_engine_unit_tests \
    zov_engine_process_tests zov_audio_unit_tests zov_audio_engine_tests video_encoder_test xvid_front_end_test \
    faac_adapter_test >/dev/null
  (cd "$asan" && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --output-on-failure -j "$(nproc)" -L 'audio|engine' -E 'Watchdog')
fi

cd "$build"
ctest --output-on-failure -j "$(nproc)" ${ZOV_CTEST_ARGS:-}
