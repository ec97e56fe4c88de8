#!/usr/bin/python3
"""Lists the back-references of the source tree and fails on the ones not allowed.

A unit is a pair x.cc/x.h (or a lone header, or a generated x.pb.h named by its
x.proto). Unit x refers to unit y when x.cc or x.h includes y.h. A back-reference
is a circle of such references: x.cc includes y.h while y.cc includes x.h,
directly or through a chain of other units. Folders refer to folders the same
way, through the units they hold.

The check fails on
  - any circle between folders, anywhere in the product, and
  - any circle of units inside compiler/ or host_sw/api/,
unless the circle is one of ALLOWED below, each with the reason it stays.
A folder circle may also be allowed edge by edge: ALLOWED_BACK_REFERENCES
names single includes that reach up a layer, and the folders must have no
circle once those are left out, so that a new include back up fails.
Tests, test helpers and fuzz targets are left out: they may use whatever they
test.

Usage: include_cycles.py [--root DIR] [--list] [--self-test]
  --list       also prints every circle of units elsewhere in the tree (these
               do not fail the check).
  --self-test  runs the check over small made-up trees, one per kind of circle,
               and fails unless each is found (and a tree without one passes).
Exit status: 0 when nothing unexpected is found, 1 otherwise.
"""

import argparse
import collections
import os
import re
import sys

SOURCE_SUFFIXES = ('.cc', '.cpp', '.c', '.h')
SKIPPED_DIRS = {'.git', '.ci', 'testdata', 'testing', 'fuzz', 'fuzz_regressions', 'bench'}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')

# Circles that stay, each with the reason. A circle is allowed when all its
# members fall under one entry: units by name, folders by prefix.
ALLOWED_UNIT_CIRCLES = [
    ({'host_sw/api/device', 'host_sw/api/device_buffer', 'host_sw/api/ram_image_buffer'},
     'the device owns its pool of VRAM images, each image shares the device buffer that '
     'holds its words, and a buffer\'s copies run on the device\'s job queue '
     '(host_sw/api/device.h says why the three own each other); what else drives the IPU '
     'for the device sees it through host_sw/api/device_access.h'),
]
ALLOWED_FOLDER_CIRCLES = [
    (('barcode',),
     'the barcode readers of the subfolders return the shared result types of barcode/, '
     'whose recognizer dispatches to them'),
    (('finish_raw/finish_raw', 'pipelines/finish_raw'),
     'the finish pipeline calls the raw HDR stage of the extern stages, which tone-maps a '
     'small copy of the image with the pipeline folder\'s box downsampling and guided '
     'upsampling'),
    (('util/ion',), 'the ION support library\'s logging and static deleter use each other'),
]

# Includes that reach up a layer of the OCR engine's folders. The folders
# hold the engine's stages (README.md, "Where things live"), from the bottom:
# utils/, internal/, features/, segmentation/internal/, segmentation/,
# classifiers/, recognition/, detection/tensorflow/, detection/, engine/. Each
# entry names the includes, both of whose files sit in their own stage's
# folder unless the reason says otherwise.
OCR = 'ocr/scene/'
ALLOWED_BACK_REFERENCES = [
    ({(OCR + 'utils/apply_corrections', OCR + 'internal/image_util_common')},
     'the corrections against known text (utils/) rebuild a line from its words with '
     'ImageUtil::RebuildLineFromWords, which internal/ holds with the other result editing'),
    ({(OCR + 'utils/image_scale_pix', OCR + 'internal/leptonica_util'),
      (OCR + 'utils/box_overlap', OCR + 'internal/leptonica_util')},
     'the leptonica owning pointers of internal/leptonica_util.h serve every OCR folder and '
     'belong at the bottom, in utils/; the header moves there when internal/ is not being '
     'changed by other work'),
    ({(OCR + 'internal/line_box_fit', OCR + 'detection/detector_line_fitting_util')},
     'LayoutUtil fits the boxes of a line and its words with the robust line fits that the '
     'detector\'s box merging owns (detection/detector_line_fitting_util)'),
    ({(OCR + 'internal/line_metrics_util', OCR + 'recognition/character_sets')},
     'the line metrics mark lines without descenders by the "udescender" set of the '
     'recognizers\' character sets (recognition/character_sets)'),
    ({(OCR + 'segmentation/internal/compax_model_base',
       OCR + 'segmentation/compax_model_interface')},
     'segmentation/internal/ is the private part of segmentation/: the compiled models\' '
     'shared base implements the interface that segmentation/compax_model_interface declares '
     'and creates the models through'),
    ({(OCR + 'classifiers/tessel_char_classifier', OCR + 'recognition/beam_search_context'),
      (OCR + 'classifiers/tessel_lstm_char_classifier', OCR + 'recognition/beam_search_context')},
     'the batch classifiers write the scores of every segment of a line into its beam search '
     'context (recognition/beam_search_context), the record beam search then reads'),
    ({(OCR + 'classifiers/text_classifier', OCR + 'detection/text_detector'),
      (OCR + 'classifiers/tessel_text_classifier', OCR + 'detection/text_detector')},
     'the text classifiers cut the lines they score with TextDetector::CropDetection '
     '(detection/text_detector), the cut the engine reads its lines from'),
    ({(OCR + 'recognition/word_recognizer', OCR + 'engine/compute_resource_manager'),
      (OCR + 'detection/tensorflow/mosaro_detector_client',
       OCR + 'engine/compute_resource_manager')},
     'the compute-resource manager is part of the OCR data model, which engine/ holds beside '
     'the engine that owns it; every recognizer and detector is handed it when created'),
]


