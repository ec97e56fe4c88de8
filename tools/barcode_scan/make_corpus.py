#!/usr/bin/python3
"""Writes a set of barcode images for comparing builds of barcode_scan.

The symbols come from the outside encoders (zint, qrencode); each is written
plain and as a camera sees it (rotated, blurred, small, in perspective, low
contrast, sensor noise with blur and JPEG, a shadow, small and tilted in a
textured scene, motion blur, low light, salt-and-pepper noise). The scene
textures are procedural noise of this script only.

Run: /usr/bin/python3 tools/barcode_scan/make_corpus.py OUT_DIR
Then: for f in OUT_DIR/*.png; do echo "== $f"; barcode_scan "$f"; done
"""

import io
import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image, ImageFilter

# (name, zint type or "qrencode", data, zint extra options, scale)
SYMBOLS = [
    ("ean13", "EANX", "590123412345", [], 1.5),
    ("ean8", "EANX", "9638507", [], 1.5),
    ("upca", "UPCA", "01234567890", [], 1.5),
    ("upce", "UPCE", "0123456", [], 1.5),
    ("code128", "CODE128", "Calyra-128 test", [], 1.5),
    ("code128b", "CODE128", "12345678", [], 1.5),
    ("code39", "CODE39", "CODE39 TEST", [], 1.5),
    ("code93", "CODE93", "Code 93 Text", [], 1.5),
    ("codabar", "CODABAR", "A40156B", [], 1.5),
    ("codabar6", "CODABAR", "C1234D", [], 1.5),
    ("codabar8", "CODABAR", "B123456A", [], 1.5),
    ("codabar12", "CODABAR", "A1234567890B", [], 1.5),
    ("itf", "C25INTER", "1234567890", [], 1.5),
    ("qr", "qrencode", "https://example.com/qr?id=42", [], 4),
    ("qrz", "QRCODE", "WIFI:S:cafe;T:WPA;P:secret;;", [], 2),
    ("dm", "DATAMATRIX", "DataMatrix 0123456789", [], 2),
    ("dm2", "DATAMATRIX", "Hello", ["--square"], 2),
    ("aztec", "AZTEC", "Aztec symbol 42", [], 2),
    ("pdf417", "PDF417", "PDF417 sample text", [], 1.5),
]


def render(kind, data, extra, scale, path):
    if kind == "qrencode":
        subprocess.run(["qrencode", "-s", str(int(scale)), "-m", "4", "-o", path, data], check=True)
    else:
        subprocess.run(["zint", "-b", kind, "-d", data, "--scale=%s" % scale, "--notext",
                        "--quietzones", "-o", path] + extra, check=True, capture_output=True)
    img = Image.open(path).convert("L")
    # A white margin, as printed on paper.
    pad = 20
    canvas = Image.new("L", (img.width + 2 * pad, img.height + 2 * pad), 255)
    canvas.paste(img, (pad, pad))
    return canvas


