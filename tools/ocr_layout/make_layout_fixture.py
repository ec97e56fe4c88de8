"""Renders a two-column page for the layout tool and writes its lines.

make_layout_fixture.py OUT_PREFIX [--joined] [--paragraphs=N]

Writes OUT_PREFIX.png (the page), OUT_PREFIX.textproto (a TextImage in
protobuf text format: the recognised lines with word and symbol boxes taken
from the font metrics) and OUT_PREFIX.expected (the rows the layout must
print: "block index_in_block text", blocks numbered by their top, then
left, their rows read column by column from the left). Three paragraphs
per column (N with --paragraphs, the page growing to hold them); every
second one opens with an indent.
With --joined every row of the left column and the row of the right column
beside it form one line, as a detector joins them across the gutter.
"""
import sys

from PIL import Image, ImageDraw, ImageFont

FONT = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf'
SIZE = 22
PAGE_W, PAGE_H = 900, 760
MARGIN, GUTTER = 40, 90
COLUMN_W = (PAGE_W - 2 * MARGIN - GUTTER) // 2
PITCH = 30            # line to line
PARAGRAPH_GAP = 30    # extra space between paragraphs
INDENT = 24           # about 1.4 ink heights of a line

WORDS = ('light falls on the harbour walls while quiet boats drift past old stone '
         'houses and narrow lanes wind up towards the market square where people '
         'gather each morning to trade fish bread and news').split()


def paragraphs(column, count):
    """`count` paragraphs of words; different texts per column."""
    out = []
    start = 7 * column
    for p in range(count):
        n = 14 + 3 * p + column
        out.append([WORDS[(start + 5 * p + i) % len(WORDS)] for i in range(n)])
    return out


def box_text(left, top, width, height):
    return ('{ left: %d top: %d width: %d height: %d }' % (left, top, max(width, 1),
                                                         max(height, 1)))


def union(boxes):
    l = min(b[0] for b in boxes)
    t = min(b[1] for b in boxes)
    r = max(b[0] + b[2] for b in boxes)
    bt = max(b[1] + b[3] for b in boxes)
    return (l, t, r - l, bt - t)


def main():
    prefix = sys.argv[1]
    joined = '--joined' in sys.argv[2:]
    count = 3
    for arg in sys.argv[2:]:
        if arg.startswith('--paragraphs='):
            count = int(arg.split('=', 1)[1])
    font = ImageFont.truetype(FONT, SIZE)
    space = font.getlength(' ')
    # At least four words fit a column line.
    page_h = max(PAGE_H, 2 * MARGIN + max(
        sum((len(words) // 4 + 1) * PITCH + PARAGRAPH_GAP for words in paragraphs(c, count))
        for c in range(2)))
    page = Image.new('L', (PAGE_W, page_h), 255)
    draw = ImageDraw.Draw(page)
    rows = {}  # (column, top) -> list of words (text, box, symbols)
    blocks = []  # (top, left, [(top, text)])
    for column in range(2):
        x_col = MARGIN + column * (COLUMN_W + GUTTER)
        y = MARGIN
        for p, words in enumerate(paragraphs(column, count)):
            block_lines = []
            indent = INDENT if p % 2 == 1 else 0
            block_top = y
            i = 0
            first = True
            while i < len(words):
                x = x_col + (indent if first else 0)
                line_words = []
                while i < len(words):
                    w = words[i]
                    width = font.getlength(w)
                    if line_words and x + width > x_col + COLUMN_W:
                        break
                    draw.text((x, y), w, font=font, fill=0)
                    symbols = []
                    for k, ch in enumerate(w):
                        cx = x + font.getlength(w[:k])
                        l, t, r, b = draw.textbbox((cx, y), ch, font=font)
                        symbols.append((ch, (int(l), int(t), int(r - l), int(b - t))))
                    # Ink extents, as a recogniser reports them: lines
                    # without descenders end at the baseline.
                    wbox = union([sym[1] for sym in symbols])
                    line_words.append((w, wbox, symbols))
                    x += width + space
                    i += 1
                rows[(column, y)] = line_words
                block_lines.append((y, ' '.join(w[0] for w in line_words)))
                first = False
                y += PITCH
            blocks.append((block_top, x_col, block_lines))
            y += PARAGRAPH_GAP
    page.save(prefix + '.png')

    lines = []
    if joined:
        for (column, top), words in sorted(rows.items()):
            if column != 0:
                continue
            lines.append(words + rows.get((1, top), []))
        for (column, top), words in sorted(rows.items()):
            if column == 1 and (0, top) not in rows:
                lines.append(words)
    else:
        lines = [rows[k] for k in sorted(rows)]

    out = ['image_data: ""']
    for words in lines:
        lbox = union([w[1] for w in words])
        out.append('lines {')
        for n, (text, wbox, symbols) in enumerate(words):
            out.append('  words {')
            out.append('    box ' + box_text(*wbox))
            out.append('    utf8_string: "%s"' % text)
            out.append('    confidence: 0.9')
            out.append('    space_after: %s' % ('true' if n + 1 < len(words) else 'false'))
            for ch, sbox in symbols:
                out.append('    symbols { code: %d box %s utf8_string: "%s" confidence: 0.9 }'
                           % (ord(ch), box_text(*sbox), ch))
            out.append('  }')
        out.append('  box ' + box_text(*lbox))
        out.append('  utf8_string: "%s"' % ' '.join(w[0] for w in words))
        out.append('  confidence: 0.9')
        out.append('}')
    with open(prefix + '.textproto', 'w') as f:
        f.write('\n'.join(out) + '\n')

    # Blocks are numbered by top, then left, and read column by column.
    numbered = list(enumerate(sorted(blocks, key=lambda k: (k[0], k[1]))))
    with open(prefix + '.expected', 'w') as f:
        for b, (_, _, block_lines) in sorted(numbered, key=lambda e: (e[1][1], e[1][0])):
            for k, (_, text) in enumerate(block_lines):
                f.write('%d %d %s\n' % (b, k, text))


if __name__ == '__main__':
    main()
