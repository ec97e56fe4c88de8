#!/usr/bin/env bash
# The OCR library's inference operators: three hand-designed models of known
# outputs (a Sobel edge filter, a template classifier on a small drawn font,
# an LSTM integrator) run through graphs and contexts.
set -euo pipefail
out=$DEMO_OUT/ocr_nn_ops
mkdir -p "$out"
ANDROID_LOG_ECHO=0 "$BUILD_DIR/nn/ops/nn_ops_demo" | tee "$out/models.txt"
