#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

# A whole test command writes about 4.6 GB of build trees (build-fuzz alone
# 3.1 GB: its -O0 sanitized objects and the OCR code linked into libocr.so and
# each OCR fuzz target, some 160 MB apiece) and, with the compiler cache on,
# up to 0.4 GB more into the cache. A full disk shows only at the end, as link
# failures in the last trees: say so at the start instead.
need_mb=5000
if command -v ccache > /dev/null && [ "${CCACHE_DISABLE:-}" = "" ]; then
  need_mb=$((need_mb + 400))
fi
have_mb=$(df -Pm "$(dirname "$0")/.." | awk 'NR == 2 { print $4 }')
if [ -n "$have_mb" ] && [ "$have_mb" -lt "$need_mb" ]; then
  echo "setup: warning: the disk of the build trees has ${have_mb} MB free; a test run needs about ${need_mb} MB"
fi

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libprotobuf-dev protobuf-compiler libprotobuf-java libfarmhash-dev libabsl-dev
  libhalide14-0-dev
  zlib1g-dev libpng-dev libjpeg62-turbo-dev
  libre2-dev libleptonica-dev libgemmlowp-dev libeigen3-dev
  libflatbuffers-dev flatbuffers-compiler libicu-dev
  libopencv-core-dev libopencv-imgproc-dev libopencv-dnn-dev
  libopencv-objdetect-dev
  libxml2-dev libxml2-utils libleveldb-dev libsnappy-dev
  openjdk-17-jdk-headless
  python3 python3-pil python3-numpy python3-protobuf fonts-dejavu-core fonts-liberation
  fonts-freefont-ttf fonts-urw-base35 fonts-noto-mono fonts-crosextra-caladea
  wamerican ocrad gocr
  libimage-exiftool-perl exiv2 pngcheck libjpeg-turbo-progs netpbm liblcms2-utils
  valgrind tzdata
  libzint-dev zint
  qrencode
  libyuv-dev
  libboost-graph-dev
  unicode-data
  libfreetype-dev fonts-dejavu-core fonts-wqy-zenhei
  clang libclang-rt-14-dev llvm-14 lld
  icu-devtools
  libedlib-dev
)

# The cross compilers, qemu-user and the phone targets' packages.
bash "$(dirname "$0")/setup_cross.sh"

. "$(dirname "$0")/packages.sh"
mapfile -t missing < <(missing_packages "$(dpkg --print-architecture)" "${packages[@]}")
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "setup: installing ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
