"""Pages as a phone camera sees print, for ocr_eval.py's camera groups.

Every picture here is made from numbers: the photographs and textures are
procedural (smooth light, blurred blobs, fractal noise, hard-edged shapes and
grain), seeded from the group's name and the page's number, so that a run
makes the same pixels every time and no picture from outside enters the
evaluation. No training tool may take its pictures from here
(check_held_out.py fails when one names this module): a text/non-text model
trained on these backgrounds would be measured on its own training set.
"""

import io
import zlib

import numpy as np
from PIL import Image, ImageDraw, ImageFilter, ImageFont


def rng_for(name, index):
    return np.random.default_rng([zlib.crc32(name.encode()), index])


# --- backgrounds --------------------------------------------------------------------------------

def smooth_noise(rng, w, h, cells):
    """A field in [0, 1) varying over about w/cells pixels (bicubic from a coarse grid)."""
    gw, gh = max(2, cells), max(2, cells * h // max(1, w))
    grid = Image.fromarray(rng.random((gh + 1, gw + 1)).astype(np.float32), mode="F")
    return np.asarray(grid.resize((w, h), Image.BICUBIC), dtype=np.float32)


def fractal(rng, w, h, base=3, octaves=6, gain=0.55):
    """Sum of octaves of smooth noise, normalised to [0, 1]."""
    out = np.zeros((h, w), np.float32)
    amp = 1.0
    for o in range(octaves):
        out += amp * smooth_noise(rng, w, h, base * 2 ** o)
        amp *= gain
    lo, hi = float(out.min()), float(out.max())
    return (out - lo) / max(1e-6, hi - lo)


def photo(rng, w, h):
    """A photograph-like RGB picture: a sky-to-ground gradient, cloudy fractal
    colour, soft blobs (out-of-focus light), hard-edged shapes (buildings,
    windows, poles, a horizon) under a little blur, and sensor grain."""
    top, bottom = rng.uniform(40, 230, 3), rng.uniform(20, 200, 3)
    t = np.linspace(0.0, 1.0, h, dtype=np.float32)[:, None, None]
    img = top * (1 - t) + bottom * t + np.zeros((1, w, 1), np.float32)
    tint = rng.uniform(-70, 70, 3)
    # Clouds vary over tens of pixels: made at a quarter of the size.
    clouds = Image.fromarray(fractal(rng, max(2, w // 4), max(2, h // 4), base=2, octaves=5))
    clouds = np.asarray(clouds.resize((w, h), Image.BICUBIC), np.float32)
    img += (clouds[:, :, None] - 0.5) * tint * 2
    pic = Image.fromarray(np.clip(img, 0, 255).astype(np.uint8), "RGB")
    blobs = Image.new("RGB", (w, h))
    mask = Image.new("L", (w, h), 0)
    db, dm = ImageDraw.Draw(blobs), ImageDraw.Draw(mask)
    for _ in range(int(rng.integers(6, 14))):
        r = int(rng.uniform(0.04, 0.2) * min(w, h))
        x, y = int(rng.uniform(0, w)), int(rng.uniform(0, h))
        colour = tuple(int(c) for c in rng.uniform(0, 255, 3))
        db.ellipse((x - r, y - r, x + r, y + r), fill=colour)
        dm.ellipse((x - r, y - r, x + r, y + r), fill=int(rng.uniform(90, 220)))
    soft = min(w, h) * 0.03
    pic = Image.composite(blobs.filter(ImageFilter.GaussianBlur(soft)), pic,
                          mask.filter(ImageFilter.GaussianBlur(soft)))
    draw = ImageDraw.Draw(pic)
    horizon = int(rng.uniform(0.45, 0.8) * h)
    for _ in range(int(rng.integers(3, 8))):  # buildings with rows of windows
        bw, bh = int(rng.uniform(0.05, 0.2) * w), int(rng.uniform(0.1, 0.5) * h)
        x0 = int(rng.uniform(0, w - bw))
        wall = tuple(int(c) for c in rng.uniform(20, 230, 3))
        draw.rectangle((x0, horizon - bh, x0 + bw, h), fill=wall)
        win = tuple(int(c) for c in rng.uniform(0, 255, 3))
        step = max(6, int(rng.uniform(0.012, 0.03) * w))
        for wy in range(horizon - bh + step // 2, h - step, step * 2):
            for wx in range(x0 + step // 2, x0 + bw - step, step * 2):
                draw.rectangle((wx, wy, wx + step, wy + step), fill=win)
    for _ in range(int(rng.integers(2, 6))):  # poles, wires and branches
        x0, y0 = rng.uniform(0, w), rng.uniform(0, h)
        x1, y1 = rng.uniform(0, w), rng.uniform(0, h)
        shade = int(rng.uniform(0, 90))
        draw.line((x0, y0, x1, y1), fill=(shade, shade, shade),
                  width=max(1, int(rng.uniform(1, 6))))
    pic = pic.filter(ImageFilter.GaussianBlur(rng.uniform(0.6, 1.5)))
    arr = np.asarray(pic, np.float32) + rng.normal(0, 3, (h, w, 1))
    return Image.fromarray(np.clip(arr, 0, 255).astype(np.uint8), "RGB")


def texture(rng, w, h):
    """A textured surface in RGB: wood grain, woven cloth or speckled stone."""
    kind = int(rng.integers(0, 3))
    y, x = np.mgrid[0:h, 0:w].astype(np.float32)
    if kind == 0:  # wood: rings bent by low-frequency noise
        warp = fractal(rng, w, h, base=2, octaves=4) * rng.uniform(20, 60)
        period = rng.uniform(6, 18)
        v = 0.5 + 0.5 * np.sin((y + warp + 0.05 * x) * (2 * np.pi / period))
        v = 0.7 * v + 0.3 * fractal(rng, w, h, base=16, octaves=3)
        dark, light = rng.uniform(40, 110, 3), rng.uniform(140, 230, 3)
    elif kind == 1:  # cloth: a weave of two thread directions
        p = rng.uniform(3, 8)
        v = 0.5 + 0.25 * (np.sin(x * 2 * np.pi / p) * np.sign(np.sin(y * np.pi / p)) +
                          np.sin(y * 2 * np.pi / p) * np.sign(np.sin(x * np.pi / p)))
        v = 0.75 * v + 0.25 * fractal(rng, w, h, base=8, octaves=4)
        dark, light = rng.uniform(10, 120, 3), rng.uniform(120, 250, 3)
    else:  # stone: fractal grains and dark speckles
        v = fractal(rng, w, h, base=24, octaves=4)
        v = np.where(rng.random((h, w)) < 0.01, 0.0, v)
        dark, light = rng.uniform(30, 100, 3), rng.uniform(130, 220, 3)
    v = np.clip(v, 0, 1)[:, :, None]
    img = dark * (1 - v) + light * v + rng.normal(0, 4, (h, w, 1))
    pic = Image.fromarray(np.clip(img, 0, 255).astype(np.uint8), "RGB")
    return pic.filter(ImageFilter.GaussianBlur(0.6))


# --- text ---------------------------------------------------------------------------------------

def text_layout(lines, font, step=None):
    ascent, descent = font.getmetrics()
    height = ascent + descent
    step = step or height * 3 // 2
    width = max(int(font.getlength(l)) for l in lines)
    return width, step * (len(lines) - 1) + height, step


def draw_lines(draw, xy, lines, font, fill, step):
    x, y = xy
    for l in lines:
        draw.text((x, y), l, font=font, fill=fill)
        y += step


def text_page(lines, font, paper=255, ink=0):
    """The plain page of the clean groups: margins of two line heights."""
    width, height, step = text_layout(lines, font)
    margin = 2 * sum(font.getmetrics())
    image = Image.new("L", (width + 2 * margin, height + 2 * margin), paper)
    draw_lines(ImageDraw.Draw(image), (margin, margin), lines, font, ink, step)
    return image


# --- camera effects -----------------------------------------------------------------------------

def add_noise(image, rng, sigma):
    a = np.asarray(image, np.float32)
    a = a + rng.normal(0, sigma, a.shape)
    return Image.fromarray(np.clip(np.rint(a), 0, 255).astype(np.uint8), image.mode)


def jpeg(image, quality):
    buf = io.BytesIO()
    image.save(buf, format="JPEG", quality=quality)
    buf.seek(0)
    return Image.open(buf).convert(image.mode)


def light_gradient(image, start, end, direction):
    """Light falling from START to END (fractions of full light) across the page:
    "h" left to right, "d" from the top left corner to the bottom right."""
    a = np.asarray(image, np.float32)
    h, w = a.shape[:2]
    if direction == "h":
        t = np.linspace(0.0, 1.0, w, dtype=np.float32)[None, :]
    else:
        y, x = np.mgrid[0:h, 0:w].astype(np.float32)
        t = (x / max(1, w - 1) + y / max(1, h - 1)) / 2
    f = start + (end - start) * t
    if a.ndim == 3:
        f = f[:, :, None]
    return Image.fromarray(np.clip(np.rint(a * f), 0, 255).astype(np.uint8), image.mode)


def lightened(picture, contrast):
    """A picture with its contrast cut to CONTRAST towards white, as print of
    text over a pale photograph."""
    a = np.asarray(picture, np.float32)
    return Image.fromarray(np.clip(np.rint(255 - contrast * (255 - a)), 0, 255).astype(np.uint8),
                           picture.mode)


PANEL_COLOURS = ((28, 64, 150), (150, 24, 36), (20, 96, 64), (70, 40, 110))
LIGHT_INKS = ((255, 255, 255), (250, 240, 190), (235, 245, 255))


def panel_page(lines, font, rng, behind):
    """Light text on a coloured panel, the panel on a textured or photographic
    background that shows around it (RGB)."""
    width, height, step = text_layout(lines, font)
    line_h = sum(font.getmetrics())
    pad = line_h
    around = 3 * line_h
    w, h = width + 2 * (pad + around), height + 2 * (pad + around)
    page = (texture if behind == "texture" else photo)(rng, w, h)
    draw = ImageDraw.Draw(page)
    colour = PANEL_COLOURS[int(rng.integers(0, len(PANEL_COLOURS)))]
    draw.rounded_rectangle((around, around, w - around, h - around), radius=line_h // 2,
                           fill=colour)
    ink = LIGHT_INKS[int(rng.integers(0, len(LIGHT_INKS)))]
    draw_lines(draw, (around + pad, around + pad), lines, font, ink, step)
    return page


def photo_text_page(lines, font, rng, contrast):
    """Black text printed over a photograph lightened to CONTRAST (RGB)."""
    width, height, step = text_layout(lines, font)
    margin = 2 * sum(font.getmetrics())
    w, h = width + 2 * margin, height + 2 * margin
    page = lightened(photo(rng, w, h), contrast)
    draw_lines(ImageDraw.Draw(page), (margin, margin), lines, font, (0, 0, 0), step)
    return page


def two_column_page(columns, font):
    """Two columns of lines side by side, four line heights apart; the left one reads first."""
    line_h = sum(font.getmetrics())
    layouts = [text_layout(c, font) for c in columns]
    step = layouts[0][2]
    gap, margin = 4 * line_h, 2 * line_h
    w = sum(l[0] for l in layouts) + gap + 2 * margin
    h = max(l[1] for l in layouts) + 2 * margin
    page = Image.new("L", (w, h), 255)
    draw = ImageDraw.Draw(page)
    draw_lines(draw, (margin, margin), columns[0], font, 0, step)
    draw_lines(draw, (margin + layouts[0][0] + gap, margin), columns[1], font, 0, step)
    return page


def frame_page(lines, font, rng, size):
    """A whole camera frame of SIZE (w, h) of paper with the text block somewhere in it."""
    w, h = size
    width, height, step = text_layout(lines, font)
    page = Image.new("L", (w, h), 235)
    x = int(rng.uniform(0.05, 0.95) * max(1, w - width))
    y = int(rng.uniform(0.05, 0.95) * max(1, h - height))
    draw_lines(ImageDraw.Draw(page), (x, y), lines, font, 20, step)
    return page


NO_TEXT_SIZE = (1280, 800)


def make(g, lines, font_path, rng):
    """The page of camera group G for LINES (a list of line lists for groups of
    several texts a page): (image, truth text)."""
    kind = g["camera"]
    if kind in ("photo_alone", "texture_alone"):
        w, h = NO_TEXT_SIZE
        return (photo if kind == "photo_alone" else texture)(rng, w, h), ""
    font = ImageFont.truetype(font_path, g["size"])
    flat = [l for text in lines for l in text]
    if kind == "frame":
        return frame_page(flat, font, rng, g["frame"]), "\n".join(flat)
    if kind == "panel":
        return panel_page(flat, font, rng, g["behind"]), "\n".join(flat)
    if kind == "photo_text":
        return photo_text_page(flat, font, rng, g["contrast"]), "\n".join(flat)
    if kind == "two_columns":  # the first half of the texts on the left
        half = (len(lines) + 1) // 2
        columns = [[l for text in part for l in text] for part in (lines[:half], lines[half:])]
        page = two_column_page(columns, font)
    else:
        page = text_page(flat, font, paper=g.get("paper", 255), ink=g.get("ink", 0))
    if g.get("tilt"):  # the page held askew: paper shows in the corners
        page = page.rotate(g["tilt"], resample=Image.BICUBIC, expand=True,
                           fillcolor=g.get("paper", 255))
    if "gradient" in g:
        start, end, direction = g["gradient"]
        page = light_gradient(page, start, end, direction)
    if g.get("blur"):
        page = page.filter(ImageFilter.GaussianBlur(g["blur"]))
    if g.get("noise"):
        page = add_noise(page, rng, g["noise"])
    if g.get("jpeg"):
        page = jpeg(page, g["jpeg"])
    return page, "\n".join(flat)
