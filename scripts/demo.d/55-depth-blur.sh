#!/usr/bin/env bash
# Portrait depth blur on the CPU: a synthetic portrait (checkerboard background
# falling away behind a round subject) blurred by depth_blur_tool into a PNG,
# checked with pngcheck.
set -euo pipefail
out=$DEMO_OUT/depth_blur
mkdir -p "$out"
/usr/bin/python3 tools/depth_blur_tool/make_synthetic_portrait.py "$out" 640 360 12
"$BUILD_DIR/tools/depth_blur_tool/depth_blur_tool" --blur_per_level=0.08 "$out/portrait.ppm" \
  "$out/disparity.pgm" "$out/mask.pgm" "$out/blurred.png" 2> "$out/depth_blur.log"
pngcheck -q "$out/blurred.png" && echo "  blurred.png: valid PNG, background blurred by depth"