def allowed_back_references():
    out = {}
    for pairs, reason in ALLOWED_BACK_REFERENCES:
        for pair in pairs:
            out[pair] = reason
    return out


def allowed_units(comp):
    for members, reason in ALLOWED_UNIT_CIRCLES:
        if set(comp) <= members:
            return reason
    return None


def allowed_folders(comp):
    for prefixes, reason in ALLOWED_FOLDER_CIRCLES:
        if all(any(f == p or f.startswith(p + '/') for p in prefixes) for f in comp):
            return reason
    return None


CHECKED_UNIT_PREFIXES = ('compiler/', 'host_sw/api/')


def is_product(rel):
    parts = rel.split('/')
    if any(p in SKIPPED_DIRS or p.startswith('build') for p in parts[:-1]):
        return False
    stem = os.path.splitext(parts[-1])[0]
    return not (stem.endswith('_test') or stem.endswith('_fuzzer') or stem.endswith('_bench') or
                stem.endswith('_test_util') or stem.startswith('test_') or
                stem.endswith('_test_pipelines') or stem.endswith('_test_pipeline'))


def source_files(root):
    for d, dirs, files in os.walk(root):
        rel_dir = os.path.relpath(d, root)
        dirs[:] = sorted(x for x in dirs if not x.startswith('.') and not
                         (rel_dir == '.' and x.startswith('build')))
        for f in sorted(files):
            if f.endswith(SOURCE_SUFFIXES):
                rel = os.path.normpath(os.path.join(rel_dir, f))
                yield rel


def unit_of(rel):
    if rel.endswith('.pb.h'):
        return rel[:-len('.pb.h')]
    return os.path.splitext(rel)[0]


def resolve(root, including, name):
    """The repository path of an include, or None when it is outside the tree."""
    for base in ('', os.path.dirname(including)):
        cand = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(os.path.join(root, cand)):
            return cand
        if cand.endswith('.pb.h') and os.path.isfile(os.path.join(root, cand[:-5] + '.proto')):
            return cand
    return None


def build_graph(root):
    """unit -> {unit: (file, line, included)} for the product's files."""
    edges = collections.defaultdict(dict)
    for rel in source_files(root):
        if not is_product(rel):
            continue
        src = unit_of(rel)
        edges.setdefault(src, {})
        with open(os.path.join(root, rel), encoding='utf-8', errors='replace') as f:
            for n, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = resolve(root, rel, m.group(1))
                if target is None or not is_product(target):
                    continue
                dst = unit_of(target)
                if dst != src and dst not in edges[src]:
                    edges[src][dst] = (rel, n, target)
    return edges


def strongly_connected(nodes, succ):
    """Tarjan's components of more than one node, each sorted."""
    index, low, on_stack, stack, out = {}, {}, set(), [], []
    counter = [0]

    def visit(root_node):
        work = [(root_node, iter(sorted(succ.get(root_node, ()))))]
        index[root_node] = low[root_node] = counter[0]
        counter[0] += 1
        stack.append(root_node)
        on_stack.add(root_node)
        while work:
            v, it = work[-1]
            advanced = False
            for w in it:
                if w not in index:
                    index[w] = low[w] = counter[0]
                    counter[0] += 1
                    stack.append(w)
                    on_stack.add(w)
                    work.append((w, iter(sorted(succ.get(w, ())))))
                    advanced = True
                    break
                if w in on_stack:
                    low[v] = min(low[v], index[w])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[v])
            if low[v] == index[v]:
                comp = []
                while True:
                    w = stack.pop()
                    on_stack.discard(w)
                    comp.append(w)
                    if w == v:
                        break
                if len(comp) > 1:
                    out.append(sorted(comp))

    for v in sorted(nodes):
        if v not in index:
            visit(v)
    return sorted(out)


def shortest_circle(comp, succ):
    """One shortest circle through the component's first node, as a node list."""
    members = set(comp)
    start = comp[0]
    prev = {start: None}
    queue = collections.deque([start])
    while queue:
        v = queue.popleft()
        for w in sorted(succ.get(v, ())):
            if w not in members:
                continue
            if w == start:
                path = [v]
                while prev[path[-1]] is not None:
                    path.append(prev[path[-1]])
                return list(reversed(path))
            if w not in prev:
                prev[w] = v
                queue.append(w)
    return comp


def describe_units(comp, edges):
    lines = []
    circle = shortest_circle(comp, edges)
    for a, b in zip(circle, circle[1:] + circle[:1]):
        rel, n, target = edges[a][b]
        lines.append('    %s:%d includes %s' % (rel, n, target))
    if len(comp) > len(circle):
        lines.append('    (and %d more units: %s)' %
                     (len(comp) - len(circle), ', '.join(c for c in comp if c not in circle)))
    return lines


