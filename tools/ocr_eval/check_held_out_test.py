#!/usr/bin/python3
"""check_held_out.py finds held-out text in a training file, short held-out
lines (a label of a few words) inside longer training lines too, and passes
training text that only shares words here and there.

  check_held_out_test.py
"""

import contextlib
import io
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import check_held_out  # noqa: E402

HELD_OUT = """# held out
The ferry to Kirkwall sails at 07:40 and 16:15 each day.

Gate closes at 6:15 pm

Wet paint! Keep off.
"""

# (training line, whether the check must fail)
CASES = (
    ("Boats: the ferry to Kirkwall sails twice daily.", True),  # a run of five words
    ("The Ferry to KIRKWALL, sails at noon.", True),  # case and punctuation differ
    ("Please note: wet paint, keep off the bench.", True),  # a short line inside a longer one
    ("The north gate closes at 6:15 pm on Sundays.", True),
    ("Wet paint", False),  # part of a short line only
    ("Keep off the grass; the paint is wet.", False),  # the words, not in a row
    ("The ferry sails to Orkney each day at 07:40.", False),
)


def run(held_out, training):
    with tempfile.TemporaryDirectory() as d:
        held, train = os.path.join(d, "held.txt"), os.path.join(d, "train.txt")
        with open(held, "w") as f:
            f.write(held_out)
        with open(train, "w") as f:
            f.write(training + "\n")
        with contextlib.redirect_stdout(io.StringIO()):
            return check_held_out.main(["check_held_out.py", held, "--train", train])


def main():
    bad = 0
    for line, fails in CASES:
        status = run(HELD_OUT, line)
        if (status == 1) != fails:
            print("%r: exit status %d, wanted %s" % (line, status, "1" if fails else "0"))
            bad += 1
    # The evaluation's own short texts are held out beside the named file.
    short = check_held_out.lines_of(os.path.join(HERE, "data/held_out_short.txt"))[0]
    if run(HELD_OUT, "Note: %s, as posted." % short) != 1:
        print("%r of data/held_out_short.txt is not held out" % short)
        bad += 1
    if bad:
        return 1
    print("held-out text is found where it is, and only there")
    return 0


if __name__ == "__main__":
    sys.exit(main())
