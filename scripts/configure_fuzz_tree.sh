#!/usr/bin/env bash
# Configures the fuzzing tree (default build-fuzz): clang, AddressSanitizer
# and UndefinedBehaviorSanitizer everywhere, undefined behaviour fatal,
# coverage instrumentation for libFuzzer. The sanitizer subset of the tests
# and the fuzz targets are built there.
#   bash scripts/configure_fuzz_tree.sh [DIR]
#
# Built at -O0: with the sanitizers' and the fuzzer's instrumentation it
# compiles in about half the time of -O1 (the tree is the largest step of the
# test command on a two-core machine), its tests and fuzz targets run for
# little of that time, and its reports stay exact. When the host build (build/, or
# $BUILD_DIR) has its Halide generators, the tree runs those instead of
# building its own: a generator is a compiler, and the code it emits is the
# same whatever it was built with. For the same reason it copies the
# pipelines the host's generators wrote (calyra_add_halide_pipeline in
# cmake/Calyra.cmake checks that each was called alike there; Halide's code is
# never instrumented) and the cluster programs its cluster_pir wrote. It takes
# the host's trained glyph and text classifiers likewise, the host's
# generated source of the UTF-8 state tables and the Java callers' classes.
# The host's are brought up to date on every call, so that the copies follow
# the sources.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-fuzz}
host_dir=${BUILD_DIR:-build}
case "$host_dir" in /*) ;; *) host_dir=$PWD/$host_dir ;; esac
from_host=()
if [ -f "$host_dir/cmake/calyra-halide_generators-config.cmake" ]; then
  cmake --build "$host_dir" -j "$(nproc)" --target calyra-halide_generators \
    calyra_halide_pipelines calyra_cluster_programs ocr_glyph_classifier_data \
    ocr_text_classifier_data calyra_utf8_state_tables calyra_java_classes > /dev/null
  from_host=(-Dcalyra-halide_generators_DIR="$host_dir/cmake"
             -DCALYRA_HOST_BUILD_DIR="$host_dir"
             -DCALYRA_HOST_GLYPH_DIR="$host_dir/ocr/testdata/glyphs"
             -DCALYRA_HOST_TEXT_CLASSIFIER_DIR="$host_dir/ocr/testdata/text_classifier")
fi
if [ ! -f "$dir/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS_RELEASE="-O0 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O0 -DNDEBUG" \
    -DCALYRA_SANITIZE=address,undefined -DCALYRA_FUZZ=ON "${from_host[@]}"
fi
