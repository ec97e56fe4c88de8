#!/usr/bin/env bash
# libscalix: an embedded test card resampled with the Lanczos filter and its
# luma downsampled by 4, written as PNG files and checked with pngcheck.
set -euo pipefail
out=$DEMO_OUT/scalix
mkdir -p "$out"
"$BUILD_DIR/image_proc/resample/scalix_demo" "$out"
for f in "$out"/*.png; do pngcheck -q "$f" && echo "  $(basename "$f"): valid PNG"; done
