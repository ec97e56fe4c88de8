#!/usr/bin/python3
"""Keeps the evaluation honest: held-out text stays out of the training text,
and the evaluation's own fonts and pictures out of what models are made of.

  check_held_out.py HELD_OUT.txt --train FILE... --pages FILE...
                    [--sources ROOT] [--build-file FILE]

Fails (exit status 1, naming the lines) when a training file shares a run of
RUN words, or a whole line, with a held-out line, or when a line of a test
page file (the end-to-end pages, the demo's page) is not a held-out line.
Words compare in lower case without their punctuation, so a copied line with
a changed comma is still found.

With --sources, the code under ROOT/tools and ROOT/ocr outside the evaluation
(tests aside) must name none of the evaluation's held-out fonts (nor their
bold cuts) and must not take pictures from its camera module; with --build-file (the build's
build.ninja, where every model is made) no build command may name a held-out
font, and every text file of the source tree that a build command reads is
checked as training text (a model's new training file is found without being
named here).
"""

import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_SUFFIXES = (".txt", ".cmake", ".py", ".sh", ".cc", ".h", ".textproto")

RUN = 5


def lines_of(path):
    with open(path, encoding="utf-8") as f:
        return [l.rstrip("\n") for l in f if l.strip() and not l.startswith("#")]


def words(line):
    return [w for w in re.sub(r"[^a-z0-9' ]+", " ", line.lower()).split() if w]


def runs(line):
    w = words(line)
    if len(w) < RUN:
        return {tuple(w)} if w else set()
    return {tuple(w[i:i + RUN]) for i in range(len(w) - RUN + 1)}


def eval_module():
    sys.path.insert(0, HERE)
    import ocr_eval
    return ocr_eval


def held_out_fonts():
    """The evaluation's held-out font files and their bold cuts (the same
    drawing, thickened: training on one would have seen the other)."""
    ocr_eval = eval_module()
    fonts = set()
    for path in ocr_eval.held_out_fonts():
        name = os.path.basename(path)
        stem, ext = os.path.splitext(name)
        fonts.add(name)
        for slant in ("Regular", "Italic", "Oblique"):
            if stem.endswith("-" + slant):
                cut = stem[:-len(slant)] + ("Bold" if slant == "Regular" else "Bold" + slant)
                fonts.add(cut + ext)
        if "-" not in stem:
            fonts.update({stem + "-Bold" + ext, stem + "Bold" + ext})
    return fonts


def is_test(path):
    name = os.path.basename(path)
    return "_test." in name or name.endswith("_test.sh") or "_fuzzer." in name


def check_sources(root, fonts):
    """Lines of training code that name a held-out font or the camera pictures."""
    camera = re.compile(r"ocr_eval[/.]camera|^\s*(from|import)\s+camera\b")
    bad = []
    own = os.path.join(root, "tools", "ocr_eval")
    for top in ("tools", "ocr"):
        for d, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            if os.path.abspath(d).startswith(os.path.abspath(own)):
                continue
            for name in sorted(files):
                path = os.path.join(d, name)
                if not name.endswith(SOURCE_SUFFIXES) or is_test(path):
                    continue
                with open(path, encoding="utf-8", errors="replace") as f:
                    for n, line in enumerate(f, 1):
                        hit = [font for font in fonts if font in line]
                        if hit or camera.search(line):
                            bad.append("%s:%d: %s" % (os.path.relpath(path, root), n,
                                                      ", ".join(hit) or "the camera pictures"))
    return bad


def check_build(path, fonts):
    """Build commands that name a held-out font, and the text files of the
    source tree that build commands read (each model's training text)."""
    bad, texts = [], set()
    build_dir = os.path.dirname(os.path.abspath(path))
    with open(path, encoding="utf-8", errors="replace") as f:
        for n, line in enumerate(f, 1):
            for font in fonts:
                if font in line:
                    bad.append("%s:%d: a build command uses %s" % (path, n, font))
            for text in re.findall(r"(/[^\s:$\"']+\.txt)\b", line):
                if (not text.startswith(build_dir + "/") and
                        os.path.basename(text) != "CMakeLists.txt" and os.path.isfile(text)):
                    texts.add(os.path.normpath(text))
    return bad, texts


def check_train(path, held_runs):
    # A held-out line shorter than RUN words (a label, a sign) is found
    # inside a longer training line too.
    short = sorted({len(r) for r in held_runs if len(r) < RUN})
    bad = 0
    for line in lines_of(path):
        w = words(line)
        found = runs(line) | {tuple(w[i:i + k]) for k in short for i in range(len(w) - k + 1)}
        for r in sorted(found):
            if r in held_runs:
                print("%s: \"%s\" shares \"%s\" with held-out \"%s\"" %
                      (path, line, " ".join(r), held_runs[r]))
                bad += 1
                break
    return bad


def option(argv, name, following):
    """The arguments after NAME up to the next option."""
    if name not in argv:
        return []
    i = argv.index(name) + 1
    j = i
    while j < len(argv) and argv[j] not in following:
        j += 1
    return argv[i:j]


def main(argv):
    if len(argv) < 2 or "--train" not in argv:
        print(__doc__)
        return 2
    # The evaluation's other text files are held out as the named one is.
    held_files = [argv[1]] + eval_module().held_out_texts()
    held_out = [l for path in held_files for l in lines_of(path)]
    flags = ("--train", "--pages", "--sources", "--build-file")
    train, pages = option(argv, "--train", flags), option(argv, "--pages", flags)
    sources, build_file = option(argv, "--sources", flags), option(argv, "--build-file", flags)
    held_runs = {}
    for line in held_out:
        for r in runs(line):
            held_runs.setdefault(r, line)
    bad = 0
    for path in train:
        bad += check_train(path, held_runs)
    fonts = held_out_fonts() if sources or build_file else set()
    found, built_from = [], set()
    for path in build_file:
        if os.path.exists(path):  # another generator's build has none to read
            b, texts = check_build(path, fonts)
            found += b
            built_from |= texts
    # Every text a build command reads is training text, but the held-out
    # file and the pages made of it.
    known = {os.path.normpath(os.path.abspath(p)) for p in held_files + train + pages}
    for path in sorted(built_from - known):
        bad += check_train(path, held_runs)
    held_set = set(held_out)
    for path in pages:
        for line in lines_of(path):
            if line not in held_set:
                print("%s: \"%s\" is not a held-out line" % (path, line))
                bad += 1
    for root in sources:
        found += check_sources(root, fonts)
    for line in found:
        print("%s (held out by tools/ocr_eval: train on another font or picture)" % line)
    bad += len(found)
    if bad:
        print("%d lines break the held-out rule" % bad)
        return 1
    print("%d held-out lines; %d training files and %d page files keep apart" %
          (len(held_out), len(set(train) | (built_from - known)), len(pages)))
    # Named, so that a model's note can say what it was kept apart from.
    for path in held_files:
        print("  held out: %s" % path)
    for path in sorted(set(train) | (built_from - known)):
        print("  training: %s" % path)
    if fonts:
        print("%d held-out fonts and the camera pictures: in no training tool or build command" %
              len(fonts))
        print("  held-out fonts: %s" % " ".join(sorted(fonts)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
