#!/usr/bin/env bash
# libquilt/libpatchwork conversions: an embedded sample image to NV12 and back,
# the original, the YUV planes and the round trip written as PNG files and
# checked with pngcheck.
set -euo pipefail
out=$DEMO_OUT/yuv
mkdir -p "$out"
"$BUILD_DIR/image/yuv/yuv_demo" "$out"
for f in "$out"/*.png; do pngcheck -q "$f" && echo "  $(basename "$f"): valid PNG"; done
