#!/usr/bin/env bash
# ocr_tool classify-text with the Tessel text classifier, as a new user
# would: a page with two lines of text and a blank region drawn by Pillow,
# the ink classifier model in a data directory, settings encoded by protoc;
# the two text boxes score high and the blank one low.
set -euo pipefail
tool=$1
writer=$2
protoc=$3
src=$4
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
/usr/bin/python3 - "$dir" <<'PY'
import sys
from PIL import Image, ImageDraw, ImageFont
font = ImageFont.truetype('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf', 22)
img = Image.new('L', (480, 160), 255)
draw = ImageDraw.Draw(img)
draw.text((12, 14), 'Hello quick world', font=font, fill=0)
draw.text((12, 84), 'brown fox 42', font=font, fill=0)
img.save(sys.argv[1] + '/page.png')
with open(sys.argv[1] + '/boxes.txt', 'w') as f:
    f.write('# x y w h\n')
    f.write('8 10 210 34\n')
    f.write('8, 80, 150, 34\n')
    f.write('300 20 150 30\n')
PY
"$writer" "$dir/ink.pb"
echo 'graph_file: "DATADIR/ink.pb" image_width: 36 image_height: 24 window_step_ratio: 0.5' |
  "$protoc" --encode=ocr.scene.TesselTextClassifierSettings -I"$src" \
  "$src/ocr/scene/proto/classifier_portable.proto" >"$dir/ink.cfg"
out=$("$tool" classify-text --classifier=TesselTextClassifier --settings="$dir/ink.cfg" \
  --data_dir="$dir" "$dir/page.png" "$dir/boxes.txt")
echo "$out" | tr '\n' ' '; echo
mapfile -t s <<<"$out"
[ "${#s[@]}" -eq 3 ] || { echo "classify-text: ${#s[@]} scores, want 3" >&2; exit 1; }
/usr/bin/python3 -c "import sys; a,b,c=map(float,sys.argv[1:]); sys.exit(0 if a>0.9 and b>0.9 and c<0.1 else 1)" \
  "${s[0]}" "${s[1]}" "${s[2]}" || { echo "classify-text: want high, high, low" >&2; exit 1; }
# A box outside the page is an error, not a score.
echo '1000 10 20 20' >"$dir/outside.txt"
if "$tool" classify-text --classifier=TesselTextClassifier --settings="$dir/ink.cfg" \
  --data_dir="$dir" "$dir/page.png" "$dir/outside.txt" 2>/dev/null; then
  echo "classify-text: a box outside the page succeeded" >&2; exit 1
fi
