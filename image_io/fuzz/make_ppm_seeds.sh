#!/bin/sh
# Seeds: binary PGM and PPM files from Pillow and from netpbm.
#   make_ppm_seeds.sh OUT_DIR
set -eu
out=$1
/usr/bin/python3 -c "
from PIL import Image
Image.new('L', (5, 3), 9).save('$out/grey.pgm')
Image.new('RGB', (4, 2), (1, 2, 3)).save('$out/colour.ppm')"
pgmmake 0.5 3 2 > "$out/netpbm.pgm"
ppmmake red 2 3 > "$out/netpbm.ppm"
