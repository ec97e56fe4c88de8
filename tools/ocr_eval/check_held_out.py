#!/usr/bin/python3
"""Keeps the evaluation honest: held-out text stays out of the training text.

  check_held_out.py HELD_OUT.txt --train FILE... --pages FILE...

Fails (exit status 1, naming the lines) when a training file shares a run of
RUN words, or a whole line, with a held-out line, or when a line of a test
page file (the end-to-end pages, the demo's page) is not a held-out line.
Words compare in lower case without their punctuation, so a copied line with
a changed comma is still found.
"""

import re
import sys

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


def main(argv):
    if len(argv) < 2 or "--train" not in argv:
        print(__doc__)
        return 2
    held_out = lines_of(argv[1])
    i = argv.index("--train")
    j = argv.index("--pages") if "--pages" in argv else len(argv)
    train, pages = argv[i + 1:j], argv[j + 1:]
    held_runs = {}
    for line in held_out:
        for r in runs(line):
            held_runs.setdefault(r, line)
    bad = 0
    for path in train:
        for line in lines_of(path):
            for r in runs(line):
                if r in held_runs:
                    print("%s: \"%s\" shares \"%s\" with held-out \"%s\"" %
                          (path, line, " ".join(r), held_runs[r]))
                    bad += 1
                    break
    held_set = set(held_out)
    for path in pages:
        for line in lines_of(path):
            if line not in held_set:
                print("%s: \"%s\" is not a held-out line" % (path, line))
                bad += 1
    if bad:
        print("%d lines break the held-out rule" % bad)
        return 1
    print("%d held-out lines; %d training files and %d page files keep apart" %
          (len(held_out), len(train), len(pages)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
