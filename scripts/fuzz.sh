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
#
# Targets built with FATAL_CHECKS stop at designed fatal checks on malformed
# files: they run in libFuzzer's fork mode, which goes on after a stop, and
# each input that stopped is run again and counted as a designed stop when
# the process ended in our fatal-message path without a sanitizer report.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
dir=${FUZZ_BUILD_DIR:-build-fuzz}
case "$dir" in /*) ;; *) dir=$PWD/$dir ;; esac
bash scripts/configure_fuzz_tree.sh "$dir"
# Generators and tools run during the build; their leaks are not the product's.
ASAN_OPTIONS=detect_leaks=0:suppressions=$PWD/scripts/asan_suppressions.txt cmake --build "$dir" -j "$(nproc)" --target fuzzers
# Some inputs ask for absurd allocations on purpose, to see them refused.
export ASAN_OPTIONS=allocator_may_return_null=1:suppressions=$PWD/scripts/asan_suppressions.txt
export ANDROID_LOG_ECHO=0
symbolizer=/usr/lib/llvm-14/bin/llvm-symbolizer
[ -x "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH=$symbolizer
# fuzz_one NAME EXE KIND: runs one target for its time and writes its lines of
# the report to report.txt in its folder; exits non-zero when it failed.
fuzz_one() {
  local name=$1 exe=$2 kind=$3
  local work=$dir/fuzz/$name
  mkdir -p "$work/corpus"
  local inputs=("$work/corpus" "$work/seeds") d
  for d in $(git ls-files "*/fuzz_regressions/$name/*" | xargs -r -n 1 dirname | sort -u); do
    inputs+=("$PWD/$d")
  done
  local log=$work/run.log status stops=0 input runs
  local mode=()
  [ "$kind" = fatal_checks ] && mode=(-fork=1 -ignore_crashes=1)
  rm -f "$work"/crash-* "$work"/oom-* "$work"/timeout-*
  if (cd "$work" && "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -max_len=1048576 -print_final_stats=1 "${mode[@]}" "${inputs[@]}" \
        < /dev/null > "$log" 2>&1); then
    status=ok
  else
    status=FAILED
  fi
  if [ "$kind" = fatal_checks ]; then
    # Fork mode ends non-zero after any stop: the inputs that stopped decide.
    status=ok
    grep -q ' cov: ' "$log" || status=FAILED
    for input in "$work"/crash-*; do
      [ -e "$input" ] || continue
      (cd "$work" && "$exe" -runs=1 "$input" < /dev/null > "$input.log" 2>&1) || true
      if ! grep -qE 'ERROR: [A-Za-z]*Sanitizer|runtime error:' "$input.log" &&
         grep -qE 'LogMessageFatal|LogMessage::~LogMessage' "$input.log"; then
        stops=$((stops + 1))
        rm -f "$input" "$input.log"
      else
        status=FAILED
      fi
    done
    ls "$work"/oom-* "$work"/timeout-* > /dev/null 2>&1 && status=FAILED
  fi
  # Plain runs print their final count; fork mode reports "#N: cov: ..." lines.
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  [ -n "$runs" ] || runs=$(sed -n 's/^#\([0-9]*\): cov:.*/\1/p' "$log" | tail -n 1)
  {
    printf '%-28s %-6s %10s executions  corpus %5s files' "$name" "$status" "${runs:-?}" \
      "$(find "$work/corpus" "$work/seeds" -type f | wc -l)"
    [ "$kind" = fatal_checks ] && printf '  %s designed stops' "$stops"
    printf '\n'
    if [ "$status" = FAILED ]; then
      grep -E 'ERROR|SUMMARY|runtime error|Test unit written' "$log" "$work"/crash-*.log \
        2>/dev/null | head -n 20
    fi
  } > "$work/report.txt"
  [ "$status" = ok ]
}

# Each target is one process (a fork-mode parent mostly waits on its one
# child): as many run at once as there are processors, each for its own time.
jobs=$(nproc)
names=()
running=0
failed=0
while read -r name exe kind; do
  names+=("$name")
  rm -f "$dir/fuzz/$name/report.txt"
  if [ "$running" -ge "$jobs" ]; then
    wait -n || failed=$((failed + 1))
    running=$((running - 1))
  fi
  fuzz_one "$name" "$exe" "$kind" &
  running=$((running + 1))
done < "$dir/fuzz/fuzzers.txt"
while [ "$running" -gt 0 ]; do
  wait -n || failed=$((failed + 1))
  running=$((running - 1))
done
for name in "${names[@]}"; do
  cat "$dir/fuzz/$name/report.txt" 2>/dev/null || echo "$name: no report"
done
[ "$failed" = 0 ]
