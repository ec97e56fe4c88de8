#!/usr/bin/python3
"""Independent check of ocr_lm: recounts the corpus, reads the flat file with
struct, and compares stupid-backoff log-probabilities with `ocr_lm query`.

usage: check_lm.py OCR_LM CORPUS ORDER FILE.flatarraytrie FILE.arraytrie
"""
import math
import struct
import subprocess
import sys

ALPHA, BETA = 0.4, 0.9
LOWEST = -31.99


def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


def truncate12(x):
    """The value the 16-bit code keeps: the float with its low 12 mantissa bits cleared."""
    bits = struct.unpack('<I', struct.pack('<f', x))[0] & ~0xFFF
    return struct.unpack('<f', struct.pack('<I', bits))[0]


def decode(code):
    bits = 0xB3803B75 if code == 0 else ((code << 12) - 0x4E000000) % (1 << 32)
    return struct.unpack('<f', struct.pack('<I', bits))[0]


def count(corpus, order):
    counts = {}
    for line in corpus.split('\n'):
        line = line.rstrip('\r')
        if not line:
            continue
        text = ' ' + line + ' '
        for i in range(1, len(text)):
            for k in range(0, min(order, i + 1)):
                ctx = text[i - k:i]
                counts.setdefault(ctx, {}).setdefault(text[i], 0)
                counts[ctx][text[i]] += 1
    return counts


def round8(n):
    return (n + 7) & ~7


def read_flat(data):
    words = struct.unpack_from('<16I', data, 0)
    (magic, version, size_char, size_pair, max_order, vocab, size_desc, num_nodes,
     num_first_child, num_entries, off_desc, off_label, off_fc, off_ci, off_ce, whole) = words
    assert (magic, version, size_char, size_pair) == (0xFF007F13, 1, 2, 4), words[:4]
    assert off_desc == 64
    assert off_label == round8(64 + size_desc)
    assert off_fc == round8(off_label + 2 * num_nodes)
    assert off_ci == round8(off_fc + 4 * num_first_child)
    assert off_ce == round8(off_ci + 4 * (num_nodes + 1))
    assert whole == round8(off_ce + 4 * num_entries) == len(data), (whole, len(data))
    assert data[64 + size_desc - 1] == 0, 'descriptor without its terminating zero'
    regions = [(64, size_desc), (off_label, 2 * num_nodes), (off_fc, 4 * num_first_child),
               (off_ci, 4 * (num_nodes + 1)), (off_ce, 4 * num_entries)]
    for (start, size), nxt in zip(regions, [r[0] for r in regions[1:]] + [whole]):
        assert all(b == 0 for b in data[start + size:nxt]), 'padding not zero at %d' % start
    labels = struct.unpack_from('<%dH' % num_nodes, data, off_label)
    first_child = struct.unpack_from('<%di' % num_first_child, data, off_fc)
    context_index = struct.unpack_from('<%di' % (num_nodes + 1), data, off_ci)
    pairs = struct.unpack_from('<%dH' % (2 * num_entries), data, off_ce)
    return dict(max_order=max_order, vocab=vocab, labels=labels, first_child=first_child,
                context_index=context_index, chars=pairs[0::2], codes=pairs[1::2])


def child_ends(flat):
    """For each node with children, where its children end: the next node's
    first child that is set, or the end of the labels."""
    fc = flat['first_child']
    ends = [0] * len(fc)
    end = len(flat['labels'])
    for node in range(len(fc) - 1, -1, -1):
        ends[node] = end
        if fc[node] != -1:
            end = fc[node]
    return ends


def children(flat, node):
    fc = flat['first_child']
    if node >= len(fc) or fc[node] == -1:
        return range(0)
    return range(fc[node], flat['child_ends'][node])


def flat_node(flat, ctx):
    """The node of a context (oldest first) in the flat file, or None."""
    node = 0
    for ch in reversed(ctx):
        found = [n for n in children(flat, node) if flat['labels'][n] == ord(ch)]
        if not found:
            return None
        node = found[0]
    return node


def factors(order, vocab):
    f = [0.0] * order
    f[0] = f32(-math.log(vocab))
    if order >= 2:
        f[order - 1] = f32(math.log(ALPHA))
        for i in range(order - 2, 0, -1):
            f[i] = f32(math.log(BETA) + f[i + 1])
    else:
        f[0] = f32(math.log(ALPHA))
    return f


def reference(counts, order, fac, ctx, ch):
    m = min(order - 1, len(ctx))
    depth = 0
    while depth < m and ctx[len(ctx) - depth - 1:] in counts:
        depth += 1
    for d in range(depth, -1, -1):
        seen = counts[ctx[len(ctx) - d:] if d else '']
        if ch in seen:
            p = max(LOWEST, math.log(seen[ch] / sum(seen.values())))
            return sum(fac[d + 1:m + 1]) + p, p
    return sum(fac[0:m + 1]), 0.0


def query(tool, path, ctx, chars):
    out = subprocess.run([tool, 'query', path, ctx, chars, str(ALPHA), str(BETA)],
                         check=True, capture_output=True, text=True).stdout
    return [(int(a), float(b)) for a, b in (l.split() for l in out.splitlines())]


def main():
    tool, corpus_path, order, flat_path, message_path = sys.argv[1:6]
    order = int(order)
    with open(corpus_path, encoding='utf-8') as f:
        corpus = f.read()
    counts = count(corpus, order)
    with open(flat_path, 'rb') as f:
        flat = read_flat(f.read())
    flat['child_ends'] = child_ends(flat)
    assert flat['max_order'] == order
    assert flat['vocab'] == len(counts['']), (flat['vocab'], len(counts['']))
    assert len(flat['labels']) == len(counts), 'one node per context seen'

    # Every context's entries, read from the flat arrays, against the counts.
    for ctx, seen in counts.items():
        node = flat_node(flat, ctx)
        assert node is not None, 'no node for %r' % ctx
        lo, hi = flat['context_index'][node], flat['context_index'][node + 1]
        assert [chr(c) for c in flat['chars'][lo:hi]] == sorted(seen), ctx
        total = sum(seen.values())
        for k in range(lo, hi):
            p = f32(max(LOWEST, math.log(seen[chr(flat['chars'][k])] / total)))
            want = decode(0) if p > decode(0) else truncate12(p)
            assert decode(flat['codes'][k]) == want, (ctx, chr(flat['chars'][k]))

    # ocr_lm query against the recomputed backoff values, on both file forms.
    fac = factors(order, len(counts['']))
    chars = ''.join(sorted(counts[''])) + '\u4e00'
    lines = [l for l in corpus.split('\n') if l]
    # Each context starts the tool twice: some twelve lines spread over the
    # corpus, however long it grows.
    checked = 0
    for line in lines[::max(1, len(lines) // 12)]:
        text = ' ' + line
        for end in range(0, len(text) + 1, 5):
            ctx = text[:end]
            got = query(tool, flat_path, ctx, chars)
            assert got == query(tool, message_path, ctx, chars), ctx
            for (code, value), ch in zip(got, chars):
                assert code == ord(ch)
                want, stored = reference(counts, order, fac, ctx, ch)
                tolerance = abs(stored) * 2.0 ** -10 + 1e-4
                assert abs(value - want) <= tolerance, (ctx, ch, value, want)
                checked += 1
    assert checked > 0
    print('checked %d contexts, %d values' % (len(counts), checked))


if __name__ == '__main__':
    main()
