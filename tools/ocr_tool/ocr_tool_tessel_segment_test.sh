#!/usr/bin/env bash
# ocr_tool segment with the Tessel LSTM segmenter, as a new user would: a
# word rendered by Pillow, the gap-detector test model and the default
# settings file in a data directory; one breakpoint per letter gap at least.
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
font = ImageFont.truetype('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf', 40)
img = Image.new('L', (200, 60), 255)
ImageDraw.Draw(img).text((10, 6), 'HIMT', font=font, fill=0)
img.save(sys.argv[1] + '/word.png')
PY
"$writer" "$dir/gap.pb" 32
echo 'lstm_client_settings { graph_file: "DATADIR/gap.pb" } breakpoint_class: 0 min_confidence: 0.5' |
  "$protoc" --encode=ocr.scene.TesselLstmWordSegmenterSettings -I"$src" \
  "$src/ocr/scene/proto/word_segmenter_portable.proto" >"$dir/tessel_lstm_segmenter_1.0.cfg"
out=$("$tool" segment --segmenter=TesselLstmWordSegmenter --data_dir="$dir" "$dir/word.png")
echo "$out" | tr '\n' ' '; echo
n=$(echo "$out" | wc -l)
[ "$n" -ge 5 ] || { echo "segment: $n breakpoints, want at least 5" >&2; exit 1; }
