#!/usr/bin/python3
"""ocr_eval: the main OCR road against two peer OCR programs on held-out pages.

  ocr_eval.py --build-dir BUILD [--latin-dir DIR] [--out DIR] [--quick]
              [--groups G1,G2] [--texts N] [--text-file FILE]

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

--text-file reads other texts (blank-line separated, as data/held_out.txt):
settings are tuned on pages of training text, so that the held-out rates
stay a measurement.

--quick is the small form the CTest test runs: a few groups and texts, and
exit status 1 when any program fails to run or libocr reads no page.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

from PIL import Image, ImageDraw, ImageFilter, ImageFont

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


def group(name, font, size, variant="clean"):
    return {"name": name, "font": font, "size": size, "variant": variant}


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
    return groups


QUICK_GROUPS = ("render_24", "dejavu_serif_24", "liberation_sans_16", "dejavu_mono_24 (untrained)",
                "dejavu_sans_24 grey")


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


def make_page(g, lines, build_dir, work, stem):
    """Writes STEM.png (and STEM.pgm for the peers); returns the truth."""
    png = os.path.join(work, stem + ".png")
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
        else:
            image = render(lines, font, size)
        if variant == "blur1":
            image = image.filter(ImageFilter.GaussianBlur(radius=1))
        elif variant == "tilt2.5":
            image = image.rotate(2.5, resample=Image.BICUBIC, expand=True, fillcolor=255)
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


def run_peer(argv):
    start = time.perf_counter()
    try:
        out = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    except FileNotFoundError:
        sys.exit("ocr_eval: %s is not installed (scripts/setup.sh installs it)" % argv[0])
    ms = (time.perf_counter() - start) * 1000.0
    if out.returncode != 0:
        return None, ms
    return out.stdout.decode("utf-8", "replace"), ms


def run_libocr(build_dir, latin_dir, pages, work):
    listing = os.path.join(work, "pages.list")
    with open(listing, "w") as f:
        f.write("\n".join(os.path.join(work, p + ".png") for p in pages) + "\n")
    classes = os.path.join(build_dir, "java/ocr_e2e.java.classes")
    jar = os.path.join(build_dir, "ocr/scene/proto/ocr_scene_proto.jar")
    cmd = ["java", "-Xcheck:jni", "-Djava.awt.headless=true",
           "-cp", ":".join([classes, jar, "/usr/share/java/protobuf.jar"]),
           "-Dcalyra.lib.libocr=" + os.path.join(build_dir, "ocr/jni/libocr.so"),
           "callers.OcrCaller", "--eval", latin_dir, listing,
           work]
    log = open(os.path.join(work, "libocr.log"), "w")
    out = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=log)
    log.close()
    times = {}
    for line in out.stdout.decode().splitlines():
        parts = line.split("\t")
        if len(parts) == 3 and parts[0] == "page":
            times[os.path.basename(parts[1])[:-4]] = float(parts[2])
    if out.returncode != 0:
        print("libocr: the Java reader failed (%d); see %s" % (out.returncode, log.name))
    texts = {}
    for p in pages:
        path = os.path.join(work, p + ".libocr.txt")
        if p in times and os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                texts[p] = f.read()
    return texts, times, out.returncode == 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build-dir", required=True)
    ap.add_argument("--latin-dir", default="")
    ap.add_argument("--out", default="/tmp/ocr_eval")
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--groups", default="")
    ap.add_argument("--texts", type=int, default=0, help="the first N texts only")
    ap.add_argument("--text-file", default=os.path.join(HERE, "data/held_out.txt"))
    args = ap.parse_args()
    build_dir = os.path.abspath(args.build_dir)
    texts = read_texts(args.text_file)
    groups = all_groups()
    wanted = args.groups.split(",") if args.groups else (QUICK_GROUPS if args.quick else None)
    if wanted:
        groups = [g for g in groups if g["name"] in wanted]
    if args.quick and not args.texts:
        args.texts = 2
    if args.texts:
        texts = texts[:args.texts]
    work = os.path.abspath(args.out)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)

    pages = []  # (stem, group, truth)
    for gi, g in enumerate(groups):
        for ti, lines in enumerate(texts):
            stem = "g%02d_t%02d" % (gi, ti)
            pages.append((stem, g["name"], make_page(g, lines, build_dir, work, stem)))

    results = {name: {} for name in ("libocr", "ocrad", "gocr")}  # stem -> (text, ms)
    texts_lib, times_lib, java_ok = run_libocr(
        build_dir, os.path.abspath(args.latin_dir or os.path.join(build_dir, "ocr/testdata/latin")),
        [p[0] for p in pages], work)
    for stem, _, _ in pages:
        if stem in texts_lib:
            results["libocr"][stem] = (texts_lib[stem], times_lib[stem])
        pgm = os.path.join(work, stem + ".pgm")
        results["ocrad"][stem] = run_peer(["ocrad", pgm])
        results["gocr"][stem] = run_peer(["gocr", "-i", pgm])

    programs = ("libocr", "ocrad", "gocr")
    print("%-34s %5s  %8s %8s %8s  %s" % ("group", "pages", *programs, "libocr pages w/o text"))
    pooled = {p: [0, 0] for p in programs}
    clean = {p: [0, 0] for p in programs}  # pages of no variant: the models' own ground
    failed = {p: 0 for p in programs}
    for g in groups:
        row = {}
        empty = 0
        group_pages = [p for p in pages if p[1] == g["name"]]
        for prog in programs:
            e = [0, 0]
            for stem, _, truth in group_pages:
                got = results[prog].get(stem, (None, 0))[0]
                if got is None:
                    failed[prog] += 1
                    got = ""
                if prog == "libocr" and not got.strip():
                    empty += 1
                d, n = errors(got, truth)
                e[0] += d
                e[1] += n
            for total in (pooled, clean) if g["variant"] == "clean" else (pooled,):
                total[prog][0] += e[0]
                total[prog][1] += e[1]
            row[prog] = e[0] / e[1] if e[1] else 0.0
        print("%-34s %5d  %8.4f %8.4f %8.4f  %d" % (g["name"], len(group_pages), row["libocr"],
                                                     row["ocrad"], row["gocr"], empty))
    clean_pages = sum(1 for p in pages if p[1] in {g["name"] for g in groups
                                                   if g["variant"] == "clean"})
    for name, total, count in (("pooled, clean pages", clean, clean_pages),
                               ("pooled", pooled, len(pages))):
        print("%-34s %5d  %8.4f %8.4f %8.4f" % (name, count,
                                                *(total[p][0] / max(1, total[p][1])
                                                  for p in programs)))
    medians = []
    for prog in programs:
        ms = [v[1] for v in results[prog].values() if v[0] is not None]
        medians.append(statistics.median(ms) if ms else float("nan"))
    print("%-34s %5s  %8.1f %8.1f %8.1f" % ("median ms per page", "", *medians))
    for prog in programs:
        if failed[prog]:
            print("%s: %d pages not read" % (prog, failed[prog]))
    if args.quick:
        read_any = any(v[0].strip() for v in results["libocr"].values())
        if not java_ok or any(failed.values()) or not read_any:
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
