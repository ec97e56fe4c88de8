#!/usr/bin/env bash
# The test suite under the address and undefined-behaviour sanitizers, built
# into its own directory (build-asan, or $SANITIZE_BUILD_DIR):
#
#   bash scripts/sanitize.sh            every test
#   bash scripts/sanitize.sh --subset   the tests of the outside-bytes boundaries
#                                       (see SUBSET below), the replays of the
#                                       fuzz targets' inputs, the JNI libraries'
#                                       Java callers (the sanitizer runtime
#                                       preloaded into the JVM) and the glazer
#                                       end-to-end test, in the fuzzing tree
#                                       (build-fuzz, clang), as CI runs them
#
# SANITIZE_JAVA=0 leaves the JNI libraries and their Java callers out of the
# subset (they are most of its build time).
#
# Undefined behaviour is fatal; leaks are reported (LeakSanitizer).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
dir=${SANITIZE_BUILD_DIR:-build-asan}
# Test executables (and the tests they register) of the boundaries that take
# outside bytes: messages and DMA requests, JPEG/XMP, barcode images, table
# files, portable maps, models and tensor packs, configurations, image views.
# The longest (barcode_recognizer_test, about a minute) first, so that the
# others run beside it.
SUBSET=(barcode_recognizer_test end_point_test dma_service_test glazer_comm_message_test
  merope_image_io_test merope_xmp_jpeg_test merope_ar_photo_test merope_container_payload_test
  border_table_test nn_tensor_pack_test nn_graph_test nn_ops_test hardware_config_test
  tavik_image_test platform_log_test base_file_util_test)
# The OCR library's JNI helper: pixels, rectangles and messages from Java.
SUBSET+=(ocr_jni_helper_test ocr_character_sets_test)
# CTest tests of the subset, with the targets they need: the Java callers of
# the ten JNI libraries (each runs its library under -Xcheck:jni; ocr_e2e is
# the OCR engine end to end, both roads on live engines), and the server end
# to end (glazer under the preload shim, serving a phone's depth-blur and
# finish requests).
JAVA_TESTS=(libkelm.java libfrontier.java libconcord.java two_libraries.java libtonara.java
  libstripling.java libquilt.java libpatchwork.java libmerope.java libscalix.java
  ocr_jni_defaults.java ocr_jni_marshalling.java ocr_codefont.java ocr_e2e.java)
CTEST_TESTS=(glazer_serve_test)
CTEST_TARGETS=(glazer glazer_client platform_preload fake_link_driver platform_fake_ion
  profiler_py depth_blur_tool)
if [ "${SANITIZE_JAVA:-1}" != 0 ]; then
  CTEST_TESTS+=("${JAVA_TESTS[@]}")
  for t in "${JAVA_TESTS[@]}"; do CTEST_TARGETS+=("${t}_classes"); done
fi
if [ "${1:-}" = "--subset" ]; then
  dir=${FUZZ_BUILD_DIR:-build-fuzz}
  bash scripts/configure_fuzz_tree.sh "$dir"
elif [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCALYRA_SANITIZE=address,undefined
fi
# Generators and helper tools run during the build; their leaks at exit are
# not the product's.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:suppressions=$root/scripts/asan_suppressions.txt}
# While the tests run: some ask for absurd allocations on purpose, to see them
# refused; the preload-shim tests put our shim ahead of the sanitizer runtime
# in LD_PRELOAD, which the runtime's link-order check would refuse.
run_options=allocator_may_return_null=1:verify_asan_link_order=0
run_options+=:suppressions=$root/scripts/asan_suppressions.txt
export LSAN_OPTIONS=suppressions=$root/scripts/lsan_suppressions.txt
if [ "${1:-}" = "--subset" ]; then
  cmake --build "$dir" -j "$(nproc)" --target "${SUBSET[@]}" fuzzers "${CTEST_TARGETS[@]}"
  export ASAN_OPTIONS=$run_options
  passed=0
  failed=0
  # run_one TEST: runs one executable of the subset in its own folder, as
  # CTest runs it (tests that read their fixtures from the tree or capture
  # log lines expect what the CTest registration gives them); its log is
  # <exe>.sanitize.log.
  run_one() {
    local exe
    exe=$(realpath "$(find "$dir" -name "$1" -type f -executable | head -n 1)")
    cd "$(dirname "$exe")"
    CALYRA_SOURCE_DIR=$root ANDROID_LOG_CAPTURE=1 ANDROID_LOG_ECHO=0 "$exe" \
      > "$exe.sanitize.log" 2>&1
  }
  # As many at once as there are processors, as CTest would run them.
  declare -A pids=()
  for t in "${SUBSET[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do wait -n || true; done
    run_one "$t" &
    pids[$t]=$!
  done
  # The CTest runs start as soon as the last executable has: one case of the
  # subset (barcode_recognizer_test's specked symbols) runs for a minute under
  # the sanitizers, which would otherwise hold every processor but one idle.
  # Test names are matched whole, their dots literally.
  pattern=$(printf '%s|' "${CTEST_TESTS[@]}" | sed 's/[.]/[.]/g; s/|$//')
  rm -f "$dir/replay.status" "$dir/subset_ctest.status"
  bash scripts/seed_test_costs.sh "$dir" fuzz
  (
    status=0
    ctest --test-dir "$dir" -R '[.]replay$' --output-on-failure -j "$(nproc)" \
      > "$dir/replay.log" 2>&1 || status=$?
    echo "$status" > "$dir/replay.status"
    # The glazer runs share the server's fixed profiler file: CTest's resource
    # lock keeps them apart.
    status=0
    ctest --test-dir "$dir" -R "^($pattern)\$" --output-on-failure -j "$(nproc)" \
      --timeout 900 > "$dir/subset_ctest.log" 2>&1 || status=$?
    echo "$status" > "$dir/subset_ctest.status"
  ) &
  ctest_pid=$!
  for t in "${SUBSET[@]}"; do
    if wait "${pids[$t]}"; then
      passed=$((passed + 1))
    else
      failed=$((failed + 1))
      log=$(find "$dir" -name "$t.sanitize.log" | head -n 1)
      echo "FAILED under the sanitizers: $t (log: $log)"
      tail -n 40 "$log"
    fi
  done
  wait "$ctest_pid" || true
  if [ "$(cat "$dir/replay.status" 2>/dev/null)" = 0 ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED under the sanitizers: the fuzz targets' replays (log: $dir/replay.log)"
    tail -n 40 "$dir/replay.log"
  fi
  if [ "$(cat "$dir/subset_ctest.status" 2>/dev/null)" = 0 ]; then
    passed=$((passed + ${#CTEST_TESTS[@]}))
  else
    failed=$((failed + 1))
    echo "FAILED under the sanitizers: the subset's CTest tests (log: $dir/subset_ctest.log)"
    grep -E 'Failed|\*\*\*|tests passed' "$dir/subset_ctest.log" | tail -n 20
  fi
  ran=$(sed -n 's/.*tests passed, [0-9]* tests failed out of \([0-9]*\).*/\1/p' \
    "$dir/subset_ctest.log")
  if [ "${ran:-0}" != "${#CTEST_TESTS[@]}" ]; then
    failed=$((failed + 1))
    echo "FAILED: the subset names ${#CTEST_TESTS[@]} CTest tests, ${ran:-0} ran"
  fi
  echo "sanitizers: $passed passed, $failed failed"
  [ "$failed" = 0 ]
else
  cmake --build "$dir" -j "$(nproc)"
  export ASAN_OPTIONS=$run_options
  ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" --timeout 900
fi
