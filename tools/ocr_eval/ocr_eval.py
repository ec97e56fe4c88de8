#!/usr/bin/python3
"""ocr_eval: the main OCR road against two peer OCR programs on held-out pages.

  ocr_eval.py --build-dir BUILD [--latin-dir DIR] [--against OLD_BUILD] [--out DIR] [--quick]
              [--suite clean|camera|all] [--groups G1,G2] [--texts N]
              [--text-file FILE] [--short-text-file FILE] [--list]

Renders the held-out texts of data/held_out.txt (kept apart from every
model's training material) in fonts, sizes and variants, reads each page
through libocr from Java (OcrCaller's "--eval" mode, one JVM for all pages,
as an app calls it, with the main road's data directory of the build or
--latin-dir) and through the Debian programs ocrad and gocr, all on
the same pixels in the same run, and prints the character error rate per
group and pooled, pages without text, and the median time per page.

The rate: both texts with lines trimmed, blank lines dropped and runs of
white space as one space (as OcrCaller rates a page); edit distance over the
truth's length. libocr's time is the recognition call in process; a peer's is
its whole process (it reads the page file and starts up each time, as a
command-line program is used).

The clean groups: the trained faces at their sizes and in variants (grey,
dark, JPEG, blur, a tilt, an A4 page), the untrained faces: serif at 16-20 px
and monospace at 16-32 px, pages of one or of two short lines (the texts of
data/held_out_short.txt, as a label or a sign) tilted +-5 and +-8 degrees, and
pages of two texts side by side in two columns.

--text-file reads other texts (blank-line separated, as data/held_out.txt),
--short-text-file those of the short pages: settings are tuned on pages of
training text, so that the held-out rates stay a measurement.

--suite camera reads the camera groups instead of the clean ones (all: both):
pages as a phone camera sees print (sensor noise, blur and JPEG, light falling
across the page, light text on coloured panels over textures and photographs,
text over a pale photograph, small and large print, italic, oblique and mono
faces, low contrast, whole frames of 12 and 48 MP, two columns, monospace
under falling light, short lines tilted under noise), made by
camera.py from seeded numbers only, and regions without text (a photograph
alone, a texture alone) whose every line is a garbage line. Each camera group
is rated against the goal of at most 1.5 times the better peer's rate or 0.03
(no line at all where there is no text), and the camera pages pool apart from
the clean ones. --groups names groups of either suite (--list prints them);
"*" and "?" match, as in --groups 'noise*,light*'.

--against OLD_BUILD reads the same pages through another build's libocr (with
its own data directory) in the same run and adds a table, old against new by
group, with the better peer's rate: a group meets the aim when libocr is at
most 0.005 above the better peer; the pooled aims are 0.02 clean and 0.03
camera; and it lists the pages libocr reads as nothing or garbage (CER of 0.5
or more) where a peer reads them under 0.1. Its times compare like with like:
the two builds read parts of 16 pages in turn, the one that reads first
changing from part to part, each page twice in a row (its time the quicker
read), and the medians are taken over the pages both read, beside the median
of a page's time new over old. Each run writes OUT/results.tsv, each
program's errors and time for each page.

--quick is the small form the CTest tests run: a few groups (of the suite) and
two texts, and exit status 1 when any program fails to run or libocr reads no
page.
"""

import argparse
import concurrent.futures
import fnmatch
import os
import shutil
import statistics
import subprocess
import sys
import time

from PIL import Image, ImageDraw, ImageFilter, ImageFont

import camera

HERE = os.path.dirname(os.path.abspath(__file__))
DEJAVU = "/usr/share/fonts/truetype/dejavu/"
LIBERATION = "/usr/share/fonts/truetype/liberation/"

# Fonts the glyph classifier is trained on, and fonts it never sees.
FONTS = {
    "dejavu_sans": DEJAVU + "DejaVuSans.ttf",
    "dejavu_serif": DEJAVU + "DejaVuSerif.ttf",
    "liberation_sans": LIBERATION + "LiberationSans-Regular.ttf",
    "liberation_serif": LIBERATION + "LiberationSerif-Regular.ttf",
    # Not in training:
    "dejavu_mono": DEJAVU + "DejaVuSansMono.ttf",
    "dejavu_sans_bold": DEJAVU + "DejaVuSans-Bold.ttf",
    "liberation_mono": LIBERATION + "LiberationMono-Regular.ttf",
    "liberation_narrow": LIBERATION + "LiberationSansNarrow-Regular.ttf",
}
UNTRAINED = {"dejavu_mono", "dejavu_sans_bold", "liberation_mono", "liberation_narrow"}
FREEFONT = "/usr/share/fonts/truetype/freefont/"
# Faces of the camera groups that no model is trained on (check_held_out.py
# keeps them out of every training tool), beside the trained ones above.
CAMERA_FONTS = {
    "free_sans": FREEFONT + "FreeSans.ttf",
    "free_serif": FREEFONT + "FreeSerif.ttf",
    "liberation_serif_italic": LIBERATION + "LiberationSerif-Italic.ttf",
    "dejavu_sans_oblique": DEJAVU + "DejaVuSans-Oblique.ttf",
}
FONTS.update(CAMERA_FONTS)
URW = "/usr/share/fonts/opentype/urw-base35/"
# Serif and monospace faces of the serif, mono, tilted and two-column groups,
# no model's either (the other URW faces are training's).
URW_FONTS = {
    "nimbus_roman": URW + "NimbusRoman-Regular.otf",
    "c059": URW + "C059-Roman.otf",
    "nimbus_mono": URW + "NimbusMonoPS-Regular.otf",
}
FONTS.update(URW_FONTS)
HELD_OUT_FONTS = UNTRAINED | set(CAMERA_FONTS) | set(URW_FONTS)
# Cuts of the held-out URW faces that no group draws: a model trained on one
# would have seen the same design.
HELD_OUT_CUTS = [URW + n for n in (
    "NimbusRoman-Bold.otf", "NimbusRoman-Italic.otf", "NimbusRoman-BoldItalic.otf",
    "C059-Bold.otf", "C059-Italic.otf", "C059-BdIta.otf",
    "NimbusMonoPS-Bold.otf", "NimbusMonoPS-Italic.otf", "NimbusMonoPS-BoldItalic.otf")]
