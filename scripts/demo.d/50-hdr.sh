#!/usr/bin/env bash
# Raw HDR stage on the CPU: a made-up back-lit room fused from three synthetic
# exposures with local tone mapping, at full size and on the one-eighth copy
# with bilateral guided upsampling, written as PNG files.
set -euo pipefail
out=$DEMO_OUT/hdr
mkdir -p "$out"
/usr/bin/python3 tools/hdr_tool/make_scene.py "$out/scene.ppm"
"$BUILD_DIR/tools/hdr_tool/hdr_tool" "$out/scene.ppm" "$out/fused.png" 2> /dev/null
"$BUILD_DIR/tools/hdr_tool/hdr_tool" --use_bgu "$out/scene.ppm" "$out/fused_bgu.png" 2> /dev/null
for f in "$out"/*.png; do pngcheck -q "$f" && echo "  $(basename "$f"): valid PNG"; done
