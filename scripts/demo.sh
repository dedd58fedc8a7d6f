#!/usr/bin/env bash
# Sets up the machine, builds, and runs the main job: a parent test client driving ZovCore on a generated sample.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZOV_BUILD_DIR:-$root/build}"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"
if [ -x "$root/testkit/main_job.sh" ]; then
  exec bash "$root/testkit/main_job.sh" "$build" "$root/out"
fi
echo "built programs:"
ls -1 "$build"/*/Zov* "$build"/*/*/Zov* 2>/dev/null || true
