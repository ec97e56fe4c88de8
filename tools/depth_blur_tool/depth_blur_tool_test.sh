#!/usr/bin/env bash
# Blurs a synthetic portrait with depth_blur_tool and checks the PNG it writes:
# pngcheck accepts it; the background loses its fine texture while the subject
# keeps it; with no blur and the whole picture as subject, the sharp image
# comes back (to the transfer tables' rounding and dither); with --ipu the
# same PNG is written.
set -euo pipefail
tool=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

/usr/bin/python3 "$(dirname "$0")/make_synthetic_portrait.py" "$dir" 200 120 4

"$tool" --blur_per_level=0.1 "$dir/portrait.ppm" "$dir/disparity.pgm" "$dir/mask.pgm" \
  "$dir/blurred.png" 2> "$dir/log1"
"$tool" --blur_per_level=0 --noise_sigma_max=3 "$dir/portrait.ppm" "$dir/disparity.pgm" \
  "$dir/full_mask.pgm" "$dir/sharp.png" 2> "$dir/log2"
# The IPU pipelines on the fake IPU driver give the same picture.
"$tool" --ipu --blur_per_level=0.1 "$dir/portrait.ppm" "$dir/disparity.pgm" "$dir/mask.pgm" \
  "$dir/blurred_ipu.png" 2> "$dir/log3"
pngcheck -q "$dir/blurred.png" "$dir/sharp.png" "$dir/blurred_ipu.png"
cmp "$dir/blurred.png" "$dir/blurred_ipu.png"

/usr/bin/python3 - "$dir" <<'PY'
import sys
import numpy as np
from PIL import Image
d = sys.argv[1]
def read_ppm(path):
    data = open(path, "rb").read()
    parts = data.split(maxsplit=4)
    w, h = int(parts[1]), int(parts[2])
    return np.frombuffer(parts[4], np.uint8).reshape(h, w, 3).astype(int)
img = read_ppm(f"{d}/portrait.ppm")
subject = np.load(f"{d}/subject.npy")
blurred = np.asarray(Image.open(f"{d}/blurred.png").convert("RGB")).astype(int)
sharp = np.asarray(Image.open(f"{d}/sharp.png").convert("RGB")).astype(int)
assert blurred.shape == img.shape and sharp.shape == img.shape
def contrast(a, region):
    diff = np.abs(a[:, 1:, 1] - a[:, :-1, 1])
    both = region[:, 1:] & region[:, :-1]
    return diff[both].mean()
background = ~subject
assert contrast(blurred, background) < 0.5 * contrast(img, background), "background not blurred"
assert abs(contrast(blurred, subject) - contrast(img, subject)) < 1.5, "subject changed"
worst = np.abs(sharp - img).max()
assert worst <= 1, f"sharp image off by {worst}"
print("ok")
PY
