#!/usr/bin/env bash
# Builds every fuzz target with libFuzzer in the fuzzing tree and runs each for
# a bounded time (default 20 s), starting from its seeds and kept inputs:
#
#   bash scripts/fuzz.sh [SECONDS]
#
# Prints per target the executions and the corpus size. A crash fails the
# run; its input is left in build-fuzz/fuzz/<name>/ (crash-*, timeout-*,
# oom-*): mend the fault and keep the input in the target's folder under
# fuzz_regressions/<name>/, where the normal suite replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
dir=${FUZZ_BUILD_DIR:-build-fuzz}
bash scripts/configure_fuzz_tree.sh "$dir"
# Generators and tools run during the build; their leaks are not the product's.
ASAN_OPTIONS=detect_leaks=0 cmake --build "$dir" -j "$(nproc)" --target fuzzers
# Some inputs ask for absurd allocations on purpose, to see them refused.
export ASAN_OPTIONS=allocator_may_return_null=1
export ANDROID_LOG_ECHO=0
failed=0
while read -r name exe; do
  work=$PWD/$dir/fuzz/$name
  mkdir -p "$work/corpus"
  inputs=("$work/corpus" "$work/seeds")
  for d in $(git ls-files "*/fuzz_regressions/$name/*" | xargs -r -n 1 dirname | sort -u); do
    inputs+=("$PWD/$d")
  done
  log=$work/run.log
  if (cd "$work" && "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -max_len=1048576 -print_final_stats=1 "${inputs[@]}" > "$log" 2>&1); then
    status=ok
  else
    status=FAILED
    failed=$((failed + 1))
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  printf '%-28s %-6s %10s executions  corpus %s files\n' "$name" "$status" "${runs:-?}" \
    "$(find "$work/corpus" "$work/seeds" -type f | wc -l)"
  if [ "$status" = FAILED ]; then
    grep -E 'ERROR|SUMMARY|runtime error|Check failed|Test unit written' "$log" | head -n 20
  fi
done < "$dir/fuzz/fuzzers.txt"
[ "$failed" = 0 ]
