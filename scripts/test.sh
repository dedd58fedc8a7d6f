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

# The engine, its codec modules, the checker and the fuzz targets' corpora (every reader of bytes from outside, see
# fuzz/) once more under AddressSanitizer (leak detection on) and UndefinedBehaviorSanitizer: they read packets,
# frames, library output, files, answers and counts that come from outside.
# Every process of the pass writes its reports into one folder, also the engines and checkers the tests start
# (not every test looks at their exit codes), and any report fails the pass. scripts/lsan.supp lists what system
# libraries leak, with the reasons; allocation stacks are unwound fully so that those lines can name the library's
# own frames. ZOV_SKIP_SANITIZE=1 leaves this pass out.
# Ninja's lines of a build, shortened to one line per tenth of its steps; anything else it prints (the compiler's
# messages) goes through whole.
show_progress() {
  awk -v what="$1" '
    /^\[[0-9]+\/[0-9]+\] / {
      split(substr($1, 2, length($1) - 2), step, "/")
      tenth = int(step[1] * 10 / step[2])
      if (tenth > shown) { shown = tenth; printf "%s: %d%% (%d of %d steps)\n", what, tenth * 10, step[1], step[2] }
      fflush()
      next
    }
    { print; fflush() }'
}

if [ "${ZOV_SKIP_SANITIZE:-0}" != 1 ]; then
  asan="${ZOV_ASAN_BUILD_DIR:-$root/build-asan}"
  reports="$asan/sanitizer-reports"
  cmake -S "$root" -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOV_SANITIZE=ON -DZOV_WERROR=ON \
    ${ZOV_CMAKE_ARGS:-} >/dev/null
  echo "sanitizer build: started"
  cmake --build "$asan" -j "$(nproc)" --target ZovCore zovcore_loopback zov_engine_unit_tests \
    zov_engine_process_tests zov_audio_unit_tests zov_audio_engine_tests video_encoder_test xvid_front_end_test \
    faac_adapter_test zov_checker_tests zov_platform_gpu_tests zov_fuzz_targets | show_progress "sanitizer build"
  rm -rf "$reports"
  mkdir -p "$reports"
  status=0
  (cd "$asan" && \
    ASAN_OPTIONS="detect_leaks=1:log_path=$reports/asan" \
    LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0:fast_unwind_on_malloc=0" \
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan" \
    ctest --output-on-failure -j "$(nproc)" -L 'audio|engine|checker|fuzz') || status=$?
  if [ -n "$(ls -A "$reports")" ]; then
    for report in "$reports"/*; do echo "==== $report"; cat "$report"; done
    echo "the sanitizer pass left the reports above" >&2
    status=1
  fi
  [ "$status" = 0 ] || exit "$status"
fi

cd "$build"
ctest --output-on-failure -j "$(nproc)" ${ZOV_CTEST_ARGS:-}
