#!/usr/bin/env bash
# Cross-builds JNI libraries and their unit tests for a phone target:
#
#   bash scripts/cross_build.sh armhf|aarch64 [TARGETS...]
#   bash scripts/cross_build.sh armhf|aarch64 --list   prints the default TARGETS
#   bash scripts/cross_build.sh aarch64 --list libocr|glazer
#                             prints those of libocr, or of glazer, alone
#
# into build-<target>/ (override with CROSS_BUILD_DIR). Without TARGETS it
# builds every library of the target (LIBRARIES below) and the test
# executables of their code (TESTS). The tests run under qemu-user: each test
# carries its executable's (or library's) name as a label (a grouped test's
# cases, the names of the group's members), so
#   ctest --test-dir build-armhf -L '^(libconcord|version_check_test)$'
# runs those of what was built (scripts/cross_test.sh does this).
#
# Only the folders of the target's libraries are configured (FOLDERS below, a
# folder may be a subfolder such as util/coding):
# some of the host's -dev packages cannot sit beside the target's. Tools the
# build runs come from the host: protoc from Debian, the Halide generators
# from the host build (build/, or $BUILD_DIR), built here first when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
target=${1:?usage: cross_build.sh armhf|aarch64 [TARGETS...]}
shift

# The libraries of each target, and the test executables of their code.
BARCODE_TESTS=(barcode_records_test barcode_text_test barcode_binarizer_test barcode_oned_test
  barcode_common_test barcode_qr_test barcode_datamatrix_test barcode_aztec_test
  barcode_recognizer_test barcode_pdf417_test barcode_square_test barcode_content_test)