def self_test():
    import contextlib
    import io
    import tempfile
    trees = [
        ('no circle', 0, {'a/x.h': '', 'a/x.cc': '#include "a/x.h"\n#include "b/y.h"\n',
                          'b/y.h': '', 'b/y.cc': '#include "b/y.h"\n'}),
        ('two folders', 1, {'a/x.h': '', 'a/x.cc': '#include "b/y.h"\n',
                            'b/z.h': '', 'b/z.cc': '#include "a/x.h"\n', 'b/y.h': ''}),
        ('units through a chain in compiler/', 1,
         {'compiler/m/x.h': '', 'compiler/m/x.cc': '#include "compiler/m/y.h"\n',
          'compiler/m/y.h': '#include "compiler/m/z.h"\n', 'compiler/m/z.h': '',
          'compiler/m/z.cc': '#include "compiler/m/x.h"\n'}),
        ('folders whose one back-reference is allowed', 0,
         {'a/x.h': '', 'a/x.cc': '#include "b/y.h"\n', 'b/y.h': '', 'b/z.h': '',
          'b/z.cc': '#include "a/x.h"\n'}, {('b/z', 'a/x'): 'made up'}),
        ('a second back-reference beside the allowed one', 1,
         {'a/x.h': '', 'a/x.cc': '#include "b/y.h"\n', 'b/y.h': '', 'b/z.h': '',
          'b/z.cc': '#include "a/x.h"\n', 'b/w.h': '', 'b/w.cc': '#include "a/x.h"\n'},
         {('b/z', 'a/x'): 'made up'}),
        ('units elsewhere, tests ignored', 0,
         {'u/x.h': '', 'u/x.cc': '#include "u/y.h"\n', 'u/y.h': '', 'u/y.cc': '#include "u/x.h"\n',
          'a/x_test.cc': '#include "b/y.h"\n', 'b/y.h': '', 'b/y.cc': '#include "a/x.h"\n',
          'a/x.h': ''}),
    ]
    bad = 0
    for name, expected, files, *rest in trees:
        allowed = rest[0] if rest else {}
        with tempfile.TemporaryDirectory() as d:
            for rel, text in files.items():
                os.makedirs(os.path.join(d, os.path.dirname(rel)), exist_ok=True)
                with open(os.path.join(d, rel), 'w') as f:
                    f.write(text)
            with contextlib.redirect_stdout(io.StringIO()):
                got = check(d, False, allowed)
        print('%s: %s' % ('ok' if got == expected else 'WRONG', name))
        bad += got != expected
    return 1 if bad else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--root', default=os.path.join(os.path.dirname(__file__), '..'))
    parser.add_argument('--list', action='store_true')
    parser.add_argument('--self-test', action='store_true')
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    return check(os.path.abspath(args.root), args.list)


def check(root, list_all, back_references=None):
    edges = build_graph(root)
    failures = 0
    if back_references is None:
        back_references = allowed_back_references()

    # The allowed back-references are listed, and left out of the folder graph.
    for (a, b), reason in sorted(back_references.items()):
        where = edges.get(a, {}).get(b)
        if where is None:
            print('allowed back-reference %s -> %s no longer found: take it off the list' % (a, b))
            continue
        print('kept back-reference %s:%d includes %s' % where)
        print('    stays: ' + reason)

    folder_of = lambda u: os.path.dirname(u)
    folder_edges = collections.defaultdict(dict)
    for a, outs in edges.items():
        for b, where in outs.items():
            fa, fb = folder_of(a), folder_of(b)
            if fa != fb and fb not in folder_edges[fa] and (a, b) not in back_references:
                folder_edges[fa][fb] = where
    for comp in strongly_connected(set(folder_edges), folder_edges):
        reason = allowed_folders(comp)
        print('%s folders %s' % ('kept' if reason else 'CIRCLE', ' <-> '.join(comp)))
        if reason:
            print('    stays: ' + reason)
        else:
            failures += 1
        circle = shortest_circle(comp, folder_edges)
        for a, b in zip(circle, circle[1:] + circle[:1]):
            rel, n, target = folder_edges[a][b]
            print('    %s -> %s: %s:%d includes %s' % (a, b, rel, n, target))

    for comp in strongly_connected(set(edges), edges):
        checked = any(all(u.startswith(p) for u in comp) for p in CHECKED_UNIT_PREFIXES)
        reason = allowed_units(comp)
        if not checked and not list_all:
            continue
        if reason:
            label = 'kept'
        elif checked:
            label = 'CIRCLE'
            failures += 1
        else:
            label = 'circle'
        print('%s units %s' % (label, ', '.join(comp)))
        if reason:
            print('    stays: ' + reason)
        print('\n'.join(describe_units(comp, edges)))

    if failures:
        print('%d circle(s) not allowed' % failures)
        return 1
    print('no back-references beyond the allowed ones')
    return 0


if __name__ == '__main__':
    sys.exit(main())
