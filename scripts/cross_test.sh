#!/usr/bin/env bash
# Cross-builds libraries for the phone targets and runs their unit tests and
# export checks under qemu-user (scripts/cross_build.sh):
#
#   bash scripts/cross_test.sh          the subset CI runs: libstripling,
#                                       libconcord and libfrontier for armhf;
#                                       for aarch64 libscalix, the tests of
#                                       the YUV conversions and the OCR
#                                       scalers, the binariser's tables, the
#                                       line finder's levelling, the line
#                                       clean-up and the cut segmenter's
#                                       histograms (yuv_test, image_scale_test,
#                                       grey_scale_general_test,
#                                       image_analysis_test,
#                                       kyro_image_kernels_test,
#                                       ocr_line_preparation_test,
#                                       ocr_line_ground_test,
#                                       cut_word_segmenter_test: their Advanced
#                                       SIMD and vectorised forms), and of libocr
#                                       and glazer the tests of the code where
#                                       the targets differ most (CI_OCR and
#                                       CI_GLAZER below)
#   bash scripts/cross_test.sh --all    every library of each target, libocr
#                                       and glazer among them
#   bash scripts/cross_test.sh armhf    every library of one target (or aarch64)
#   bash scripts/cross_test.sh ci-ocr-glazer
#                                       the CI subset and, for aarch64, the
#                                       smallest check of libocr and glazer:
#                                       libocr.so's exports, and a depth blur
#                                       and both finishes served by glazer
#                                       under qemu equal to the host build's
#
# CROSS_OCR_GLAZER=1 makes the default (CI) mode that of ci-ocr-glazer.
# Prints one "cross-TARGET: N passed, N failed" line per target; exits
# non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-ci}
[[ $mode != ci || ${CROSS_OCR_GLAZER:-0} != 1 ]] || mode=ci-ocr-glazer

failed=0
# Death tests of the "threadsafe" style re-run the test's own program in the
# child, which only qemu can run: they stay on the host.
qemu_cannot='CharacterSetsDeathTest\.NothingBeforeInit|Compax(ConvRpn|Lstm)Test\.FatalAnswersOfTheWrongKind'
qemu_cannot+='|HwrFixture\.EntryChecksAndFatalAnswers|EngineHostTest\.UnsupportedTypesChangeNothing'
qemu_cannot+='|EngineHostDeathTest\.SwitchBeforeAnyStartFindsNothing'
qemu_cannot+='|FinishServiceCpuTest\.StoppingWaitsForTheRunningPipeline'
# Left to --all: too long under qemu for CI (a sampled twin runs there).
ci_too_long='ExpfInPlaceTest\.EveryInputHasTheBitsOfExpf'
# run TARGET [-R REGEX] [NAMES...]: builds the libraries and test executables
# named (all of the target's without names) and runs the tests labelled with
# them (of those, the ones whose names REGEX matches).
run() {
  local target=$1; shift
  local dir=${CROSS_BUILD_DIR_PREFIX:-build-}$target
  local only=()
  if [ "${1:-}" = -R ]; then only=(-R "$2"); shift 2; fi
  local names=("$@")
  if [ ${#names[@]} -eq 0 ]; then
    mapfile -t names < <(bash scripts/cross_build.sh "$target" --list)
  fi
  CROSS_BUILD_DIR=$dir bash scripts/cross_build.sh "$target" "${names[@]}"
  if [[ " ${names[*]} " == *" glazer "* ]]; then
    # The glazer tests serve their requests with the host build's glazer too.
    cmake --build "${BUILD_DIR:-build}" -j "${CROSS_JOBS:-$(nproc)}" --target glazer glazer_client \
      platform_preload fake_link_driver platform_fake_ion fake_mosaro
  fi
  local labels skipped=$qemu_cannot
  labels=$(IFS='|'; echo "${names[*]}")
  [[ $mode != ci* ]] || skipped+="|$ci_too_long"
  local log=$dir/cross_test.log
  bash scripts/seed_test_costs.sh "$dir" "$target"
  if ctest --test-dir "$dir" -L "^($labels)\$" "${only[@]}" -E "$skipped" -j "$(nproc)" --timeout 1500 \
      --output-on-failure > "$log" 2>&1; then
    echo "cross-$target: $(grep -oE '[0-9]+ tests failed out of [0-9]+' "$log" | awk '{print $6-$1 " passed, " $1 " failed"}')"
  else
    failed=1
    tail -n 60 "$log"
    echo "cross-$target: FAILED (log: $log)"
  fi
}

# CI's share of libocr's and glazer's tests: those of the code whose results
# hang most on the target (float and 8-bit arithmetic, char signedness, byte
# order and alignment of what crosses a wire), at a small part of the cost of
# the whole libraries (libocr.so and glazer alone take about 30 CPU-minutes to
# cross-build from a cold cache):
# libocr's inference library (operators, 8-bit execution, the matrix product
# and graphs, each against its reference, and the array exponential against
# expf on a sample of the 2^32 inputs: the whole sweep, about 8 minutes of four
# threads under qemu, is left to --all) and its text handling (character sets,
# quantisation, the language models);
CI_OCR=(nn_ops_test nn_ops_eight_bit_test nn_ops_reference_test nn_ops_scale_and_bias_test
  nn_matrix_product_test nn_float_gemv_test nn_graph_test nn_tensor_pack_test nn_vector_expf_test ocr_character_sets_test
  quant_util_test ocr_ngram_model_test ocr_lm_test)
# glazer's link and its messages, and the fake drivers it runs against.
CI_GLAZER=(glazer_comm_message_test glazer_comm_pcie_test glazer_comm_impl_test
  platform_fake_link_test platform_fake_ion_test fake_mosaro_test)

case "$mode" in
  --all) run armhf; run aarch64 ;;
  armhf|aarch64) run "$mode" ;;
  ci)
    run armhf
    run aarch64 libscalix resample_test resample_pillow_test yuv_test image_scale_test grey_scale_general_test \
      image_analysis_test kyro_image_kernels_test ocr_line_preparation_test ocr_line_ground_test \
      cut_word_segmenter_test "${CI_OCR[@]}" "${CI_GLAZER[@]}"
    ;;
  ci-ocr-glazer)
    run armhf
    run aarch64 libscalix resample_test resample_pillow_test yuv_test image_scale_test grey_scale_general_test \
      image_analysis_test kyro_image_kernels_test ocr_line_preparation_test ocr_line_ground_test \
      cut_word_segmenter_test "${CI_OCR[@]}" "${CI_GLAZER[@]}"
    # A target of its own, so that its line stands beside the subset's.
    run aarch64 -R '^(libocr\.exports|glazer_same-as-host_test)$' libocr glazer glazer_client \
      platform_preload fake_link_driver platform_fake_ion fake_mosaro
    ;;
  *) echo "cross_test.sh: unknown argument $mode" >&2; exit 2 ;;
esac
exit "$failed"
