#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang's libFuzzer (AddressSanitizer, UndefinedBehaviorSanitizer and leak
# detection on) and fuzzes each for a number of minutes, a few at a time.
#
#   scripts/fuzz.sh [minutes per target, default 10] [target names without "fuzz_", default all]
#
# ZOV_FUZZ_JOBS targets run at once (default 3: the machine is shared). Everything lands in ZOV_FUZZ_BUILD_DIR
# (default build-fuzz/): the build, for each target the corpus it grew (work/<target>/corpus; the checked-in seeds
# of fuzz/corpus/<target>/ are read, never changed) and its findings with the run's log (work/<target>/findings).
# A run stops at its first finding. An input worth keeping as a seed, a mended crasher above all, is copied into
# fuzz/corpus/<target>/ by hand under a name that says what is wrong with it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
minutes="${1:-10}"
shift || true
build="${ZOV_FUZZ_BUILD_DIR:-$root/build-fuzz}"
jobs="${ZOV_FUZZ_JOBS:-3}"

# The project's libraries, and clang 14 with its runtimes (libFuzzer and the sanitizers), which only fuzzing needs.
bash "$root/scripts/setup.sh" clang-14 libclang-rt-14-dev

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 \
  -DCMAKE_CXX_COMPILER=clang++-14 -DZOV_FUZZ=ON ${ZOV_CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j "$(nproc)" --target zov_fuzz_targets >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for seeds in "$root"/fuzz/corpus/*/; do targets+=("$(basename "$seeds")"); done
fi

export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

# Fuzzes one target for the given time in its own work folder (files an option text names land there).
fuzz_one() {
  local target="$1" work="$build/work/$1"
  mkdir -p "$work/corpus" "$work/findings"
  local options=(-max_total_time=$((minutes * 60)) -timeout=20 -rss_limit_mb=2048 -print_final_stats=1
                 -artifact_prefix="$work/findings/")
  case "$target" in
    xml_nesting | update_config | service_answers | package_list) options+=(-dict="$root/fuzz/xml.dict") ;;
    x264_options | x265_options) options+=(-dict="$root/fuzz/$target.dict") ;;
  esac
  # Targets that run codec libraries unwind allocation stacks fully, as the sanitizer pass does: the libraries have
  # no frame pointers, and scripts/lsan.supp names their own frames. Elsewhere the fast unwinder keeps the pace.
  local leaks="$LSAN_OPTIONS"
  case "$target" in
    engine_messages | xvid_options | x264_options | x265_options) leaks+=":fast_unwind_on_malloc=0" ;;
  esac
  (cd "$work" && LSAN_OPTIONS="$leaks" "$build/fuzz/fuzz_$target" "${options[@]}" corpus "$root/fuzz/corpus/$target" \
    >"$work/findings/log" 2>&1) || true
}

for target in "${targets[@]}"; do
  [ -x "$build/fuzz/fuzz_$target" ] || { echo "fuzz: no target $target" >&2; exit 1; }
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
  echo "fuzz: $target for $minutes min"
  fuzz_one "$target" &
done
wait

# One line per target: executions, seconds, corpus files, findings.
status=0
for target in "${targets[@]}"; do
  work="$build/work/$target"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/findings/log" | tail -1)
  seconds=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$work/findings/log" | tail -1)
  corpus=$(find "$work/corpus" "$root/fuzz/corpus/$target" -type f | wc -l)
  findings=$(find "$work/findings" -type f ! -name log | wc -l)
  printf '%-18s %12s runs %6s s %6s corpus files %3s findings\n' "$target" "${runs:-?}" "${seconds:-?}" "$corpus" \
    "$findings"
  [ "$findings" = 0 ] || status=1
done
exit "$status"
