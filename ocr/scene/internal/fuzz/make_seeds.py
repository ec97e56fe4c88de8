"""Seeds of the box paths fuzzer: a page, a request and boxes as callers give
them, the hostile ones among them (no area, inverted, outside, huge, turned by
no finite angle).

  make_seeds.py OUT_DIR
"""
import math
import struct
import sys

out = sys.argv[1]


def box(left, top, width, height, angle=0.0, margin=2, kind=0):
    return struct.pack("<iiiifbB", left, top, width, height, angle, margin, kind)


def seed(name, page, request, boxes, downscale=0, rotation=0):
    w, h = page
    body = struct.pack("<BBbB", w - 1, h - 1, downscale, rotation)
    body += struct.pack("<hhhh", *request)
    body += b"".join(boxes)
    with open(out + "/" + name, "wb") as f:
        f.write(body)


whole = (0, 0, 120, 60)
seed("one_line", (120, 60), whole, [box(2, 4, 100, 8)])
seed("only_left_set", (120, 60), whole, [box(5, 0, 0, 0)])
seed("all_zero", (120, 60), whole, [box(0, 0, 0, 0)])
seed("inverted", (120, 60), whole, [box(5, 5, -3, 10), box(5, 5, 10, -3, 45.0)])
seed("outside", (120, 60), whole, [box(150, 50, 100, 100), box(-5, -5, 3, 3)])
seed("huge", (120, 60), whole, [box(10, 10, 2**31 - 1, 20), box(-2**31, -2**31, 2**31 - 1, 2**31 - 1)])
seed("not_finite", (120, 60), whole, [box(10, 10, 50, 20, math.nan), box(5, 5, -3, 10, math.inf)])
seed("turned_crop", (120, 60), (8, 4, 96, 48), [box(10, 6, 60, 12, 10.0, 3), box(20, 20, 0, 5, 90.0)],
     downscale=1, rotation=1)
seed("assist_boxes", (120, 60), whole, [box(2, 4, 100, 8, kind=1), box(5, 0, 0, 0, kind=1),
                                        box(2, 4, 100, 8)])
seed("negative_margin", (64, 32), (0, 0, 64, 32), [box(10, 10, 5, 5, 0.0, -4)], rotation=3)