# The texts of the one- and two-line pages, held out as data/held_out.txt is.
SHORT_TEXTS = os.path.join(HERE, "data/held_out_short.txt")


def held_out_fonts():
    """The font files the evaluation keeps apart from training."""
    return sorted([FONTS[f] for f in HELD_OUT_FONTS] + HELD_OUT_CUTS)


def held_out_texts():
    """The evaluation's text files besides data/held_out.txt."""
    return [SHORT_TEXTS]


def group(name, font, size, variant="clean"):
    return {"name": name, "font": font, "size": size, "variant": variant}


def labelled(font, size):
    return "%s_%d%s" % (font, size, " (untrained)" if font in HELD_OUT_FONTS else "")


def all_groups():
    groups = [group("render_%d" % s, "render", s) for s in (16, 24, 32)]
    for font, sizes in (("dejavu_sans", (12, 16, 24, 32, 48)), ("dejavu_serif", (16, 24, 32)),
                        ("liberation_sans", (16, 24, 36)), ("liberation_serif", (16, 24, 36))):
        groups += [group("%s_%d" % (font, s), font, s) for s in sizes]
    for font in sorted(UNTRAINED):
        groups.append(group("%s_24 (untrained)" % font, font, 24))
    for variant in ("grey", "dark", "jpeg40", "blur1", "tilt2.5"):
        groups.append(group("dejavu_sans_24 %s" % variant, "dejavu_sans", 24, variant))
    groups.append(group("a4_300dpi liberation_serif_42", "liberation_serif", 42, "a4"))
    # Serif text at the sizes of body print, in faces no model saw.
    for font in ("nimbus_roman", "c059", "free_serif"):
        groups += [group(labelled(font, s), font, s) for s in (16, 18, 20)]
    # Monospace at small and large sizes (24 px of the first two is above).
    for font, sizes in (("dejavu_mono", (16, 32)), ("liberation_mono", (16, 32)),
                        ("nimbus_mono", (16, 24, 32))):
        groups += [group(labelled(font, s), font, s) for s in sizes]
    # A label or a sign: one or two short lines, the page held askew.
    for angle in (5, -5, 8, -8):
        for n in (1, 2):
            g = group("short%d tilt%+d dejavu_sans_24" % (n, angle), "dejavu_sans", 24,
                      "tilt%+d" % angle)
            g.update(texts="short", lines=n)
            groups.append(g)
    # Two texts side by side, the left one read first.
    for font, size in (("dejavu_sans", 20), ("nimbus_roman", 18), ("nimbus_mono", 16)):
        g = group("two columns " + labelled(font, size), font, size, "two_columns")
        g["per_page"] = 2
        groups.append(g)
    return groups


QUICK_GROUPS = ("render_24", "dejavu_serif_24", "liberation_sans_16", "dejavu_mono_24 (untrained)",
                "dejavu_sans_24 grey")


def cam(condition, name, font, size, camera="plain", **kw):
    """A camera group: CONDITION is the row of the by-condition summary."""
    g = {"name": name.replace("@", labelled(font, size)), "font": font, "size": size,
         "variant": "camera", "condition": condition, "camera": camera, "per_page": 1}
    g.update(kw)
    return g


