#!/usr/bin/env bash
# Installs what is missing, builds, and runs each deliverable's main job on a
# small embedded sample. Each step lives in scripts/demo.d/ and prints what it shows.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
export BUILD_DIR=${BUILD_DIR:-build}
export DEMO_OUT=${DEMO_OUT:-$BUILD_DIR/demo_out}
mkdir -p "$DEMO_OUT"
for step in scripts/demo.d/*.sh; do
  echo "== $(basename "$step" .sh)"
  bash "$step"
done
echo "Demo outputs are in $DEMO_OUT"
