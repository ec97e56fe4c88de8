#!/usr/bin/env bash
# The benchmarks that pair ours with a peer, cross-built for aarch64 and run
# under qemu-user with an instruction counter (../shared/tools/arm-insn/):
#
#   bash scripts/arm_insn_bench.sh [REGEX]
#
# prints, for every pair (those whose names REGEX matches), the instructions
# of one call of ours and of the peer on the same input, one thread each, and
# their ratio (ours / peer: below 1 means ours executes fewer). A count is
# that of N = 3 calls less that of N = 1, halved, so set-up and start-up
# cancel; the counts repeat exactly from run to run.
#
# Builds into build-aarch64/ (CROSS_BUILD_DIR) with scripts/cross_build.sh,
# the host build's Halide generators from build/ (BUILD_DIR). ARM_INSN names
# the counter's folder (default ../shared/tools/arm-insn beside the main
# checkout), QEMU the emulator (as for its insn.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
filter=${1:-.}
# The counter sits in shared/ beside the main checkout (a worktree's too).
main=$(dirname "$(git rev-parse --path-format=absolute --git-common-dir)")
insn=${ARM_INSN:-$main/../shared/tools/arm-insn}/insn.sh
[ -f "$insn" ] || { echo "arm_insn_bench.sh: no $insn" >&2; exit 2; }
dir=${CROSS_BUILD_DIR:-build-aarch64}
programs=(yuv_bench ocr_image_bench nn_matrix_product_bench resample_bench tonara_bench)
mkdir -p "$dir"
CROSS_BUILD_DIR=$dir bash scripts/cross_build.sh aarch64 "${programs[@]}" > "$dir/insn_build.log" 2>&1 || {
  tail -n 40 "$dir/insn_build.log"; echo "arm_insn_bench.sh: cross build failed" >&2; exit 1; }
# One thread on every side: the Halide runtime's, the inference library's
# workers and OpenCV's (the programs set those two themselves).
export HL_NUM_THREADS=1 OMP_NUM_THREADS=1
failed=0
printf '%-34s %14s %14s %7s\n' pair ours peer ratio
for p in "${programs[@]}"; do
  prog=$dir/bench/$p
  while read -r pair; do
    [[ $pair =~ $filter ]] || continue
    if ours=$(bash "$insn" per-call 1 3 "$prog" --pair="$pair" --side=ours --repeat={N} < /dev/null) &&
        peer=$(bash "$insn" per-call 1 3 "$prog" --pair="$pair" --side=peer --repeat={N} < /dev/null); then
      awk -v n="$pair" -v o="$ours" -v q="$peer" \
        'BEGIN { printf "%-34s %14d %14d %7.2f\n", n, o, q, (q > 0 ? o / q : 0) }'
    else
      failed=1
      echo "$pair: FAILED" >&2
    fi
  done < <(qemu-aarch64 -L / "$prog" --pairs)
done
exit "$failed"