def camera_groups():
    """Pages as a phone camera sees print. Each condition holds a trained face
    and, where it tells something, one that no model saw."""
    groups = []
    for sigma in (6, 10, 12):
        groups.append(cam("noise", "noise%d @" % sigma, "dejavu_sans", 28, noise=sigma))
    groups.append(cam("noise", "noise10 @", "free_serif", 28, noise=10))
    groups.append(cam("noise+blur+jpeg", "noise10 blur0.7 jpeg60 @", "dejavu_sans", 28, noise=10,
                      blur=0.7, jpeg=60))
    groups.append(cam("noise+blur+jpeg", "noise12 blur1 jpeg50 @", "free_sans", 24, noise=12,
                      blur=1.0, jpeg=50))
    groups.append(cam("gradient", "light 1.0-0.4 @", "dejavu_sans", 28, gradient=(1.0, 0.4, "h")))
    groups.append(cam("gradient", "light 1.0-0.6 @", "dejavu_sans", 28, gradient=(1.0, 0.6, "h")))
    groups.append(cam("gradient", "light 1.0-0.4 diagonal @", "free_sans", 28,
                      gradient=(1.0, 0.4, "d")))
    groups.append(cam("gradient", "light 1.0-0.4 noise8 @", "dejavu_serif", 24,
                      gradient=(1.0, 0.4, "h"), noise=8))
    groups.append(cam("panel on texture", "panel on texture @", "dejavu_sans", 28, "panel",
                      behind="texture"))
    groups.append(cam("panel on texture", "panel on texture @", "free_sans", 32, "panel",
                      behind="texture"))
    groups.append(cam("panel on photo", "panel on photo @", "dejavu_sans", 28, "panel",
                      behind="photo"))
    for contrast in (35, 55):
        groups.append(cam("text on photo %d%%" % contrast, "text on photo %d%% @" % contrast,
                          "dejavu_sans", 28, "photo_text", contrast=contrast / 100.0))
    groups.append(cam("photo alone", "photo alone (no text)", "dejavu_sans", 0, "photo_alone"))
    groups.append(cam("texture alone", "texture alone (no text)", "dejavu_sans", 0,
                      "texture_alone"))
    for size in (64, 72, 96, 120):
        groups.append(cam("large print", "large @", "dejavu_sans", size))
    groups.append(cam("large print", "large @", "free_serif", 96))
    groups.append(cam("low contrast", "ink110 paper160 @", "dejavu_sans", 28, paper=160, ink=110))
    groups.append(cam("low contrast", "ink110 paper160 @", "free_serif", 24, paper=160, ink=110))
    for size in (10, 12, 14):
        groups.append(cam("small print", "small @", "dejavu_sans", size))
    groups.append(cam("small print", "small @", "free_sans", 12))
    for size in (18, 24):
        groups.append(cam("serif italic", "italic @", "liberation_serif_italic", size))
        groups.append(cam("sans oblique", "oblique @", "dejavu_sans_oblique", size))
    groups.append(cam("mono", "mono @", "dejavu_mono", 20))
    groups.append(cam("mono", "mono @", "liberation_mono", 28))
    for size in (18, 20, 22):
        groups.append(cam("roman 18-22 px", "roman @", "liberation_serif", size))
    groups.append(cam("roman 18-22 px", "roman @", "free_serif", 20))
    # Whole frames: three texts a page somewhere on the paper.
    for frame in ((4000, 3000), (8000, 6000)):
        for size, font in ((20, "dejavu_sans"), (28, "free_sans"), (40, "dejavu_sans")):
            groups.append(cam("frame %dx%d" % frame, "frame %dx%d @" % frame, font, size, "frame",
                              frame=frame, per_page=3))
    groups.append(cam("two columns", "two columns @", "dejavu_sans", 24, "two_columns",
                      per_page=4))
    groups.append(cam("two columns", "two columns @", "free_serif", 24, "two_columns",
                      per_page=4))
    # Groups of their own conditions, so that the rows above keep their pages.
    groups.append(cam("mono under light", "mono light 1.0-0.4 @", "dejavu_mono", 24,
                      gradient=(1.0, 0.4, "h")))
    groups.append(cam("mono under light", "mono light 1.0-0.5 diagonal @", "liberation_mono", 20,
                      gradient=(1.0, 0.5, "d")))
    groups.append(cam("mono under light", "mono light 1.0-0.4 noise8 @", "nimbus_mono", 24,
                      gradient=(1.0, 0.4, "h"), noise=8))
    for angle in (5, -5, 8, -8):
        for n in (1, 2):
            groups.append(cam("short lines tilted", "short%d tilt%+d noise6 @" % (n, angle),
                              "free_sans", 28, tilt=angle, noise=6, blur=0.5, texts="short",
                              lines=n))
    groups.append(cam("two columns, serif and mono", "two columns @", "nimbus_roman", 22,
                      "two_columns", per_page=2))
    groups.append(cam("two columns, serif and mono", "two columns noise6 @", "liberation_mono", 20,
                      "two_columns", per_page=2, noise=6))
    return groups


# One group of each main condition on two texts: a camera run of a few seconds.
QUICK_CAMERA_GROUPS = ("noise10 dejavu_sans_28", "light 1.0-0.4 dejavu_sans_28",
                       "panel on texture dejavu_sans_28", "photo alone (no text)",
                       "texture alone (no text)", "large dejavu_sans_96",
                       "ink110 paper160 dejavu_sans_28")


