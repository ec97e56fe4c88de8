#!/bin/sh
# Seeds: JPEG files from Pillow, one plain and one carrying standard and
# extended XMP written by our own tool.
#   make_jpeg_seeds.sh XMP_JPEG_TOOL OUT_DIR
set -eu
tool=$1
out=$2
/usr/bin/python3 -c "
from PIL import Image
Image.new('RGB', (16, 16), (1, 2, 3)).save('$out/plain.jpg')
Image.new('L', (8, 8), 7).save('$out/grey.jpg', quality=50)"
"$tool" write "$out/plain.jpg" "$out/with_xmp.jpg" 3000 > /dev/null