def texture(rng, w, h):
    """Smooth procedural clutter: blurred noise at two scales plus soft blobs."""
    coarse = rng.random((h // 16 + 2, w // 16 + 2))
    coarse = np.array(Image.fromarray((coarse * 255).astype(np.uint8)).resize((w, h),
                                                                            Image.BICUBIC),
                      dtype=np.float32)
    fine = rng.normal(0, 1, (h, w)).astype(np.float32)
    fine = np.array(Image.fromarray(np.clip(fine * 40 + 128, 0, 255).astype(np.uint8))
                    .filter(ImageFilter.GaussianBlur(1.5)), dtype=np.float32)
    return np.clip(0.6 * coarse + 0.4 * fine, 0, 255)


def place(symbol, scale, angle, w, h, rng):
    sym = symbol.resize((max(1, int(symbol.width * scale)), max(1, int(symbol.height * scale))),
                        Image.BILINEAR)
    sym = sym.rotate(angle, resample=Image.BICUBIC, expand=True, fillcolor=255)
    mask = Image.new("L", sym.size, 0)
    # Rotating an all-white patch marks where the paper lies.
    paper = Image.new("L", (int(symbol.width * scale), int(symbol.height * scale)), 255)
    mask = paper.rotate(angle, resample=Image.BILINEAR, expand=True, fillcolor=0)
    bg = Image.fromarray(texture(rng, w, h).astype(np.uint8))
    x, y = (w - sym.width) // 2, (h - sym.height) // 2
    bg.paste(sym, (x, y), mask)
    return bg


def perspective(img):
    w, h = img.size
    big = Image.new("L", (w + 80, h + 80), 255)
    big.paste(img, (40, 40))
    w, h = big.size
    # Map the output square to a trapezoid of the input.
    src = [(0, 0), (w, 0), (w, h), (0, h)]
    dst = [(w * 0.08, h * 0.05), (w * 0.95, 0), (w, h), (0, h * 0.92)]
    coeffs = find_coeffs(src, dst)
    return big.transform(big.size, Image.PERSPECTIVE, coeffs, Image.BICUBIC, fillcolor=255)


def find_coeffs(pa, pb):
    matrix = []
    for p1, p2 in zip(pa, pb):
        matrix.append([p1[0], p1[1], 1, 0, 0, 0, -p2[0] * p1[0], -p2[0] * p1[1]])
        matrix.append([0, 0, 0, p1[0], p1[1], 1, -p2[1] * p1[0], -p2[1] * p1[1]])
    a = np.array(matrix, dtype=np.float64)
    b = np.array(pb, dtype=np.float64).reshape(8)
    return np.linalg.solve(a, b).tolist()


def jpeg(img, quality):
    buf = io.BytesIO()
    img.save(buf, "JPEG", quality=quality)
    buf.seek(0)
    return Image.open(buf).convert("L")


def arr(img):
    return np.array(img, dtype=np.float32)


def img(a):
    return Image.fromarray(np.clip(a, 0, 255).astype(np.uint8))


def variants(base, rng):
    out = {"plain": base}
    out["rot5"] = base.rotate(5, resample=Image.BICUBIC, expand=True, fillcolor=255)
    out["rot90"] = base.rotate(90, expand=True)
    out["rot180"] = base.rotate(180)
    out["blur"] = base.filter(ImageFilter.GaussianBlur(1.2))
    out["small"] = base.resize((int(base.width * 0.6), int(base.height * 0.6)), Image.BILINEAR)
    out["persp"] = perspective(base)
    out["lowcontrast"] = img(arr(base) * 0.25 + 140)
    noisy = arr(base.filter(ImageFilter.GaussianBlur(0.8))) + rng.normal(0, 12, (base.height,
                                                                               base.width))
    out["camnoise"] = jpeg(img(noisy), 70)
    yy, xx = np.mgrid[0:base.height, 0:base.width]
    shade = 1.0 - 0.55 * (xx > base.width * 0.55) * (1 - np.exp(-(xx - base.width * 0.55) / 15.0))
    out["shadow"] = img(arr(base) * shade)
    out["scene"] = place(base, 0.6, 12, 1280, 720, rng)
    padded = np.pad(arr(base), ((0, 0), (3, 3)), mode="edge")
    out["motion7"] = img(sum(padded[:, k:k + base.width] for k in range(7)) / 7.0)
    out["lowlight"] = jpeg(img(arr(base) * 0.22 + 8 + rng.normal(0, 4, (base.height,
                                                                        base.width))), 80)
    sp = arr(base)
    r = rng.random(sp.shape)
    sp[r < 0.02] = 0
    sp[r > 0.98] = 255
    out["saltpepper"] = img(sp)
    return out


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 1
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    rng = np.random.default_rng(106)
    with tempfile.TemporaryDirectory() as tmp:
        for name, kind, data, extra, scale in SYMBOLS:
            base = render(kind, data, extra, scale, os.path.join(tmp, name + ".png"))
            for vname, v in variants(base, rng).items():
                v.save(os.path.join(out_dir, "%s_%s.png" % (name, vname)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
