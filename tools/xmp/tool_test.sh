#!/usr/bin/env bash
# Writes a JPEG with extended XMP through the tool, reads it back, and lets
# the outside readers look at it.
set -euo pipefail
tool=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
/usr/bin/python3 -c "
from PIL import Image
Image.new('RGB', (40, 30), (200, 100, 50)).save('$dir/in.jpg', quality=90)"
"$tool" write "$dir/in.jpg" "$dir/out.jpg" 200000
"$tool" read "$dir/out.jpg" > "$dir/read.txt"
grep -qx "Name xmp_jpeg_tool" "$dir/read.txt"
grep -qx "Data 200000" "$dir/read.txt"
grep -qx "Sizes 200000" "$dir/read.txt"
guid=$(sed -n 's/^GUID //p' "$dir/read.txt")
[ ${#guid} -eq 32 ]
if command -v exiftool >/dev/null; then
  [ "$(exiftool -s3 -XMP-xmpNote:HasExtendedXMP "$dir/out.jpg")" = "$guid" ]
fi
if command -v djpeg >/dev/null; then
  djpeg -pnm "$dir/out.jpg" > "$dir/out.ppm"
  [ "$(head -c 2 "$dir/out.ppm")" = "P6" ]
fi
echo "tool round trip OK"
