#!/usr/bin/python3
"""The order in which two builds read the pages when their times are
compared: short parts, each read by both builds back to back, the build that
reads first changing from part to part, and every page read once by each.

  timing_test.py
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import ocr_eval  # noqa: E402


def check(pages, part_pages):
    stems = ["p%03d" % i for i in range(pages)]
    runs = ocr_eval.timed_runs(stems, ("new", "old"), part_pages)
    where = "%d pages, parts of %d" % (pages, part_pages)
    assert len(runs) % 2 == 0, where
    pairs = [runs[i:i + 2] for i in range(0, len(runs), 2)]
    firsts = []
    for (a, part_a), (b, part_b) in pairs:
        # Both builds read the same part one after the other.
        assert {a, b} == {"new", "old"} and part_a == part_b, where
        assert 0 < len(part_a) <= part_pages, where
        firsts.append(a)
    # Each page once by each build, in page order.
    for name in ("new", "old"):
        assert [s for n, part in runs if n == name for s in part] == stems, where
    # The first reader turns every part.
    assert all(x != y for x, y in zip(firsts, firsts[1:])), where


def main():
    # A page alone, fewer pages than a part, a part and one over, a suite.
    for pages, part_pages in ((1, 16), (5, 16), (16, 16), (17, 16), (698, 16), (40, 1)):
        check(pages, part_pages)
    # The default parts stay short on a whole suite: the load drifts in minutes.
    runs = ocr_eval.timed_runs(["p%03d" % i for i in range(698)], ("new", "old"))
    assert max(len(part) for _, part in runs) <= 16
    assert ocr_eval.TIMED_READS >= 2
    print("timed runs: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
