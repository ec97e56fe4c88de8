#!/usr/bin/env bash
# Portrait depth blur on the CPU: a synthetic portrait (checkerboard background
# falling away behind a round subject) blurred by depth_blur_tool into a PNG,
# checked with pngcheck.
set -euo pipefail
out=$DEMO_OUT/depth_blur
mkdir -p "$out"
/usr/bin/python3 - "$out" <<'PY'
import sys
import numpy as np
d = sys.argv[1]
h, w = 360, 640
y, x = np.mgrid[0:h, 0:w]
subject = (x - w // 2) ** 2 + (y - h // 2) ** 2 <= (h // 3) ** 2
check = (x // 12 + y // 12) % 2 == 0
img = np.zeros((h, w, 3), np.uint8)
for c in range(3):
    img[..., c] = np.where(check, 40 + 60 * c, 220 - 50 * c)
img[subject] = (np.stack([x, y, x + y], -1)[subject] * 3 % 120 + 60).astype(np.uint8)
disparity = np.where(subject, 200, 30 + (120 * y) // h).astype(np.uint8)
mask = np.where(subject, 255, 0).astype(np.uint8)
for name, magic, a in (("portrait.ppm", "P6", img), ("disparity.pgm", "P5", disparity),
                       ("mask.pgm", "P5", mask)):
    with open(f"{d}/{name}", "wb") as f:
        f.write(f"{magic}\n{a.shape[1]} {a.shape[0]}\n255\n".encode())
        f.write(a.tobytes())
PY
"$BUILD_DIR/tools/depth_blur_tool/depth_blur_tool" --blur_per_level=0.08 "$out/portrait.ppm" \
  "$out/disparity.pgm" "$out/mask.pgm" "$out/blurred.png" 2> "$out/depth_blur.log"
pngcheck -q "$out/blurred.png" && echo "  blurred.png: valid PNG, background blurred by depth"
