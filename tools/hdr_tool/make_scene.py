"""Writes a back-lit test scene as a binary PPM: a dark room with a bright
window, a gradient floor and a few objects. make_scene.py OUT.ppm [W H]"""
import sys

def main():
    out = sys.argv[1]
    w, h = (int(sys.argv[2]), int(sys.argv[3])) if len(sys.argv) > 3 else (640, 480)
    rows = []
    for y in range(h):
        row = bytearray()
        for x in range(w):
            if w * 0.55 < x < w * 0.9 and h * 0.1 < y < h * 0.55:  # the window
                r, g, b = 250, 245, 235
                if abs(x - w * 0.72) < 3 or abs(y - h * 0.32) < 3:  # its frame
                    r, g, b = 30, 25, 20
            elif y > h * 0.7:  # floor
                v = 10 + (y - h * 0.7) * 40 / (h * 0.3)
                r, g, b = v * 1.2, v, v * 0.8
            else:  # wall
                v = 18 + 10 * ((x // 16 + y // 16) % 2)
                r, g, b = v, v * 1.05, v * 1.1
            if (x - w * 0.25) ** 2 + (y - h * 0.6) ** 2 < (h * 0.12) ** 2:  # a ball
                r, g, b = 60, 20, 15
            row += bytes(max(0, min(255, int(c))) for c in (r, g, b))
        rows.append(bytes(row))
    with open(out, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h))
        f.write(b"".join(rows))

main()
