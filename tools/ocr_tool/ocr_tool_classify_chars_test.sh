#!/usr/bin/env bash
# ocr_tool classify-chars with the Tessel character classifier, as a new
# user would: a line with a word and a blank stretch drawn by Pillow, the
# two-class ink network as the classifier with its ".info" labels, settings
# encoded by protoc; the ink box's best class is "t", the blank box's "b".
set -euo pipefail
tool=$1
writer=$2
protoc=$3
src=$4
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
proto="$src/ocr/scene/proto/classifier_portable.proto"
/usr/bin/python3 - "$dir" <<'PY'
import sys
from PIL import Image, ImageDraw, ImageFont
font = ImageFont.truetype('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf', 22)
img = Image.new('L', (300, 40), 255)
ImageDraw.Draw(img).text((8, 6), 'Hello', font=font, fill=0)
img.save(sys.argv[1] + '/line.png')
with open(sys.argv[1] + '/boxes.txt', 'w') as f:
    f.write('8 8 60 26\n200 8 60 26\n')
PY
"$writer" "$dir/ink.pb"
echo 'class_labels: "b" class_labels: "t"' |
  "$protoc" --encode=ocr.scene.ClassifierInfo -I"$src" "$proto" >"$dir/ink.pb.info"
echo 'classifier_path: "DATADIR/ink.pb" image_width: 36 image_height: 24 batch_size: 0' |
  "$protoc" --encode=ocr.scene.AbeCharClassifierSettings -I"$src" "$proto" >"$dir/abe.bin"
/usr/bin/python3 - "$dir" <<'PY'
import sys
def varint(n):
    out = b''
    while True:
        b = n & 0x7f
        n >>= 7
        if n:
            out += bytes([b | 0x80])
        else:
            return out + bytes([b])
name = b'TesselCharClassifier'
inner = open(sys.argv[1] + '/abe.bin', 'rb').read()
with open(sys.argv[1] + '/chars.cfg', 'wb') as f:
    f.write(b'\x0a' + varint(len(name)) + name + b'\x12' + varint(len(inner)) + inner)
PY
out=$("$tool" classify-chars --settings="$dir/chars.cfg" --data_dir="$dir" --top=1 \
  "$dir/line.png" "$dir/boxes.txt")
echo "$out" | tr '\n' ' '; echo
mapfile -t s <<<"$out"
[ "${#s[@]}" -eq 2 ] || { echo "classify-chars: ${#s[@]} lines, want 2" >&2; exit 1; }
[[ "${s[0]}" == t:* && "${s[1]}" == b:* ]] || { echo "classify-chars: want t then b" >&2; exit 1; }
# A bad box line is an error.
echo '1 2 0 4' >"$dir/bad.txt"
if "$tool" classify-chars --settings="$dir/chars.cfg" --data_dir="$dir" "$dir/line.png" \
  "$dir/bad.txt" 2>/dev/null; then
  echo "classify-chars: a box of width 0 succeeded" >&2; exit 1
fi
