#!/usr/bin/env bash
# Builds the XMP/JPEG fuzzer with clang's libFuzzer, ASan and UBSan, over the
# base library objects of an existing build (taking the build's own link
# libraries), and optionally runs it:
#   bash formats/fuzz/build_fuzzer.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
seconds=${2:-0}
out=$build/fuzz
mkdir -p "$out/corpus"
srcs=(formats/fuzz/xmp_jpeg_fuzzer.cc formats/image_io/*.cc formats/xmp/*.cc)
srcs=($(printf '%s\n' "${srcs[@]}" | grep -v '_test\.cc$'))
clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I. $(pkg-config --cflags libxml-2.0) "${srcs[@]}" \
  "$build"/base/CMakeFiles/calyra_base.dir/*.o \
  -L"$build/platform" -lplatform_log -Wl,-rpath,"$PWD/$build/platform" \
  $(pkg-config --libs libxml-2.0) \
  $(awk '/^build formats\/xmp\/merope_xml_property_test:/{f=1} f&&/LINK_LIBRARIES/{print; exit}' \
      "$build/build.ninja" | sed 's/.*LINK_LIBRARIES =//' | tr ' ' '\n' |
      grep -E 'libabsl_|^-l|^-Wl' | tr '\n' ' ') \
  -lpthread -o "$out/xmp_jpeg_fuzzer"
echo "built $out/xmp_jpeg_fuzzer"
if [ "$seconds" -gt 0 ]; then
  # Seeds: a real JPEG with extended XMP written by the tool.
  if [ -x "$build/tools/xmp/xmp_jpeg_tool" ]; then
    /usr/bin/python3 -c "
from PIL import Image
Image.new('RGB', (16, 16), (1, 2, 3)).save('$out/seed_in.jpg')"
    "$build/tools/xmp/xmp_jpeg_tool" write "$out/seed_in.jpg" "$out/corpus/seed.jpg" 3000
  fi
  # The log lines of every rejected input would drown the run: the
  # target's standard error is closed (crash reports still land in crash-*).
  ANDROID_LOG_ECHO=0 "$out/xmp_jpeg_fuzzer" -max_total_time="$seconds" -max_len=200000 \
    -rss_limit_mb=2048 -timeout=10 -close_fd_mask=2 "$out/corpus"
fi
