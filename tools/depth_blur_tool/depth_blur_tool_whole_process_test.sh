#!/usr/bin/env bash
# The IPU road of depth_blur_tool as a whole process: the fake IPU driver,
# the depth-blur cluster models and the fake ION come from the preload shim
# (CALYRA_FAKE_DRIVERS, set by the caller), as in a server run, with the
# graphs compiled when first run and prepared at start. The PNGs equal the
# CPU road's.
#   depth_blur_tool_whole_process_test.sh TOOL SHIM
set -euo pipefail
tool=$1
shim=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

/usr/bin/python3 "$(dirname "$0")/make_synthetic_portrait.py" "$dir" 240 136 4
"$tool" --blur_per_level=0.12 "$dir/portrait.ppm" "$dir/disparity.pgm" "$dir/mask.pgm" \
  "$dir/cpu.png" 2> "$dir/cpu.log"
# Graphs compiled at their first run, then prepared at start as the server
# does before serving requests in later acquisitions of the device.
for mode in compile load; do
  if ! HL_IPU_SAVE_LOAD_PRECOMPILED_GRAPH=$([ $mode = load ] && echo load || echo none) \
      LD_PRELOAD="$shim" "$tool" --ipu --ipu_fakes_in_process=false --blur_per_level=0.12 \
      "$dir/portrait.ppm" "$dir/disparity.pgm" "$dir/mask.pgm" "$dir/$mode.png" \
      2> "$dir/$mode.log"; then
    tail -20 "$dir/$mode.log"
    exit 1
  fi
  pngcheck -q "$dir/$mode.png"
  cmp "$dir/cpu.png" "$dir/$mode.png"
done
grep -q "IPU graphs prepared at start" "$dir/load.log"
! grep -q "IPU graphs prepared at start" "$dir/compile.log"
echo ok