def read_texts(path):
    texts, current = [], []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("#"):
                continue
            if line.strip():
                current.append(line)
            elif current:
                texts.append(current)
                current = []
    if current:
        texts.append(current)
    return texts


def render(lines, font_path, size, paper=255, ink=0, canvas=None):
    font = ImageFont.truetype(font_path, size)
    ascent, descent = font.getmetrics()
    height = ascent + descent
    step = height * 3 // 2
    margin = 2 * height
    width = max(int(font.getlength(l)) for l in lines) + 2 * margin
    if canvas is None:
        canvas = (width, 2 * margin + step * len(lines))
    image = Image.new("L", canvas, paper)
    draw = ImageDraw.Draw(image)
    y = margin
    for l in lines:
        draw.text((margin, y), l, font=font, fill=ink)
        y += step
    return image


def make_page(g, page, build_dir, work, stem):
    """Writes STEM.png (and STEM.pgm for the peers) of the texts PAGE; returns the truth."""
    png = os.path.join(work, stem + ".png")
    lines = [l for text in page for l in text]
    if g["font"] == "render":
        text = os.path.join(work, stem + ".in.txt")
        with open(text, "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
        subprocess.run([os.path.join(build_dir, "tools/ocr_render_page/ocr_render_page"), text,
                        str(g["size"]), png, os.path.join(work, stem + ".truth.txt")], check=True)
        image = Image.open(png).convert("L")
    else:
        font, size, variant = FONTS[g["font"]], g["size"], g["variant"]
        if variant == "grey":
            image = render(lines, font, size, paper=170, ink=40)
        elif variant == "dark":
            image = render(lines, font, size, paper=30, ink=220)
        elif variant == "a4":
            image = render(lines, font, size, canvas=(2480, 3508))
        elif variant == "two_columns":
            half = (len(page) + 1) // 2
            columns = [[l for text in part for l in text] for part in (page[:half], page[half:])]
            image = camera.two_column_page(columns, ImageFont.truetype(font, size))
        else:
            image = render(lines, font, size)
        if variant == "blur1":
            image = image.filter(ImageFilter.GaussianBlur(radius=1))
        elif variant.startswith("tilt"):
            image = image.rotate(float(variant[4:]), resample=Image.BICUBIC, expand=True,
                                 fillcolor=255)
        elif variant == "jpeg40":
            jpeg = os.path.join(work, stem + ".jpg")
            image.save(jpeg, quality=40)
            image = Image.open(jpeg).convert("L")
        image.save(png)
    # The peers read PNM; they get the same pixels as libocr.
    image.save(os.path.join(work, stem + ".pgm"))
    return "\n".join(lines)


def normalize(text):
    lines = [" ".join(l.split()) for l in text.split("\n")]
    return "\n".join(l for l in lines if l)


def edit_distance(a, b):
    row = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        diagonal, row[0] = row[0], i
        for j, cb in enumerate(b, 1):
            up = row[j]
            row[j] = min(up + 1, row[j - 1] + 1, diagonal + (ca != cb))
            diagonal = up
    return row[-1]


def errors(got, truth):
    t = normalize(truth)
    return edit_distance(normalize(got), t), len(t)


TIMED_OUT = []  # (program, page file) stopped after --peer-timeout


def run_peer(argv, timeout=None):
    start = time.perf_counter()
    try:
        out = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             timeout=timeout)
    except FileNotFoundError:
        sys.exit("ocr_eval: %s is not installed (scripts/setup.sh installs it)" % argv[0])
    except subprocess.TimeoutExpired:
        # gocr can take many minutes on a fine texture: the page counts as not read.
        TIMED_OUT.append((argv[0], argv[-1]))
        return None, (time.perf_counter() - start) * 1000.0
    ms = (time.perf_counter() - start) * 1000.0
    if out.returncode != 0:
        return None, ms
    return out.stdout.decode("utf-8", "replace"), ms


def run_libocr(build_dir, latin_dir, pages, work, out=None, part="", reads=1):
    """Reads the pages WORK/STEM.png through BUILD_DIR's libocr, each READS
    times in a row (its time the quickest read), its texts in OUT (WORK by
    default); PART names this call's list and log."""
    out_dir = out or work
    os.makedirs(out_dir, exist_ok=True)
    listing = os.path.join(out_dir, "pages%s.list" % part)
    with open(listing, "w") as f:
        f.write("\n".join(os.path.join(work, p + ".png") for p in pages
                          for _ in range(reads)) + "\n")
    classes = os.path.join(build_dir, "java/ocr_e2e.java.classes")
    jar = os.path.join(build_dir, "ocr/scene/proto/ocr_scene_proto.jar")
    cmd = ["java", "-Xcheck:jni", "-Djava.awt.headless=true",
           "-cp", ":".join([classes, jar, "/usr/share/java/protobuf.jar"]),
           "-Dcalyra.lib.libocr=" + os.path.join(build_dir, "ocr/jni/libocr.so"),
           "callers.OcrCaller", "--eval", latin_dir, listing,
           out_dir]
    log = open(os.path.join(out_dir, "libocr%s.log" % part), "w")
    out = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=log)
    log.close()
    times = {}
    for line in out.stdout.decode().splitlines():
        parts = line.split("\t")
        if len(parts) == 3 and parts[0] == "page":
            stem = os.path.basename(parts[1])[:-4]
            times[stem] = min(float(parts[2]), times.get(stem, float("inf")))
    if out.returncode != 0:
        print("libocr: the Java reader failed (%d); see %s" % (out.returncode, log.name))
    texts = {}
    for p in pages:
        path = os.path.join(out_dir, p + ".libocr.txt")
        if p in times and os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                texts[p] = f.read()
    return texts, times, out.returncode == 0


