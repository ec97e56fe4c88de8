#!/usr/bin/env bash
# Cross-builds libraries for the phone targets and runs their unit tests and
# export checks under qemu-user (scripts/cross_build.sh):
#
#   bash scripts/cross_test.sh          the subset CI runs: libstripling,
#                                       libconcord and libfrontier for armhf,
#                                       libscalix for aarch64
#   bash scripts/cross_test.sh --all    every library of each target
#   bash scripts/cross_test.sh armhf    every library of one target (or aarch64)
#
# Prints one "cross-TARGET: N passed, N failed" line per target; exits
# non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-ci}

failed=0
# run TARGET [NAMES...]: builds the libraries and test executables named (all
# of the target's without names) and runs the tests labelled with them.
run() {
  local target=$1; shift
  local dir=${CROSS_BUILD_DIR_PREFIX:-build-}$target
  local names=("$@")
  if [ ${#names[@]} -eq 0 ]; then
    mapfile -t names < <(bash scripts/cross_build.sh "$target" --list)
  fi
  CROSS_BUILD_DIR=$dir bash scripts/cross_build.sh "$target" "${names[@]}"
  local labels
  labels=$(IFS='|'; echo "${names[*]}")
  local log=$dir/cross_test.log
  if ctest --test-dir "$dir" -L "^($labels)\$" -j "$(nproc)" --timeout 600 \
      --output-on-failure > "$log" 2>&1; then
    echo "cross-$target: $(grep -oE '[0-9]+ tests failed out of [0-9]+' "$log" | awk '{print $6-$1 " passed, " $1 " failed"}')"
  else
    failed=1
    tail -n 60 "$log"
    echo "cross-$target: FAILED (log: $log)"
  fi
}

case "$mode" in
  --all) run armhf; run aarch64 ;;
  armhf|aarch64) run "$mode" ;;
  ci) run armhf; run aarch64 libscalix resample_test resample_pillow_test ;;
  *) echo "cross_test.sh: unknown argument $mode" >&2; exit 2 ;;
esac
exit "$failed"
