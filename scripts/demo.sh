#!/usr/bin/env bash
# Installs what is missing, builds, and runs each deliverable's main job on a
# small embedded sample. Each step lives in scripts/demo.d/ and prints what it
# shows; its standard error goes to $DEMO_OUT/logs/<step>.log, whose last lines
# are shown when the step fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# Steps hand these paths to Java and to other processes, which may run
# elsewhere: make them absolute once, here.
BUILD_DIR=$(realpath -m "${BUILD_DIR:-build}")
DEMO_OUT=$(realpath -m "${DEMO_OUT:-$BUILD_DIR/demo_out}")
export BUILD_DIR DEMO_OUT
bash scripts/build.sh --no-benchmarks
mkdir -p "$DEMO_OUT/logs"
for step in scripts/demo.d/*.sh; do
  name=$(basename "$step" .sh)
  echo "== $name"
  log=$DEMO_OUT/logs/$name.log
  status=0
  bash "$step" 2> "$log" || status=$?
  if [ "$status" != 0 ]; then
    echo "demo step $name failed (status $status); the end of $log:" >&2
    tail -n 30 "$log" >&2
    exit 1
  fi
done
echo "Demo outputs are in $DEMO_OUT"
