#!/usr/bin/env bash
# Renders a few symbols with the zint encoder and checks what barcode_scan
# prints for each, and that a missing file is an error.
set -euo pipefail
scan=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail=0
check() {  # symbology data expected [zint options...]
  local b=$1 data=$2 expected=$3
  shift 3
  zint -b "$b" -d "$data" -o "$dir/s.png" "$@" >/dev/null
  local got
  got=$("$scan" "$dir/s.png")
  if [ "$got" != "$expected" ]; then
    echo "FAIL: zint -b $b -d '$data' $*: got '$got', want '$expected'"
    fail=1
  fi
}
check 13 590123412345 "EAN_13 5901234123457"
check 20 "Hello 128" "CODE_128 Hello 128" --rotate=180
check 25 "abc" "CODE_93 abc" --rotate=90
check 16 "[01]12345678901231" "CODE_128 ]C10112345678901231" --gs1
check 58 "QR scan 1" "QR_CODE QR scan 1" --scale=4
check 58 "gr\xC3\xBC\xC3\x9F" "QR_CODE gr\xC3\xBC\xC3\x9F" --scale=4 --esc
check 71 "DataMatrix scan" "DATA_MATRIX DataMatrix scan" --scale=3 --rotate=90 --whitesp=4 --vwhitesp=4
check 71 "rect" "DATA_MATRIX rect" --scale=3 --vers=25 --whitesp=4 --vwhitesp=4
check 92 "Aztec scan" "AZTEC Aztec scan" --scale=1.5
check 92 "Aztec full range symbol" "AZTEC Aztec full range symbol" --scale=2 --vers=8 --rotate=90
check 128 "65" "AZTEC A" --scale=3
check 55 "PDF417 scan" "PDF417 PDF417 scan"
check 55 "PDF417 turned" "PDF417 PDF417 turned" --rotate=180 --cols=3
check 55 "PDF417 upright" "PDF417 PDF417 upright" --rotate=270 --cols=4 --whitesp=10 --vwhitesp=10
# The same symbol as a binary PGM, with a comment in its header.
zint -b 55 -d "PDF417 from PGM" -o "$dir/p.png" >/dev/null
/usr/bin/python3 - "$dir/p.png" "$dir/p.pgm" <<'PY'
import sys
from PIL import Image
img = Image.open(sys.argv[1]).convert("L")
with open(sys.argv[2], "wb") as f:
    f.write(b"P5\n# from the zint render\n%d %d\n255\n" % img.size)
    f.write(img.tobytes())
PY
got=$("$scan" "$dir/p.pgm")
if [ "$got" != "PDF417 PDF417 from PGM" ]; then
  echo "FAIL: pgm: got '$got'"
  fail=1
fi
printf 'P5\n4 4\n255\nab' > "$dir/short.pgm"
if "$scan" "$dir/short.pgm" 2>/dev/null; then
  echo "FAIL: a truncated pgm succeeded"
  fail=1
fi
if command -v qrencode >/dev/null; then
  qrencode -s 4 -l H -o "$dir/q.png" "qrencode file"
  got=$("$scan" "$dir/q.png")
  if [ "$got" != "QR_CODE qrencode file" ]; then
    echo "FAIL: qrencode: got '$got'"
    fail=1
  fi
fi
if "$scan" "$dir/missing.png" 2>/dev/null; then
  echo "FAIL: a missing file succeeded"
  fail=1
fi
printf 'not a png' > "$dir/bad.png"
if "$scan" "$dir/bad.png" 2>/dev/null; then
  echo "FAIL: a broken file succeeded"
  fail=1
fi
exit $fail
