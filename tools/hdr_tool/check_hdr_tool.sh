#!/usr/bin/env bash
# The HDR tool on a back-lit scene: both paths write a valid PNG of the
# processed size that lifts the dark room and keeps the window bright; bad
# input is refused with a non-zero status.
set -euo pipefail
tool=$1
here=$(dirname "$0")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

/usr/bin/python3 "$here/make_scene.py" "$dir/scene.ppm" 322 244
"$tool" "$dir/scene.ppm" "$dir/full.png" > /dev/null || fail "full-size run"
"$tool" --use_bgu "$dir/scene.ppm" "$dir/bgu.png" > /dev/null || fail "upsampling run"
for f in full bgu; do pngcheck -q "$dir/$f.png" > /dev/null || fail "pngcheck $f"; done

/usr/bin/python3 - "$dir" <<'PY' || fail "picture check"
import sys
from PIL import Image
d = sys.argv[1]
scene = Image.open(d + "/scene.ppm").convert("L")
def mean(img, box):
    data = list(img.crop(box).getdata())
    return sum(data) / len(data)
wall = (10, 10, 100, 100)          # dark wall, inside both processed sizes
window = (190, 40, 225, 70)        # bright window pane
for name, size in (("full", (322, 244)), ("bgu", (320, 240))):
    out = Image.open("%s/%s.png" % (d, name)).convert("L")
    assert out.size == size, (name, out.size)
    lifted = mean(out, wall) - mean(scene, wall)
    assert lifted > 10, (name, "wall lifted by", lifted)
    assert mean(out, window) > 200, (name, "window", mean(out, window))
PY

printf 'P5\n4 4\n255\n0123456789abcdef' > "$dir/grey.pgm"
if "$tool" "$dir/grey.pgm" "$dir/x.png" 2> /dev/null; then fail "grey input accepted"; fi
if "$tool" "$dir/missing.ppm" "$dir/x.png" 2> /dev/null; then fail "missing input accepted"; fi
# A directory or an endless device is refused with a status, not an abort.
for bad in "$dir" /dev/zero; do
  set +e
  "$tool" "$bad" "$dir/x.png" 2> /dev/null
  status=$?
  set -e
  [ "$status" = 1 ] || fail "$bad gave status $status"
done
/usr/bin/python3 "$here/make_scene.py" "$dir/tiny.ppm" 40 40
if "$tool" --use_bgu "$dir/tiny.ppm" "$dir/x.png" > /dev/null 2>&1; then fail "tiny bgu accepted"; fi
echo "hdr_tool: ok"
