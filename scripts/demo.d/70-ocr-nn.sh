#!/usr/bin/env bash
# The OCR library's inference core: a two-layer model made by the model
# toolkit (protoc-encoded text fixture) run with embedded parameters and again
# from a memory-mapped tensor pack; then a recurrent accumulator.
set -euo pipefail
out=$DEMO_OUT/ocr_nn
mkdir -p "$out"
fixtures=$BUILD_DIR/nn/testdata
echo "  embedded parameters:"
"$BUILD_DIR/tools/nn_run/nn_run" --model "$fixtures/small_mlp.pb" --input "$fixtures/small_mlp_input.pb" | tee "$out/embedded.txt"
"$BUILD_DIR/tools/nn_pack/nn_pack" --model "$fixtures/small_mlp.pb" --pack "$out/small_mlp.pack" --output "$out/small_mlp_pack.pb"
echo "  parameters from the tensor pack ($(stat -c %s "$out/small_mlp.pack") bytes):"
"$BUILD_DIR/tools/nn_run/nn_run" --model "$out/small_mlp_pack.pb" --input "$fixtures/small_mlp_input.pb" | tee "$out/pack.txt"
cmp -s "$out/embedded.txt" "$out/pack.txt" && echo "  same outputs"
echo "  recurrent state (10, 20) plus (1, 2):"
"$BUILD_DIR/tools/nn_run/nn_run" --model "$fixtures/counter_rnn.pb" --input "$fixtures/counter_rnn_input.pb"
