#!/usr/bin/env python3
"""Lists the test files of each grouped test executable (from a configured tree's unity
files) that define a name another file of the group defines at namespace scope; prints the
later file of each pair. Usage: unity_clashes.py BUILD_DIR SOURCE_DIR"""
import re, sys, glob, os, collections
build = sys.argv[1]
src_root = sys.argv[2]

def strip(t):
    t = re.sub(r'//[^\n]*', '', t)
    t = re.sub(r'/\*.*?\*/', '', t, flags=re.S)
    t = re.sub(r'R"(\w*)\((.*?)\)\1"', '""', t, flags=re.S)
    t = re.sub(r'"(?:[^"\\\n]|\\.)*"', '""', t)
    t = re.sub(r"'(?:[^'\\\n]|\\.)*'", "''", t)
    t = re.sub(r'^\s*#[^\n]*(\\\n[^\n]*)*', '', t, flags=re.M)
    return t

def names(path):
    t = strip(open(path, errors='replace').read())
    out = set()
    # namespace-scope text: drop everything inside non-namespace braces
    depth_stack = []
    buf = []
    i = 0
    ns_re = re.compile(r'namespace\s*[\w:]*\s*$')
    cur = []
    for ch in t:
        if ch == '{':
            before = ''.join(cur[-80:])
            is_ns = bool(ns_re.search(before.rstrip()))
            depth_stack.append(is_ns)
            if all(depth_stack[:-1]):
                buf.append(''.join(cur) + '{'); cur = []
        elif ch == '}':
            if depth_stack:
                depth_stack.pop()
            cur.append(ch)
            if all(depth_stack):
                cur = [';'] if not (depth_stack == [] ) else [';']
        else:
            if all(depth_stack):
                cur.append(ch)
    buf.append(''.join(cur))
    top = '\n'.join(buf)
    for m in re.finditer(r'\b(?:class|struct|enum(?:\s+class)?|union)\s+(\w+)', top):
        out.add(m.group(1))
    for m in re.finditer(r'\busing\s+(\w+)\s*=', top):
        out.add(m.group(1))
    for m in re.finditer(r'\b(\w+)\s*\([^;{}]*\)\s*(?:const\s*)?(?:->\s*[\w:<>]+\s*)?\{', top):
        n = m.group(1)
        if n not in ('if', 'for', 'while', 'switch', 'TEST', 'TEST_F', 'TEST_P', 'TYPED_TEST', 'return', 'main'):
            out.add(n)
    for m in re.finditer(r'\b(?:constexpr|const)\b[^;(){}=]*?\b(\w+)\s*(?:\[[^\]]*\])*\s*(?:=|\{)', top):
        out.add(m.group(1))
    for m in re.finditer(r'^\s*(?:static\s+)?[\w:<>]+\s+(\w+)\s*(?:=|;)', top, flags=re.M):
        if m.group(1) not in ('return',):
            out.add(m.group(1))
    for m in re.finditer(r'\b(?:TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_SUITE)\s*\(\s*(\w+)\s*,\s*(\w+)', t):
        out.add(m.group(1) + '_' + m.group(2) + '_Test')
    fixtures = set(m.group(1) for m in re.finditer(r'\b(?:TEST_F|TEST_P)\s*\(\s*(\w+)', t))
    plain = set(m.group(1) for m in re.finditer(r'\bTEST\s*\(\s*(\w+)', t))
    return out, fixtures, plain

later = []
for unity_dir in glob.glob(os.path.join(build, '**', '*_tests_test.dir', 'Unity'), recursive=True):
    files = []
    for u in sorted(glob.glob(os.path.join(unity_dir, 'unity_*_cxx.cxx'))):
        for line in open(u):
            if line.startswith('#include'):
                files.append(line.split('"')[1])
    seen = {}
    for f in files:
        n, fx, pl = names(f)
        key = n | {'suite:' + s for s in fx | pl}
        clash = None
        for other, (on, ofx, opl) in seen.items():
            common = (n & on) - {'SetUp', 'TearDown', 'TestBody'}
            # a suite that is a fixture in one file and plain in the other
            mixed = (fx & opl) | (pl & ofx)
            if common or mixed:
                clash = (other, sorted(common | mixed)[:4])
                break
        if clash:
            later.append((f, clash))
        else:
            seen[f] = (n, fx, pl)
for f, (o, c) in later:
    print(os.path.relpath(f, src_root), '<>', os.path.relpath(o, src_root), c)