# The base and thread libraries' tests (every library carries a copy of the
# base library), less those that cannot pass under qemu-user: base_init_test
# starts the target's programs as child processes (only qemu can run them),
# and base_stack_trace_test needs symbol names that abseil's symbolizer does
# not find under qemu. On 32-bit ARM base_proc_maps_test also stays out: it
# feeds 64-bit addresses to a 32-bit process.
BASE_TESTS=()
for f in base/*_test.cc; do
  t=base_$(basename "$f" .cc)
  case "$t" in
    base_init_test|base_stack_trace_test) ;;
    base_proc_maps_test) [ "$target" = armhf ] || BASE_TESTS+=("$t") ;;
    *) BASE_TESTS+=("$t") ;;
  esac
done
BASE_TESTS+=(thread_core_test thread_stack_dump_test thread_producer_consumer_queue_test
  thread_thread_pool_test thread_watchdog_test thread_thread_local_test util_coding_test
  util_status_test util_hash_test util_farmhash_reference_test util_city128_test
  platform_log_test)
# tests_in FOLDER...: the test executables declared in those folders, less
# those built with a sanitizer (no sanitizer runtime of the target here),
# image_region_oracle_test (it links Halide's JIT, a host library),
# glazer_comm_cross_process_test and ocr_mobile_detector_client_test (like
# base_init_test, they start programs of the target as child processes, which
# only qemu can run) and util_ion_test
# (its fatal-log case compares a dying child's standard error whole, and qemu
# adds its own line to it when the child aborts).
tests_in() {
  find "$@" \( -name CMakeLists.txt -o -name '*.cmake' \) -print0 |
    xargs -0 grep -ho 'calyra_add_test([A-Za-z0-9_]*' | sed 's/.*(//' |
    grep -v -e '_tsan_test$' -e '_asan_test$' -e '^vetch_model_flips_test$' \
      -e '^image_region_oracle_test$' -e '^glazer_comm_cross_process_test$' \
      -e '^ocr_mobile_detector_client_test$' \
      -e '^util_ion_test$' | sort -u
}
OCR_TESTS=() GLAZER_TESTS=() GLAZER_PROGRAMS=()
case "$target" in
  armhf)
    deb_arch=armhf; triple=arm-linux-gnueabihf
    FOLDERS="platform;base;thread;util/coding;util/status;util/hash;barcode;jni;bench"
    LIBRARIES=(libstripling libconcord libfrontier)
    TESTS=("${BARCODE_TESTS[@]}" version_check_test border_table_test "${BASE_TESTS[@]}")
    ;;
  aarch64)
    deb_arch=arm64; triple=aarch64-linux-gnu
    # Every folder but the Java callers (no JVM of the target): libocr and
    # glazer draw on most of the tree, and so do the tools that make their
    # test data (run under qemu like the tests). Of the benchmarks, only those
    # that pair ours with a peer (scripts/arm_insn_bench.sh), built on request.
    FOLDERS="platform;base;thread;util;i18n;hardware;system;common;command;compiler;host_sw"
    FOLDERS+=";runtime;image;finish_raw;pipelines;nn;ml;nlp;vision;ocr;image_proc;tone_mapper"
    FOLDERS+=";formats;barcode;jni;apps;tools;tests;osk;bench"
    LIBRARIES=(libstripling libconcord libfrontier libkelm libscalix libmerope libquilt
      libpatchwork libtonara)
    TESTS=("${BARCODE_TESTS[@]}" version_check_test border_table_test kelm_loader_test
      resample_test resample_pillow_test yuv_test yuv_libyuv_test tone_mapper_test
      merope_ar_photo_test merope_container_payload_test merope_depth_photo_test
      merope_image_io_test merope_xml_property_test merope_xmp_jpeg_test "${BASE_TESTS[@]}")
    # libocr: its engine, recognition, detection, segmentation, utilities and
    # the inference library, with the tools that make their test data.
    mapfile -t OCR_TESTS < <(tests_in ocr nn ml nlp vision i18n util tools/ocr_*)
    # glazer down its road: the link, the end point and its DMA service, the
    # host interface on the fake IPU driver, the runtime, the twins and the
    # pipelines, then the whole-process runs (label glazer) with what they
    # start: the client, the preload shim, the fake drivers, the CPU depth blur.
    mapfile -t GLAZER_TESTS < <(tests_in system common host_sw runtime pipelines finish_raw \
      platform hardware compiler command tonemap image_io image_metadata image tools/glazer_client)
    GLAZER_PROGRAMS=(glazer glazer_client platform_preload fake_link_driver platform_fake_ion
      fake_mosaro depth_blur_tool profiler_py)
    LIBRARIES+=(libocr glazer)
    TESTS+=("${OCR_TESTS[@]}" "${GLAZER_TESTS[@]}" "${GLAZER_PROGRAMS[@]:1}")
    ;;
  *) echo "cross_build.sh: unknown target $target (armhf or aarch64)" >&2; exit 2 ;;
esac
if [ "${1:-}" = "--list" ]; then
  case "${2:-}" in
    "") printf '%s\n' "${LIBRARIES[@]}" "${TESTS[@]}" ;;
    libocr) printf '%s\n' libocr "${OCR_TESTS[@]}" ;;
    glazer) printf '%s\n' "${GLAZER_PROGRAMS[@]}" "${GLAZER_TESTS[@]}" ;;
    *) echo "cross_build.sh: no group $2 for $target" >&2; exit 2 ;;
  esac | awk '!seen[$0]++'
  exit 0
fi
dir=${CROSS_BUILD_DIR:-build-$target}
host_dir=${BUILD_DIR:-build}
case "$dir" in /*) ;; *) dir=$root/$dir ;; esac
case "$host_dir" in /*) ;; *) host_dir=$root/$host_dir ;; esac
mkdir -p "$dir"

# Target packages that cannot be installed beside the host's are unpacked
# into the build directory instead: libzint (it renders the symbols the
# barcode tests decode; the host's zint.h serves both), FarmHash (a static
# library, the reference of the string hash tests) and, for aarch64,
# leptonica's -dev package (its runtime, liblept5, is installed for the
# target by scripts/setup_cross.sh).
unpacked=$dir/unpacked-$deb_arch
debs=("libfarmhash-dev:$deb_arch")
[ "$target" = aarch64 ] && debs+=("libleptonica-dev:$deb_arch")
if [ ! -f "$unpacked/stamp" ] || [ "$(cat "$unpacked/stamp")" != "${debs[*]}" ]; then
  rm -rf "$unpacked" && mkdir -p "$unpacked/debs"
  zint_pkg=$(dpkg-query -W -f='${Depends}' libzint-dev | grep -o 'libzint[0-9.]*' | head -n 1)
  (cd "$unpacked/debs" && apt-get download -q "$zint_pkg:$deb_arch" "${debs[@]}")
  for deb in "$unpacked"/debs/*.deb; do dpkg-deb -x "$deb" "$unpacked/root"; done
  echo "${debs[*]}" > "$unpacked/stamp"
fi
zint_lib=$(find "$unpacked/root" -name 'libzint.so.*' -type f | head -n 1)
farmhash_lib=$(find "$unpacked/root" -name 'libfarmhash.a' | head -n 1)

extra=()
if [ "$target" = aarch64 ]; then
  # The unpacked lept.pc, its prefix moved into the build directory; its
  # liblept.so names the installed runtime.
  lept_dir=$unpacked/root/usr/lib/$triple
  mkdir -p "$unpacked/pkgconfig"
  sed "s|^prefix=.*|prefix=$unpacked/root/usr|" "$lept_dir/pkgconfig/lept.pc" \
    > "$unpacked/pkgconfig/lept.pc"
  lept_so=$(readlink "$lept_dir/liblept.so")
  [ -e "$lept_dir/$lept_so" ] || ln -sf "/usr/lib/$triple/$lept_so" "$lept_dir/$lept_so"
  export CALYRA_CROSS_PKG_CONFIG_DIR=$unpacked/pkgconfig
  # The generators run on the host and emit code for the target. The glyph
  # and text classifiers the host trained serve the target too (one file
  # format for both): under qemu each one's training takes over 20 minutes,
  # one core's time while the rest of the build waits. So do the cluster
  # programs the host's cluster_pir wrote: its output is the same on every
  # machine, and the target's would be built only to run under qemu. And so
  # does the host's generated source of the UTF-8 state tables.
  if [ ! -f "$host_dir/build.ninja" ]; then
    cmake -S . -B "$host_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release
  fi
  cmake --build "$host_dir" -j "$(nproc)" --target calyra-halide_generators \
    ocr_glyph_classifier_data ocr_text_classifier_data calyra_cluster_programs \
    calyra_utf8_state_tables
  extra+=(-DCALYRA_HOST_GLYPH_DIR="$host_dir/ocr/testdata/glyphs"
          -DCALYRA_HOST_TEXT_CLASSIFIER_DIR="$host_dir/ocr/testdata/text_classifier"
          -Dcalyra-halide_generators_DIR="$host_dir/cmake"
          -DHalide_DIR=/usr/lib/x86_64-linux-gnu/cmake/Halide14
          -DHalideHelpers_DIR=/usr/lib/x86_64-linux-gnu/cmake/HalideHelpers14
          -DCALYRA_HOST_BUILD_DIR="$host_dir")
fi

targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${LIBRARIES[@]}" "${TESTS[@]}")

# Configured every time, so that the folder list follows this script and the
# tests asked for are grouped per folder as in the host tree (one executable
# for a folder's tests: about half the compile time, one link); a group holds
# only tests asked for, and each of its cases carries its members' names as
# labels, so scripts/cross_test.sh picks them by test name as before.
group_only=$(IFS=';'; echo "${targets[*]}")
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/$target.cmake" \
    -DCALYRA_ONLY_SUBDIRS="$FOLDERS" -DCALYRA_GROUP_ONLY="$group_only" \
    -DZINT_LIBRARY="$zint_lib" -DZINT_INCLUDE_DIR=/usr/include \
    -DFARMHASH_LIBRARY="$farmhash_lib" "${extra[@]}" > "$dir/configure.log" || {
  cat "$dir/configure.log"; exit 1; }

# A grouped test is built as its group.
declare -A group_of=()
while read -r member group; do
  group_of[$member]=$group
done < "$dir/calyra_test_groups.txt"
mapfile -t targets < <(for t in "${targets[@]}"; do echo "${group_of[$t]:-$t}"; done |
  awk '!seen[$0]++')
cmake --build "$dir" -j "${CROSS_JOBS:-$(nproc)}" --target "${targets[@]}"
