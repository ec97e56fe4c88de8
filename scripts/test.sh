#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/phases.sh
phase set-up bash scripts/setup.sh
if [ "${1:-}" = "--sanitize" ]; then
  # The whole suite again under the address and undefined-behaviour sanitizers.
  exec bash scripts/sanitize.sh
fi
# Everything but the benchmarks, which no test runs.
phase host-build bash scripts/build.sh --no-benchmarks
BUILD_DIR=${BUILD_DIR:-build}
# Each library links what it calls: the phone targets' linker, unlike the
# host's, needs it (scripts/check_links.py).
phase link-check python3 scripts/check_links.py "$BUILD_DIR"
bash scripts/seed_test_costs.sh "$BUILD_DIR" host
phase host-tests ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)" --timeout 600
# The phone targets' subset: libraries cross-built and tested under qemu-user.
phase cross bash scripts/cross_test.sh
# The outside-bytes boundaries again under the address and undefined-behaviour
# sanitizers, then each fuzz target for a bounded time.
phase sanitizers bash scripts/sanitize.sh --subset
phase fuzzing bash scripts/fuzz.sh "${FUZZ_SECONDS:-10}"
