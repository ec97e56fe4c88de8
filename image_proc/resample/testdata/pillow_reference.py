"""Pillow's results for the comparison tests, over raw interleaved bytes.

  pillow_reference.py resize MODE W H OUT_W OUT_H IN OUT   (Image.LANCZOS)
  pillow_reference.py reduce MODE W H FACTOR IN OUT        (Image.reduce)
"""
import sys

from PIL import Image


def main(argv):
    op, mode = argv[1], argv[2]
    w, h = int(argv[3]), int(argv[4])
    if op == "resize":
        size = (int(argv[5]), int(argv[6]))
        src, dst = argv[7], argv[8]
    else:
        factor = int(argv[5])
        src, dst = argv[6], argv[7]
    with open(src, "rb") as f:
        image = Image.frombytes(mode, (w, h), f.read())
    if op == "resize":
        out = image.resize(size, Image.LANCZOS)
    else:
        # Band by band: reduce() premultiplies alpha in "LA" images, while a
        # chroma plane's second band is a colour, not an alpha.
        out = Image.merge(mode, [band.reduce(factor) for band in image.split()])
    with open(dst, "wb") as f:
        f.write(out.tobytes())


if __name__ == "__main__":
    main(sys.argv)