def select_groups(args):
    clean, cameras = all_groups(), camera_groups()
    if args.groups:
        wanted = [w.strip() for w in args.groups.split(",") if w.strip()]
        matches = lambda g, w: g["name"] == w or (any(c in w for c in "*?[") and
                                                  fnmatch.fnmatchcase(g["name"], w))
        unknown = [w for w in wanted if not any(matches(g, w) for g in clean + cameras)]
        if unknown:
            sys.exit("ocr_eval: no group %s (--list names them)" % ", ".join(map(repr, unknown)))
        return [g for g in clean + cameras if any(matches(g, w) for w in wanted)]
    groups = {"clean": clean, "camera": cameras, "all": clean + cameras}[args.suite]
    if args.quick:
        quick = set(QUICK_GROUPS) | set(QUICK_CAMERA_GROUPS)
        groups = [g for g in groups if g["name"] in quick]
    return groups


# Timing against another build: parts of this many pages, each page read this
# many times in a row by each build (the first read of a process pays for its
# start; a busy machine slows a read now and then).
TIMED_PART_PAGES, TIMED_READS = 16, 2


def timed_runs(stems, names, part_pages=TIMED_PART_PAGES):
    """The order in which the builds NAMES (two) read the pages STEMS: a list
    of (name, part). The machine's load drifts over a run of minutes, so the
    builds read each short part back to back, and which of them reads first
    turns from part to part: a drift falls on both alike, and so does whatever
    the first or the second process of a pair meets."""
    runs = []
    for i, first in enumerate(range(0, len(stems), part_pages)):
        part = stems[first:first + part_pages]
        for name in names if i % 2 == 0 else names[::-1]:
            runs.append((name, part))
    return runs


def page_texts(g, texts, short=()):
    """The texts of each page of G: one text a page, or PER_PAGE texts together;
    the groups of short pages take the texts of SHORT with their number of lines."""
    if g.get("texts") == "short":
        return [[t] for t in short if len(t) == g["lines"]]
    k = g.get("per_page", 1)
    if k == 1:
        return [[t] for t in texts]
    chunks = [texts[i:i + k] for i in range(0, len(texts) - k + 1, k)]
    return chunks or [texts]


def make_camera_page(g, page, index, work, stem):
    """Writes STEM.png and the peers' STEM.pgm (grey) or STEM.ppm (colour);
    returns the truth and the peers' file."""
    image, truth = camera.make(g, page, FONTS[g["font"]], camera.rng_for(g["name"], index))
    # Frames of many megapixels: a fast deflate level (the pixels are the same).
    image.save(os.path.join(work, stem + ".png"), compress_level=1)
    peer = os.path.join(work, stem + (".ppm" if image.mode == "RGB" else ".pgm"))
    image.save(peer)
    return truth, peer


def nonblank_lines(text):
    return sum(1 for l in text.split("\n") if l.strip())


def print_clean(groups, pages, results, programs):
    print("%-40s %5s  %8s %8s %8s  %s" % ("group", "pages", *programs, "libocr pages w/o text"))
    pooled = {p: [0, 0] for p in programs}
    clean = {p: [0, 0] for p in programs}  # pages of no variant: the models' own ground
    for g in groups:
        row = {}
        empty = 0
        group_pages = [p for p in pages if p["group"] == g["name"]]
        for prog in programs:
            e = [0, 0]
            for page in group_pages:
                got = results[prog].get(page["stem"], (None, 0))[0] or ""
                if prog == "libocr" and not got.strip():
                    empty += 1
                d, n = errors(got, page["truth"])
                e[0] += d
                e[1] += n
            for total in (pooled, clean) if g["variant"] == "clean" else (pooled,):
                total[prog][0] += e[0]
                total[prog][1] += e[1]
            row[prog] = e[0] / e[1] if e[1] else 0.0
        print("%-40s %5d  %8.4f %8.4f %8.4f  %d" % (g["name"], len(group_pages), row["libocr"],
                                                     row["ocrad"], row["gocr"], empty))
    clean_pages = sum(1 for p in pages if p["group"] in {g["name"] for g in groups
                                                         if g["variant"] == "clean"})
    for name, total, count in (("pooled, clean pages", clean, clean_pages),
                               ("pooled", pooled, len(pages))):
        print("%-40s %5d  %8.4f %8.4f %8.4f" % (name, count,
                                                *(total[p][0] / max(1, total[p][1])
                                                  for p in programs)))
    medians = []
    for prog in programs:
        ms = [results[prog][p["stem"]][1] for p in pages
              if results[prog].get(p["stem"], (None,))[0] is not None]
        medians.append(statistics.median(ms) if ms else float("nan"))
    print("%-40s %5s  %8.1f %8.1f %8.1f" % ("median ms per page", "", *medians))


