#!/usr/bin/python3
"""Writes a synthetic portrait for depth_blur_tool into a directory.

Usage: make_synthetic_portrait.py OUT_DIR WIDTH HEIGHT CHECK_SIZE

portrait.ppm: a colour checkerboard of CHECK_SIZE-pixel squares around a round,
finely textured subject; disparity.pgm: 200 on the subject, the background
falling away from 150 at the bottom to 30 at the top; mask.pgm: 255 on the
subject; full_mask.pgm: 255 everywhere; subject.npy: the subject as booleans.
"""
import sys

import numpy as np


def write(path, magic, a):
    with open(path, "wb") as f:
        f.write(f"{magic}\n{a.shape[1]} {a.shape[0]}\n255\n".encode())
        f.write(a.tobytes())


def main():
    out, w, h, check_size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    y, x = np.mgrid[0:h, 0:w]
    subject = (x - w // 2) ** 2 + (y - h // 2) ** 2 <= (h // 3) ** 2
    check = (x // check_size + y // check_size) % 2 == 0
    img = np.zeros((h, w, 3), np.uint8)
    for c in range(3):
        img[..., c] = np.where(check, 40 + 60 * c, 220 - 50 * c)
    img[subject] = (np.stack([x, y, x + y], -1)[subject] * 3 % 120 + 60).astype(np.uint8)
    disparity = np.where(subject, 200, 30 + (120 * y) // h).astype(np.uint8)
    write(f"{out}/portrait.ppm", "P6", img)
    write(f"{out}/disparity.pgm", "P5", disparity)
    write(f"{out}/mask.pgm", "P5", np.where(subject, 255, 0).astype(np.uint8))
    write(f"{out}/full_mask.pgm", "P5", np.full((h, w), 255, np.uint8))
    np.save(f"{out}/subject.npy", subject)


if __name__ == "__main__":
    main()
