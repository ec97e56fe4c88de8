#!/usr/bin/env bash
# Installs what the cross builds need (scripts/cross_build.sh): Debian's cross
# compilers, qemu-user, and the target's -dev packages of the libraries that
# are cross-built. Run by scripts/setup.sh; safe to run again.
#
# apt never removes a host package here (--no-remove): a target package that
# cannot sit beside the host's stops the install instead. libzint is such a
# package, and so is leptonica's -dev package (its runtime liblept5 is not);
# scripts/cross_build.sh unpacks those into its build directory instead.
set -euo pipefail

# Target packages, one list per Debian architecture.
armhf=(libc6 libstdc++6 libgtest-dev libgmock-dev libbenchmark-dev libabsl-dev libprotobuf-dev
  libleveldb-dev libsnappy-dev libicu-dev libpng16-16)
# Halide's package looks for libpng and libjpeg of the target.
arm64=(libc6 libstdc++6 libgtest-dev libgmock-dev libbenchmark-dev libabsl-dev libprotobuf-dev
  libleveldb-dev libsnappy-dev libicu-dev libpng16-16 libpng-dev libjpeg62-turbo-dev
  libxml2-dev libyuv-dev libopencv-core-dev libopencv-imgproc-dev
  libre2-dev libfreetype-dev libopencv-dnn-dev liblept5)
host=(g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user dpkg-dev)

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
added=0
for arch in armhf arm64; do
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    $SUDO dpkg --add-architecture "$arch"
    added=1
  fi
done

. "$(dirname "$0")/packages.sh"
mapfile -t missing < <(missing_packages "$(dpkg --print-architecture)" "${host[@]}"
  missing_packages armhf "${armhf[@]}"
  missing_packages arm64 "${arm64[@]}")
if [ ${#missing[@]} -eq 0 ] && [ "$added" = 0 ]; then
  exit 0
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get install -y -q --no-remove --no-install-recommends "${missing[@]}"
fi