def print_camera(groups, pages, results, programs):
    """The camera groups: CER, garbage lines and whether each meets the goal of
    at most 1.5 times the better peer's CER or 0.03 (0 lines where there is no text)."""
    print()
    print("%-48s %5s  %8s %8s %8s  %-17s %5s  %s" % ("camera group", "pages", *programs,
                                                    "extra lines l/o/g", "empty", "goal"))
    pooled = {p: [0, 0] for p in programs}
    garbage = {p: 0 for p in programs}
    by_condition = {}
    for g in groups:
        group_pages = [p for p in pages if p["group"] == g["name"]]
        row, extra = {}, {}
        empty = 0
        for prog in programs:
            e, x = [0, 0], 0
            for page in group_pages:
                got = results[prog].get(page["stem"], (None, 0))[0] or ""
                if prog == "libocr" and not got.strip():
                    empty += 1
                x += max(0, nonblank_lines(got) - nonblank_lines(page["truth"]))
                d, n = errors(got, page["truth"])
                e[0] += d
                e[1] += n
            row[prog], extra[prog] = e, x
            if g["camera"].endswith("_alone"):
                garbage[prog] += x
            else:
                pooled[prog][0] += e[0]
                pooled[prog][1] += e[1]
            c = by_condition.setdefault(g["condition"], {q: [0, 0, 0] for q in programs})
            c[prog][0] += e[0]
            c[prog][1] += e[1]
            c[prog][2] += x
        notext = g["camera"].endswith("_alone")
        if notext:
            cer = ("%8s %8s %8s" % ("-", "-", "-"))
            goal = "ok" if extra["libocr"] == 0 else "over"
        else:
            r = {p: row[p][0] / max(1, row[p][1]) for p in programs}
            cer = "%8.4f %8.4f %8.4f" % tuple(r[p] for p in programs)
            goal = "ok" if r["libocr"] <= max(1.5 * min(r["ocrad"], r["gocr"]), 0.03) else "over"
        lines = "/".join(str(extra[p]) for p in programs)
        print("%-48s %5d  %s  %-17s %5s  %s" % (g["name"], len(group_pages), cer, lines,
                                               "-" if notext else empty, goal))
    print()
    print("%-48s  %8s %8s %8s  %-17s %5s  %s" % ("camera condition", *programs,
                                                 "extra lines l/o/g", "", "goal"))
    for name, c in by_condition.items():
        if all(c[p][1] == 0 for p in programs):
            cer = "%8s %8s %8s" % ("-", "-", "-")
            goal = "ok" if c["libocr"][2] == 0 else "over"
        else:
            r = {p: c[p][0] / max(1, c[p][1]) for p in programs}
            cer = "%8.4f %8.4f %8.4f" % tuple(r[p] for p in programs)
            goal = "ok" if r["libocr"] <= max(1.5 * min(r["ocrad"], r["gocr"]), 0.03) else "over"
        print("%-48s  %s  %-17s %5s  %s" % (name, cer, "/".join(str(c[p][2]) for p in programs),
                                           "", goal))
    n_text = sum(1 for p in pages if p["truth"])
    rate = {p: pooled[p][0] / max(1, pooled[p][1]) for p in programs}
    if n_text:
        goal = "ok" if rate["libocr"] <= min(0.05, rate["ocrad"], rate["gocr"]) else "over"
        print("%-48s %5d  %8.4f %8.4f %8.4f  %-17s %5s  %s" % (
            "pooled, camera pages with text", n_text, *(rate[p] for p in programs), "", "", goal))
    n_empty = sum(1 for p in pages if not p["truth"])
    if n_empty:
        print("%-48s %5d  %8d %8d %8d  %-17s %5s  %s" % (
            "garbage lines, regions without text", n_empty, *(garbage[p] for p in programs), "",
            "", "ok" if garbage["libocr"] == 0 else "over"))


PEERS = ("ocrad", "gocr")
# A page is missed when libocr reads it at least this badly (nothing read is
# 1.0) where a peer reads it under READ.
MISSED, READ = 0.5, 0.1


def page_rate(results, prog, page):
    d, n = errors(results[prog].get(page["stem"], (None, 0))[0] or "", page["truth"])
    return d / max(1, n)


