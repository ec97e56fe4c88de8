#!/bin/bash
# try_ocr_line_read.sh MAKE_CODEFONT LINE_READ CODEFONT_DIR
set -euo pipefail
make_codefont=$1 line_read=$2 dir=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
text="read 42 lines back"
"$make_codefont" "$work" "$text" "$work/line.png"
out=$("$line_read" "$dir/line_rec.bin" "$work/line.png")
echo "$out"
first=$(head -n 1 <<<"$out")
[[ "$first" == "$text" ]] || { echo "read '$first', want '$text'"; exit 1; }
[[ $(grep -c '^word ' <<<"$out") == 4 ]] || { echo "want 4 word lines"; exit 1; }
# A file that is not an image is refused with a message, not a crash.
echo nothing > "$work/bad.png"
if "$line_read" "$dir/line_rec.bin" "$work/bad.png" 2>/dev/null; then exit 1; fi
echo ok
