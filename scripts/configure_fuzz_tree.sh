#!/usr/bin/env bash
# Configures the fuzzing tree (default build-fuzz): clang, AddressSanitizer
# and UndefinedBehaviorSanitizer everywhere, undefined behaviour fatal,
# coverage instrumentation for libFuzzer. The sanitizer subset of the tests
# and the fuzz targets are built there.
#   bash scripts/configure_fuzz_tree.sh [DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-fuzz}
if [ ! -f "$dir/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCALYRA_SANITIZE=address,undefined -DCALYRA_FUZZ=ON
fi
