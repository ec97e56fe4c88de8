#!/usr/bin/env bash
# Uses ocr_pix as a new user would: on a photo and on a scanned page.
set -euo pipefail
tool=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
/usr/bin/python3 - "$dir" <<'PY'
import sys
from PIL import Image, ImageDraw, ImageFont
d = sys.argv[1]
photo = Image.new('RGB', (640, 480))
px = photo.load()
for y in range(480):
    for x in range(640):
        px[x, y] = (x * 255 // 639, y * 255 // 479, (x * y) % 256)
photo.save(d + '/photo.jpg', quality=90)
page = Image.new('L', (800, 300), 250)
font = ImageFont.truetype('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf', 24)
draw = ImageDraw.Draw(page)
for i in range(6):
    draw.text((30, 20 + 45 * i), 'Line %d of a scanned page, with some words.' % i, font=font, fill=20)
page.save(d + '/page.png')
PY
expect() {  # expect "WxH, depth D" COMMAND...
  local want=$1; shift
  local got
  got=$("$tool" "$@")
  [ "$got" = "$want" ] || { echo "ocr_pix $*: got '$got', want '$want'" >&2; exit 1; }
}
for m in 0 1 2 3 4 5; do
  expect "320 x 240, depth 32" scale "$m" 0.5 0.5 "$dir/photo.jpg" "$dir/photo_$m.png"
  expect "400 x 150, depth 8" scale "$m" 0.5 0.5 "$dir/page.png" "$dir/page_$m.png"
done
expect "1200 x 450, depth 8" scale 2 1.5 1.5 "$dir/page.png" "$dir/page_up.png"
expect "800 x 300, depth 1" binarize 6 "$dir/page.png" "$dir/page_otsu.png"
expect "640 x 480, depth 1" binarize 9 "$dir/photo.jpg" "$dir/photo_local.png"
expect "800 x 300, depth 8" binarize 12 "$dir/page.png" "$dir/page_ternary.png"
expect "200 x 40, depth 8" crop 20 15 200 40 5 "$dir/page.png" "$dir/page_crop.png"
expect "100 x 50, depth 32" crop 100 100 100 50 -30 "$dir/photo.jpg" "$dir/photo_crop.png"
pngcheck -q "$dir"/*_*.png > /dev/null
# Bad input gets a clear error, not a crash.
set +e
"$tool" scale 9 1 1 "$dir/page.png" "$dir/x.png" 2>/dev/null; [ $? -eq 2 ] || exit 1
"$tool" scale 1 0 1 "$dir/page.png" "$dir/x.png" 2>/dev/null; [ $? -eq 2 ] || exit 1
"$tool" binarize 6 "$dir/missing.png" "$dir/x.png" 2>/dev/null; [ $? -eq 1 ] || exit 1
"$tool" crop 5000 5000 10 10 0 "$dir/page.png" "$dir/x.png" 2>/dev/null; [ $? -eq 1 ] || exit 1
echo "ocr_pix: all subcommands behaved"
