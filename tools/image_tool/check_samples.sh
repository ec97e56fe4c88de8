#!/usr/bin/env bash
# Writes the samples and checks them with the tools that read these formats.
set -euo pipefail
# No `producer | grep -q` below: grep stops reading at its first match, and
# under pipefail the producer's SIGPIPE would fail the check at random.
tool=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$tool" --strip_jpg_timestamps "$dir" > /dev/null
grep -q "rendering intent = perceptual" <<<"$(pngcheck -v "$dir/sample.png")" || fail "png: no sRGB chunk"
pngcheck "$dir/sample.png" > /dev/null || fail pngcheck
[ "$(pamfile "$dir/sample.ppm")" = "$dir/sample.ppm:	PPM raw, 96 by 64  maxval 255" ] || fail pamfile ppm
[ "$(pamfile "$dir/sample.pgm")" = "$dir/sample.pgm:	PGM raw, 96 by 64  maxval 255" ] || fail pamfile pgm

jpg=$dir/sample.jpg
djpeg "$jpg" > /dev/null || fail djpeg
# Marker order: SOI, JFIF, EXIF, ICC, XMP, extended XMP, then the tables.
order=$(exiv2 -pS "$jpg" | awk '$3 ~ /^0x/ {print $4 ($8 ~ /^Exif/ ? "-exif" : $8 ~ /xap/ ? "-xmp" : $8 ~ /extensio/ ? "-xmpext" : "")}' | tr '\n' ' ')
[ "$order" = "SOI APP0 APP1-exif APP2 APP1-xmp APP1-xmpext DQT DQT SOF0 DHT DHT DHT DHT SOS " ] ||
  fail "marker order: $order"
grep -q "ICC_PROFILE.*chunk 1/1" <<<"$(exiv2 -pS "$jpg")" || fail "icc chunk"
validate=$(exiftool -validate -warning -a "$jpg")
echo "$validate" | grep -q "^Error" && fail "exiftool: $validate"
[ "$(exiftool -s3 -ICC_Profile:ProfileDescription "$jpg")" = "sRGB IEC61966-2.1" ] || fail "icc description"
exiftool -b -ICC_Profile "$jpg" > "$dir/p.icc"
[ "$(stat -c %s "$dir/p.icc")" = 596 ] || fail "icc size"
echo '1 0 0' | transicc -i "$dir/p.icc" -o '*XYZ' -n > /dev/null || fail "lcms"
[ "$(exiftool -s3 -XMP-CalyraSample:Far "$jpg")" = 10 ] || fail "extended xmp not reassembled"
[ "$(exiftool -s3 -Make -Model -FNumber -ColorSpace -InteropIndex "$jpg" | tr '\n' ' ')" = \
  "Calyra Sample 1.8 sRGB R98 - DCF basic file (sRGB) " ] || fail "exif values"
exiftool -b -ThumbnailImage "$jpg" | djpeg > /dev/null || fail "thumbnail"

# MakerNote: "VQMR", version 2, then the scrambled gzip member.
/usr/bin/python3 - "$jpg" "$dir/note.gz" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
i = data.index(b'Exif\0\0')
tiff = data[i + 6:]
def u16(o): return struct.unpack_from('<H', tiff, o)[0]
def u32(o): return struct.unpack_from('<I', tiff, o)[0]
def entries(off):
    return [(u16(off + 2 + 12 * k), u32(off + 2 + 12 * k + 4), u32(off + 2 + 12 * k + 8))
            for k in range(u16(off))]
exif = [v for t, c, v in entries(u32(4)) if t == 0x8769][0]
count, off = [(c, v) for t, c, v in entries(exif) if t == 0x927C][0]
note = tiff[off:off + count]
assert note[:5] == b'VQMR\x02', note[:5]
# The scrambler is its own inverse; the reader runs the same keystream.
seed, mult, mask = 0x9E3779B97F4A7C15, 0x2545F4914F6CDD1D, (1 << 64) - 1
x, out = seed, bytearray()
for j, b in enumerate(note[5:]):
    if j % 8 == 0:
        x ^= x >> 12; x ^= (x << 25) & mask; x ^= x >> 27; x = (x * mult) & mask
    out.append(b ^ ((x >> (8 * (j % 8))) & 0xFF))
open(sys.argv[2], 'wb').write(out)
PY
gzip -t "$dir/note.gz" || fail "makernote gzip"
[ "$(gzip -dc "$dir/note.gz")" = "per-shot camera data: exposure stack and tuning" ] || fail "makernote payload"

# With timestamps stripped, two runs are byte-identical.
mkdir "$dir/second"
"$tool" --strip_jpg_timestamps "$dir/second" > /dev/null
cmp "$jpg" "$dir/second/sample.jpg" || fail "jpeg differs between runs"
echo "samples ok"
