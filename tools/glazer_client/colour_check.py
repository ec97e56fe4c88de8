#!/usr/bin/python3
"""Whether a finished picture from glazer keeps the colours of its input.

  colour_check.py grey OUT.ppm WIDTH HEIGHT
      writes a colourless picture: a grey ramp across, lighter bands down
  colour_check.py chroma INPUT.ppm RESULT.jpg [MIN_R]
      Cb and Cr of the result correlate with the input's (Pearson r of each
      at least MIN_R, default 0.9) over the result's area, which is the
      input's top left corner. Colour is compared as the mean of each block
      of 4 x 4 pixels: the Bayer road's demosaicking rings at hard edges,
      which changes their detail, not the picture's colours (the figures at
      full resolution are printed too)
  colour_check.py neutral RESULT.jpg [MAX_SPREAD]
      the result's R, G and B means lie within MAX_SPREAD (default 3)

Prints one line with the figures; exit status 0 when the check holds, 1 when
it does not, 2 on bad use.
"""
import sys

import numpy as np
from PIL import Image


def ycbcr(image):
    return np.asarray(image.convert("RGB").convert("YCbCr"), dtype=np.float64)


def pearson(a, b):
    a = a.ravel() - a.mean()
    b = b.ravel() - b.mean()
    denominator = np.sqrt((a * a).sum() * (b * b).sum())
    # A flat plane has no colour to follow: only a flat answer matches it.
    if denominator == 0:
        return 1.0 if not a.any() and not b.any() else 0.0
    return float((a * b).sum() / denominator)


def grey(path, width, height):
    x = np.linspace(40, 230, width)[None, :]
    y = (np.arange(height)[:, None] // max(height // 4, 1)) * 6
    level = np.clip(x + y, 0, 255).astype(np.uint8)
    Image.fromarray(np.repeat(level[:, :, None], 3, axis=2), "RGB").save(path)
    return True


BLOCK = 4


def block_means(plane):
    h, w = plane.shape[0] // BLOCK * BLOCK, plane.shape[1] // BLOCK * BLOCK
    if h == 0 or w == 0:
        return plane
    return plane[:h, :w].reshape(h // BLOCK, BLOCK, w // BLOCK, BLOCK).mean(axis=(1, 3))


def chroma(input_path, result_path, min_r):
    result = Image.open(result_path)
    source = Image.open(input_path).crop((0, 0, result.width, result.height))
    a, b = ycbcr(source), ycbcr(result)
    full = [pearson(a[:, :, c], b[:, :, c]) for c in (1, 2)]
    blocks = [pearson(block_means(a[:, :, c]), block_means(b[:, :, c])) for c in (1, 2)]
    print("%s: Cb r = %.3f, Cr r = %.3f over %d x %d blocks (%.3f, %.3f per pixel)" %
          (result_path, blocks[0], blocks[1], BLOCK, BLOCK, full[0], full[1]))
    return min(blocks) >= min_r


def neutral(result_path, max_spread):
    rgb = np.asarray(Image.open(result_path).convert("RGB"), dtype=np.float64)
    means = rgb.reshape(-1, 3).mean(axis=0)
    print("%s: R G B means %.1f %.1f %.1f" % ((result_path,) + tuple(means)))
    return float(means.max() - means.min()) <= max_spread


def main(argv):
    try:
        if argv[1] == "grey" and len(argv) == 5:
            return 0 if grey(argv[2], int(argv[3]), int(argv[4])) else 1
        if argv[1] == "chroma" and len(argv) in (4, 5):
            return 0 if chroma(argv[2], argv[3], float(argv[4]) if len(argv) == 5 else 0.9) else 1
        if argv[1] == "neutral" and len(argv) in (3, 4):
            return 0 if neutral(argv[2], float(argv[3]) if len(argv) == 4 else 3.0) else 1
    except (IndexError, ValueError):
        pass
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
