#!/usr/bin/env bash
# Configures and builds everything into build/ (or $BUILD_DIR), the
# benchmarks too unless --no-benchmarks, or with --target aarch64|armhf the
# phone target's libraries and tests.
set -euo pipefail
cd "$(dirname "$0")/.."
# A phone target (aarch64 or armhf) builds into build-<target>/ instead:
# scripts/cross_build.sh.
if [ "${1:-}" = "--target" ]; then
  exec bash scripts/cross_build.sh "${2:?--target needs aarch64 or armhf}" "${@:3}"
fi
BUILD_DIR=${BUILD_DIR:-build}
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
# --no-benchmarks (the test command's) leaves out the benchmarks, which only
# run by hand.
targets=(all benchmarks)
[ "${1:-}" = "--no-benchmarks" ] && targets=(all)
cmake --build "$BUILD_DIR" -j "$(nproc)" --target "${targets[@]}"
