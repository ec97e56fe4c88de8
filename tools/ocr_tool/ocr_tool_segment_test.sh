#!/usr/bin/env bash
# ocr_tool segment, run as a new user would: a line of text rendered by
# Pillow, dark on light and light on dark, through the cut segmenter on its
# own, with the caller's-binary-image settings and inside the combined
# segmenter; the drawn breakpoints are a PNG that pngcheck accepts.
set -euo pipefail
tool=$1
protoc=$2
src=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
/usr/bin/python3 - "$dir" <<'PY'
import sys
from PIL import Image, ImageDraw, ImageFont
d = sys.argv[1]
font = ImageFont.truetype('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf', 32)
for name, ground, ink in (('hello', 255, 0), ('inverted', 0, 255)):
    img = Image.new('L', (340, 50), ground)
    ImageDraw.Draw(img).text((10, 6), 'Hello World 12345', font=font, fill=ink)
    img.save('%s/%s.png' % (d, name))
PY

# Prints the breakpoints; fails unless there are at least 16 (one per gap)
# and exactly two word spaces.
check() {
  local out
  out=$("$tool" segment "$@")
  echo "$out" | tr '\n' ' '; echo
  local n spaces
  n=$(echo "$out" | wc -l)
  spaces=$(echo "$out" | grep -c ' space$' || true)
  [ "$n" -ge 16 ] || { echo "segment $*: $n breakpoints, want at least 16" >&2; exit 1; }
  [ "$spaces" -eq 2 ] || { echo "segment $*: $spaces spaces, want 2" >&2; exit 1; }
}

check --segmenter=CutWordSegmenter "$dir/hello.png"
check --segmenter=CutWordSegmenter "$dir/inverted.png"
check --segmenter=CutWordSegmenter --draw="$dir/drawn.png" "$dir/hello.png"
pngcheck -q "$dir/drawn.png"

proto=ocr/scene/proto/word_segmenter_portable.proto
echo 'binarize_line: false' |
  "$protoc" --encode=ocr.scene.CutWordSegmenterSettings -I"$src" "$src/$proto" >"$dir/binary.bin"
check --segmenter=CutWordSegmenter --settings="$dir/binary.bin" "$dir/hello.png"
echo 'segmenters { segmenter_name: "CutWordSegmenter" } min_breakpoint_dist: 0.05' |
  "$protoc" --encode=ocr.scene.CombinedWordSegmenterSettings -I"$src" "$src/$proto" \
  >"$dir/combined.bin"
check --segmenter=CombinedWordSegmenter --settings="$dir/combined.bin" "$dir/hello.png"

status=0
"$tool" segment --segmenter=NoSuchSegmenter "$dir/hello.png" 2>/dev/null || status=$?
[ "$status" -eq 2 ] || { echo "unknown segmenter: status $status, want 2" >&2; exit 1; }
status=0
"$tool" segment --segmenter=CutWordSegmenter "$dir/missing.png" 2>/dev/null || status=$?
[ "$status" -eq 1 ] || { echo "missing image: status $status, want 1" >&2; exit 1; }
status=0
"$tool" segment --segmenter=CutWordSegmenter --box=1,2,0,4 "$dir/hello.png" 2>/dev/null ||
  status=$?
[ "$status" -eq 2 ] || { echo "empty box: status $status, want 2" >&2; exit 1; }
echo ok