def write_results(path, groups, pages, results, programs):
    """One line a page: its group, suite, truth length and each program's
    edit distance and milliseconds ("-": not read)."""
    suite = {g["name"]: "camera" if g["variant"] == "camera" else "clean" for g in groups}
    with open(path, "w", encoding="utf-8") as f:
        f.write("\t".join(["page", "suite", "group", "chars"] +
                          ["%s %s" % (p, k) for p in programs for k in ("errors", "ms")]) + "\n")
        for page in pages:
            row = [page["stem"], suite[page["group"]], page["group"],
                   str(len(normalize(page["truth"])))]
            for prog in programs:
                got, ms = results[prog].get(page["stem"], (None, 0))
                row += ([str(errors(got, page["truth"])[0]), "%.2f" % ms] if got is not None
                        else ["-", "-"])
            f.write("\t".join(row) + "\n")


def print_against(groups, pages, results):
    """The table of old against new, by group, with the better peer: a group
    meets the aim when libocr's CER is at most the better peer's + 0.005; the
    pooled aims are 0.02 (clean) and 0.03 (camera pages with text); and no
    page is missed where a peer reads it."""
    news = ("old", "libocr")
    print()
    print("| group | pages | old libocr | libocr | better peer | old within 0.005 | within 0.005 |")
    print("|---|---|---|---|---|---|---|")
    pooled = {}
    within = {n: [0, 0] for n in news}
    missed = []
    times = {n: {"clean": [], "camera": []} for n in news}
    for g in groups:
        suite = "camera" if g["variant"] == "camera" else "clean"
        group_pages = [p for p in pages if p["group"] == g["name"] and p["truth"]]
        if not group_pages:
            continue
        e = {}
        for prog in news + PEERS:
            d = n = 0
            for page in group_pages:
                de, ne = errors(results[prog].get(page["stem"], (None, 0))[0] or "",
                                page["truth"])
                d, n = d + de, n + ne
            e[prog] = d / max(1, n)
            total = pooled.setdefault(suite, {}).setdefault(prog, [0, 0])
            total[0] += d
            total[1] += n
        peer = min(e[q] for q in PEERS)
        ok = {}
        for prog in news:
            ok[prog] = e[prog] <= peer + 0.005
            within[prog][0] += ok[prog]
            within[prog][1] += 1
        print("| %s | %d | %.4f | %.4f | %.4f | %s | %s |" % (
            g["name"], len(group_pages), e["old"], e["libocr"], peer,
            "yes" if ok["old"] else "no", "yes" if ok["libocr"] else "no"))
        for page in group_pages:
            best = min(page_rate(results, q, page) for q in PEERS)
            for prog in news:
                rate = page_rate(results, prog, page)
                if rate >= MISSED and best < READ:
                    missed.append((prog, page, rate, best))
                # The pages both builds read, in one order: the medians compare
                # like with like.
                ms = results[prog].get(page["stem"], (None, 0))
                times[prog][suite].append(ms[1] if ms[0] is not None else None)
    print()
    print("| | old libocr | libocr | ocrad | gocr | aim |")
    print("|---|---|---|---|---|---|")
    print("| groups within 0.005 of the better peer | %d of %d | %d of %d | | | all |" % (
        *within["old"], *within["libocr"]))
    for suite, aim in (("clean", 0.02), ("camera", 0.03)):
        if suite in pooled:
            r = {p: pooled[suite][p][0] / max(1, pooled[suite][p][1]) for p in pooled[suite]}
            print("| pooled %s CER | %.4f | %.4f | %.4f | %.4f | at most %.2f |" % (
                suite, r["old"], r["libocr"], r["ocrad"], r["gocr"], aim))
    print("| pages missed where a peer reads | %d | %d | | | none |" % tuple(
        sum(1 for m in missed if m[0] == prog) for prog in news))
    for suite in ("clean", "camera"):
        both = [(a, b) for a, b in zip(times["old"][suite], times["libocr"][suite])
                if a is not None and b is not None]
        if both:
            print("| median ms per %s page | %.1f | %.1f | | | |" % (
                suite, statistics.median(a for a, _ in both),
                statistics.median(b for _, b in both)))
            print("| median of a %s page's ms, new / old | | %.3f | | | |" % (
                suite, statistics.median(b / a for a, b in both if a > 0)))
    if missed:
        print()
        print("Pages read as nothing or garbage (CER >= %.1f) where a peer reads under %.1f:" %
              (MISSED, READ))
        for prog, page, rate, best in missed:
            print("- %s %s (%s): CER %.3f, better peer %.3f" % (
                "old libocr" if prog == "old" else "libocr", page["stem"], page["group"], rate,
                best))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build-dir", required=True)
    ap.add_argument("--latin-dir", default="")
    ap.add_argument("--against", default="",
                    help="another build (the old one) whose libocr reads the same pages in the "
                         "same run: a table of the two against the better peer")
    ap.add_argument("--out", default="/tmp/ocr_eval")
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--suite", choices=("clean", "camera", "all"), default="clean",
                    help="the clean groups (the default), the camera groups or both")
    ap.add_argument("--groups", default="",
                    help="groups by name, comma-separated, of either suite; * and ? match")
    ap.add_argument("--list", action="store_true", help="print the groups' names")
    ap.add_argument("--jobs", type=int, default=1,
                    help="peer processes at once (more than 1: quicker, the peers' times less "
                         "comparable)")
    ap.add_argument("--peer-timeout", type=float, default=120,
                    help="seconds a peer may take on a page (0: no limit); a page it does not "
                         "finish counts as not read")
    ap.add_argument("--texts", type=int, default=0, help="the first N texts only")
    ap.add_argument("--text-file", default=os.path.join(HERE, "data/held_out.txt"))
    ap.add_argument("--short-text-file", default=SHORT_TEXTS,
                    help="the texts of one and two lines of the short pages")
    args = ap.parse_args()
    if args.list:
        for g in all_groups() + camera_groups():
            print("%-7s %s" % ("camera" if g["variant"] == "camera" else "clean", g["name"]))
        return 0
    build_dir = os.path.abspath(args.build_dir)
    texts = read_texts(args.text_file)
    short = read_texts(args.short_text_file)
    groups = select_groups(args)
    if args.quick and not args.texts:
        args.texts = 2
    if args.texts:
        texts = texts[:args.texts]
        short = [t for n in (1, 2) for t in [t for t in short if len(t) == n][:args.texts]]
    work = os.path.abspath(args.out)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)

    pages = []  # {stem, group, truth, peer (the peers' file)}
    for gi, g in enumerate(groups):
        for ti, page in enumerate(page_texts(g, texts, short)):
            stem = "g%02d_t%02d" % (gi, ti)
            if g["variant"] == "camera":
                truth, peer = make_camera_page(g, page, ti, work, stem)
            else:
                truth = make_page(g, page, build_dir, work, stem)
                peer = os.path.join(work, stem + ".pgm")
            pages.append({"stem": stem, "group": g["name"], "truth": truth, "peer": peer})

    results = {name: {} for name in ("libocr", "ocrad", "gocr")}  # stem -> (text, ms)
    readers = [("libocr", build_dir,
                os.path.abspath(args.latin_dir or os.path.join(build_dir, "ocr/testdata/latin")),
                work)]
    libocr_runs = [("libocr", [p["stem"] for p in pages])]
    reads = 1
    if args.against:
        old_dir = os.path.abspath(args.against)
        results["old"] = {}
        readers.append(("old", old_dir, os.path.join(old_dir, "ocr/testdata/latin"),
                        os.path.join(work, "old")))
        libocr_runs = timed_runs(libocr_runs[0][1], ("libocr", "old"))
        reads = TIMED_READS
    readers = {r[0]: r[1:] for r in readers}
    java_ok = True
    for i, (name, part) in enumerate(libocr_runs):
        build, latin, out = readers[name]
        texts_read, times_read, ok = run_libocr(
            build, latin, part, work, out, "_%d" % (i // 2) if len(libocr_runs) > 1 else "", reads)
        java_ok = java_ok and ok
        for stem in texts_read:
            results.setdefault(name, {})[stem] = (texts_read[stem], times_read[stem])
    # Each peer's process reads each page; with --jobs several at once.
    runs = [(prog, page["stem"], argv + [page["peer"]]) for page in pages
            for prog, argv in (("ocrad", ["ocrad"]), ("gocr", ["gocr", "-i"]))]
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for (prog, stem, _), result in zip(runs, pool.map(lambda r: run_peer(r[2], args.peer_timeout or None),
                                                runs)):
            results[prog][stem] = result

    programs = ("libocr", "ocrad", "gocr")
    failed = {p: sum(1 for page in pages if results[p].get(page["stem"], (None,))[0] is None)
              for p in programs}
    clean_groups = [g for g in groups if g["variant"] != "camera"]
    if clean_groups:
        clean_pages = [p for p in pages if p["group"] in {g["name"] for g in clean_groups}]
        print_clean(clean_groups, clean_pages, results, programs)
    camera_groups_run = [g for g in groups if g["variant"] == "camera"]
    if camera_groups_run:
        print_camera(camera_groups_run,
                     [p for p in pages if p["group"] in {g["name"] for g in camera_groups_run}],
                     results, programs)
        medians = []
        for prog in programs:
            ms = [results[prog][p["stem"]][1] for p in pages
                  if p["group"] in {g["name"] for g in camera_groups_run}
                  and results[prog].get(p["stem"], (None,))[0] is not None]
            medians.append(statistics.median(ms) if ms else float("nan"))
        print("%-48s %5s  %8.1f %8.1f %8.1f" % ("median ms per camera page", "", *medians))
    write_results(os.path.join(work, "results.tsv"), groups, pages, results,
                  (("old",) if args.against else ()) + programs)
    if args.against:
        print_against(groups, pages, results)
    for prog in programs:
        if failed[prog]:
            stopped = [os.path.basename(f) for p, f in TIMED_OUT if p == prog]
            print("%s: %d pages not read%s" % (
                prog, failed[prog], " (%d stopped after %g s: %s)" % (
                    len(stopped), args.peer_timeout, " ".join(sorted(stopped))) if stopped else ""))
    if args.quick:
        read_any = any(v[0].strip() for v in results["libocr"].values())
        if not java_ok or any(failed.values()) or not read_any:
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
