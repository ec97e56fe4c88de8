#!/usr/bin/python3
"""The camera pages are the same pixels in every run (figures of two runs
compare only then) and differ from page to page (each page its own picture).

  camera_test.py

Makes the first page of a group of each kind (a small frame for the frames)
here and in a second process with another string-hash seed, and compares
their digests.
"""

import hashlib
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import camera  # noqa: E402
import ocr_eval  # noqa: E402


def groups():
    """The first group of each kind of page, and one of noise, blur and JPEG;
    a small frame."""
    chosen, kinds = [], set()
    for g in ocr_eval.camera_groups():
        if g["camera"] not in kinds or (g.get("noise") and g.get("jpeg") and
                                        not any(c.get("jpeg") for c in chosen)):
            kinds.add(g["camera"])
            chosen.append(dict(g, frame=(640, 480)) if g["camera"] == "frame" else g)
    return chosen


def digests(index, kinds=None):
    texts = ocr_eval.read_texts(os.path.join(HERE, "data/held_out.txt"))
    out = {}
    for g in groups():
        if kinds and g["camera"] not in kinds:
            continue
        page = ocr_eval.page_texts(g, texts)[index]
        image, truth = camera.make(g, page, ocr_eval.FONTS[g["font"]],
                                   camera.rng_for(g["name"], index))
        out[g["name"]] = hashlib.sha256(image.tobytes() + truth.encode()).hexdigest()
    return out


def main():
    if len(sys.argv) == 2 and sys.argv[1] == "--digests":
        for name, d in sorted(digests(0).items()):
            print("%s\t%s" % (d, name))
        return 0
    here = digests(0)
    env = dict(os.environ, PYTHONHASHSEED="12345")
    there = subprocess.run([sys.executable, os.path.abspath(__file__), "--digests"], env=env,
                           stdout=subprocess.PIPE, check=True).stdout.decode().splitlines()
    there = {name: d for d, name in (l.split("\t", 1) for l in there)}
    bad = [name for name in here if here[name] != there.get(name)]
    # Pictures drawn from the seed: the next page's differs.
    other = digests(1, ("photo_alone", "texture_alone"))
    same = [name for name in other if here[name] == other[name]]
    for name in bad:
        print("%s: another run makes other pixels" % name)
    for name in same:
        print("%s: pages 0 and 1 are the same picture" % name)
    if bad or same or not here:
        return 1
    print("%d camera groups: the same pixels in two runs" % len(here))
    return 0


if __name__ == "__main__":
    sys.exit(main())
