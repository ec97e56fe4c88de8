#!/usr/bin/env bash
# The base library: log lines at each severity, a failed check's text, the MD5
# of a string (checked against md5sum) and a formatted string.
set -euo pipefail
text="The quick brown fox"
out="$DEMO_OUT/base_demo.txt"
"$BUILD_DIR/tools/base_demo/base_demo" "$text" >"$out" 2>&1
cat "$out"
want=$(printf '%s' "$text" | md5sum | cut -d' ' -f1)
grep -q "= $want\$" "$out" || { echo "base: MD5 differs from md5sum ($want)"; exit 1; }
grep -q "Check failed: a >= b (3 vs. 5)" "$out" || { echo "base: no check text"; exit 1; }
echo "base: MD5 matches md5sum; output in $out"
