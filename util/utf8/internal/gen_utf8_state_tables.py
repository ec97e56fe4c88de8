#!/usr/bin/python3
"""Writes the byte-driven UTF-8 state tables of the Unicode properties, the
structural validity scan and the lower-casing replacement as C++.

Each table walks UTF-8 bytes without decoding: rows of 256 entries, one per
byte value; an entry below 240 names the row for the next byte, 240 and above
are exit codes (see utf8statetable.h). Rows are shared wherever they are
equal, so each table is the smallest of its kind.

The memberships and the mapping are fixed by Unicode 11.0 (characters of a
later database are left out by their age); the generator fails when a set's
size differs from the expected one, so a changed database cannot silently
change the tables.

usage: gen_utf8_state_tables.py UCD_DIR OUTPUT.cc
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from gen_unicode_tables import read_ages, read_data  # noqa: E402

AGE = (11, 0)

ILLEGAL, DONE, STOP, DO_AGAIN = 240, 241, 242, 253
REPLACE_ONE_BYTE_INDEX, REPLACE_TWO_BYTE_INDEX, REPLACE_AND_COMPOSE = 249, 250, 252
MAX_STATE = 239

CHINESE = [(0x3005, 0x3005), (0x3007, 0x3007), (0x3021, 0x302D), (0x3038, 0x303B),
           (0x3105, 0x312F), (0x31A0, 0x31BA), (0x3400, 0x4DB5), (0x4E00, 0x9FEF),
           (0xF900, 0xFA6D), (0xFA70, 0xFAD9), (0x20000, 0x2A6D6), (0x2A700, 0x2B734),
           (0x2B740, 0x2B81D), (0x2B820, 0x2CEA1), (0x2CEB0, 0x2EBE0), (0x2F800, 0x2FA1D)]
JAPANESE = [(0x3005, 0x3006), (0x3031, 0x3035), (0x303C, 0x303C), (0x3041, 0x3096),
            (0x3099, 0x30FA), (0x30FC, 0x30FF), (0x31F0, 0x31FF), (0xFF66, 0xFF9F),
            (0x1B000, 0x1B11E)]
KOREAN = [(0x1100, 0x11FF), (0x302E, 0x302F), (0x3131, 0x318E), (0xA960, 0xA97C),
          (0xAC00, 0xD7A3), (0xD7B0, 0xD7C6), (0xD7CB, 0xD7FB), (0xFFA0, 0xFFBE),
          (0xFFC2, 0xFFC7), (0xFFCA, 0xFFCF), (0xFFD2, 0xFFD7), (0xFFDA, 0xFFDC)]
WHITESPACE = [(0x09, 0x0D), (0x20, 0x20), (0x85, 0x85), (0xA0, 0xA0), (0x1680, 0x1680),
              (0x2000, 0x200A), (0x2028, 0x2029), (0x202F, 0x202F), (0x205F, 0x205F),
              (0x3000, 0x3000)]
EXPECTED = {"chinese": 88978, "japanese": 557, "korean": 11677, "upper": 1781, "lower": 2145,
            "whitespace": 25}

# Fast-path masks of the scanning tables (subtract, add).
MASKS = {
    "letter_span": (0x80808080, 0), "membership": (0x80808080, 0),
    "upper_span": (0x41414141, 0x25252525), "lower_span": (0x61616161, 0x05050505),
    "whitespace_span": (0x20202020, 0x5F5F5F5F), "whitespace_span_not": (0x21212121, 0),
    "span_not": (0x20202020, 0), "validity": (0x20202020, 0), "replace": (0x5B5B5B5B, 0),
}


def expand(ranges):
    out = set()
    for lo, hi in ranges:
        out.update(range(lo, hi + 1))
    return out


def utf8_ranges():
    """The well-formed sequences as (lead, [continuation byte ranges])."""
    out = []
    for lead in range(0xC2, 0xE0):
        out.append((lead, [(0x80, 0xBF)]))
    for lead in range(0xE0, 0xF0):
        second = (0xA0, 0xBF) if lead == 0xE0 else (0x80, 0x9F) if lead == 0xED else (0x80, 0xBF)
        out.append((lead, [second, (0x80, 0xBF)]))
    for lead in range(0xF0, 0xF5):
        second = (0x90, 0xBF) if lead == 0xF0 else (0x80, 0x8F) if lead == 0xF4 else (0x80, 0xBF)
        out.append((lead, [second, (0x80, 0xBF), (0x80, 0xBF)]))
    return out


def decode(seq):
    if len(seq) == 1:
        return seq[0]
    n = len(seq)
    value = seq[0] & (0x7F >> n)
    for b in seq[1:]:
        value = (value << 6) | (b & 0x3F)
    return value


class Builder:
    """Builds a table of shared 256-entry rows. Row 0 is the start row."""

    def __init__(self):
        self.rows = [None]  # the start row is filled last
        self.index = {}

    def row(self, entries):
        key = tuple(entries)
        if key not in self.index:
            if len(self.rows) > MAX_STATE:
                sys.exit("state table needs more than %d rows" % MAX_STATE)
            self.index[key] = len(self.rows)
            self.rows.append(key)
        return self.index[key]

    def extra_rows(self, rows):
        """Rows that are read relative to the row before them, never shared."""
        first = len(self.rows)
        if first + len(rows) > MAX_STATE + 1:
            sys.exit("state table needs more than %d rows" % MAX_STATE)
        self.rows.extend(tuple(r) for r in rows)
        return first


def walk_table(final_entry, ascii_entry):
    """Rows for a walk over every well-formed character. final_entry(cp,
    seq) gives the entry at a character's last byte, ascii_entry(b) the
    start-row entry of an ASCII byte."""
    b = Builder()

    def build(prefix, conts):
        lo, hi = conts[0]
        entries = [ILLEGAL] * 256
        for x in range(lo, hi + 1):
            seq = prefix + [x]
            entries[x] = final_entry(decode(seq), seq) if len(conts) == 1 else build(seq, conts[1:])
        return b.row(entries)

    start = [ILLEGAL] * 256
    for x in range(0x80):
        start[x] = ascii_entry(x)
    for lead, conts in utf8_ranges():
        start[lead] = build([lead], conts)
    b.rows[0] = tuple(start)
    return b.rows


def membership_table(members):
    yes = lambda cp, seq=None: 1 if cp in members else 0
    return walk_table(yes, yes)


def span_table(members, inside):
    # 0 continues in the start row; STOP ends the span at this character.
    entry = lambda cp, seq=None: 0 if (cp in members) == inside else STOP
    return walk_table(entry, entry)


def fast_stop(rows):
    # A byte that can never stop a scan: an ASCII byte whose start-row entry
    # continues. Everything else sends the scan to the slow path.
    start = rows[0]
    return [0 if x < 0x80 and start[x] == 0 else 1 for x in range(256)]


def replacement_table(mapping, composing):
    """mapping: code point -> replacement code points. composing: the code
    points after which a halfwidth (semi-)voiced mark is composed."""
    records = []        # (remove, replacement bytes)
    record_index = {}
    replacement_bytes = bytearray()
    offsets = {}

    def record(remove, text):
        key = (remove, text)
        if key not in record_index:
            if text not in offsets:
                offsets[text] = len(replacement_bytes)
                replacement_bytes.extend(text)
            record_index[key] = len(records)
            records.append((remove, len(text), offsets[text]))
        return record_index[key]

    # Records that the one-byte-index codes reach come first.
    for cp in sorted(composing) + sorted(c for c in mapping if c not in composing):
        seq = chr(cp).encode("utf-8")
        record(len(seq), "".join(chr(m) for m in mapping[cp]).encode("utf-8"))

    b = Builder()
    max_growth = 0

    def build(prefix, conts):
        lo, hi = conts[0]
        entries = [ILLEGAL] * 256
        if len(conts) > 1:
            for x in range(lo, hi + 1):
                entries[x] = build(prefix + [x], conts[1:])
            return b.row(entries)
        low, high = [0] * 256, [0] * 256
        wide = False
        for x in range(lo, hi + 1):
            seq = prefix + [x]
            cp = decode(seq)
            if cp not in mapping:
                entries[x] = 0
                continue
            text = "".join(chr(m) for m in mapping[cp]).encode("utf-8")
            nonlocal max_growth
            max_growth = max(max_growth, len(text) - len(seq))
            i = record_index[(len(seq), text)]
            if cp in composing:
                assert i < 256
                entries[x] = REPLACE_AND_COMPOSE
            else:
                entries[x] = REPLACE_ONE_BYTE_INDEX if i < 256 else REPLACE_TWO_BYTE_INDEX
                wide = wide or i >= 256
            low[x], high[x] = i & 0xFF, i >> 8
        if all(e in (0, ILLEGAL) for e in entries):
            return b.row(entries)
        # A row with replacements is followed by its index rows.
        first = b.extra_rows([entries, low] + ([high] if wide else []))
        return first

    start = [DO_AGAIN] * 0x80 + [ILLEGAL] * 0x80
    for lead, conts in utf8_ranges():
        start[lead] = build([lead], conts)
    b.rows[0] = tuple(start)
    return b.rows, records, bytes(replacement_bytes), max_growth


def lower_mapping(rows, ages):
    def assigned(c):
        return c in ages and ages[c] <= AGE
    mapping = {}
    for c, _, m in rows:
        if m and assigned(c) and assigned(int(m, 16)):
            mapping[c] = [int(m, 16)]
    for c in range(0xFF10, 0xFF1A):
        mapping[c] = [ord("0") + c - 0xFF10]
    for c in range(0xFF21, 0xFF3B):
        mapping[c] = [ord("a") + c - 0xFF21]
    for c in range(0xFF41, 0xFF5B):
        mapping[c] = [ord("a") + c - 0xFF41]
    return mapping


def halfwidth_katakana(ucd):
    out = {}
    for line in open(ucd + "/UnicodeData.txt", encoding="utf-8"):
        f = line.split(";")
        c = int(f[0], 16)
        if 0xFF65 <= c <= 0xFF9F:
            tag, _, target = f[5].partition(" ")
            if tag != "<narrow>":
                sys.exit("U+%04X has no narrow decomposition" % c)
            out[c] = [int(t, 16) for t in target.split()]
    if len(out) != 0xFF9F - 0xFF65 + 1:
        sys.exit("halfwidth katakana incomplete")
    return out


def voiced_katakana():
    """Voiced (and semi-voiced) katakana to the plain letter: U+30F4 to
    U+30A6, ga..do to ka..to, ba/pa..bo/po to ha..ho."""
    out = {0x30F4: [0x30A6]}
    # ka..chi step 2 (voiced form at +1); tsu, te, to after the small tsu.
    for plain in list(range(0x30AB, 0x30C2, 2)) + [0x30C4, 0x30C6, 0x30C8]:
        out[plain + 1] = [plain]
    for plain in range(0x30CF, 0x30DC, 3):  # ha, hi, fu, he, ho
        out[plain + 1] = [plain]
        out[plain + 2] = [plain]
    return out


def emit_table(out, name, rows, masks, entry_type="uint8_t", stop=None, replace=None,
               start_block=256, max_growth=0):
    entries = [e for r in rows for e in r]
    out.write("const %s %s_entries[] = {\n" % (entry_type, name))
    for i in range(0, len(entries), 16):
        out.write("    " + ", ".join(str(e) for e in entries[i:i + 16]) + ",\n")
    out.write("};\n")
    if stop is not None:
        out.write("const uint8_t %s_fast_stop[256] = {\n" % name)
        for i in range(0, 256, 32):
            out.write("    " + ", ".join(str(e) for e in stop[i:i + 32]) + ",\n")
        out.write("};\n")
    if replace is not None:
        records, text = replace
        out.write("const uint8_t %s_records[] = {\n" % name)
        for remove, length, offset in records:
            out.write("    %d, %d, %d, %d,\n" % (remove, length, offset & 0xFF, offset >> 8))
        out.write("};\n")
        out.write("const uint8_t %s_bytes[] = {\n" % name)
        for i in range(0, len(text), 16):
            out.write("    " + ", ".join("0x%02X" % c for c in text[i:i + 16]) + ",\n")
        out.write("};\n")
    sub, add = masks
    out.write("const UTF8StateTable %s = {\n" % name)
    out.write("    0, %d, %d, %d, 8, 1, 0x%08X, 0x%08X,\n" %
              (start_block, len(entries), max_growth, sub, add))
    out.write("    %s_entries, %s, %s, %s};\n\n" % (
        name,
        name + "_records" if replace else "nullptr",
        name + "_bytes" if replace else "nullptr",
        name + "_fast_stop" if stop is not None else "nullptr"))
    return len(rows)


def main():
    ucd, output = sys.argv[1], sys.argv[2]
    ages = read_ages(ucd + "/DerivedAge.txt")
    data = read_data(ucd + "/UnicodeData.txt")

    def assigned(c):
        return c in ages and ages[c] <= AGE
    sets = {
        "chinese": expand(CHINESE), "japanese": expand(JAPANESE), "korean": expand(KOREAN),
        "upper": {c for c, gc, _ in data if gc == "Lu" and assigned(c)},
        "lower": {c for c, gc, _ in data if gc == "Ll" and assigned(c)},
        "whitespace": expand(WHITESPACE),
    }
    counts = {k: len(v) for k, v in sets.items()}
    if counts != EXPECTED:
        sys.exit("unexpected set sizes %s, want %s" % (counts, EXPECTED))

    mapping = lower_mapping(data, ages)
    katakana = halfwidth_katakana(ucd)
    mapping.update(katakana)
    composing = set([0xFF73] + list(range(0xFF76, 0xFF85)) + list(range(0xFF8A, 0xFF8F)))

    report = []
    with open(output, "w", encoding="utf-8") as out:
        out.write("// Generated by util/utf8/internal/gen_utf8_state_tables.py from the Unicode\n"
                  "// character database. Do not edit.\n")
        out.write('#include "util/utf8/internal/utf8statetable_data.h"\n\n'
                  "namespace utf8_state_tables {\n\n")
        for name, members in sets.items():
            rows = membership_table(members)
            report.append((name, emit_table(out, "k%sMembership" % name.capitalize(), rows,
                                             MASKS["membership"])))
            span_masks = {"upper": "upper_span", "lower": "lower_span",
                          "whitespace": "whitespace_span"}.get(name, "letter_span")
            rows = span_table(members, True)
            emit_table(out, "k%sSpan" % name.capitalize(), rows, MASKS[span_masks],
                       stop=fast_stop(rows))
            if name not in ("upper", "lower"):
                rows = span_table(members, False)
                not_masks = "whitespace_span_not" if name == "whitespace" else "span_not"
                emit_table(out, "k%sSpanNot" % name.capitalize(), rows, MASKS[not_masks],
                           stop=fast_stop(rows))
        rows = walk_table(lambda cp, seq: 0, lambda x: 0)
        report.append(("validity", emit_table(out, "kStructurallyValid", rows, MASKS["validity"],
                                              stop=fast_stop(rows))))
        rows, records, text, growth = replacement_table(mapping, composing)
        report.append(("lower-case replacement",
                       emit_table(out, "kToLower", rows, MASKS["replace"],
                                  replace=(records, text), max_growth=growth)))
        # The same with voiced and semi-voiced katakana folded to their plain
        # forms; halfwidth marks then stay marks instead of composing.
        unvoiced = dict(mapping)
        unvoiced.update(voiced_katakana())
        rows, records, text, growth = replacement_table(unvoiced, set())
        report.append(("unvoicing replacement",
                       emit_table(out, "kToLowerUnvoiced", rows, MASKS["replace"],
                                  replace=(records, text), max_growth=growth)))
        out.write("}  // namespace utf8_state_tables\n")
    print("state tables: " + ", ".join("%s %d rows" % r for r in report))


if __name__ == "__main__":
    main()
