#!/usr/bin/env bash
# Usage: run_java_caller.sh JAVA ARGS...
# Runs a Java caller and passes only when it exits with 0, its last line is
# "N passed, 0 failed", and -Xcheck:jni reported no warning.
set -uo pipefail
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$@" 2>&1 | tee "$out"
status=${PIPESTATUS[0]}
if [ "$status" -ne 0 ]; then
  echo "run_java_caller: the caller exited with $status"
  exit 1
fi
if grep -q -E 'WARNING in native method|FATAL ERROR in native method' "$out"; then
  echo "run_java_caller: -Xcheck:jni reported a problem"
  exit 1
fi
last=$(grep -v -E '^[[:space:]]*$' "$out" | tail -n 1)
if ! [[ "$last" =~ ^([A-Za-z]+:\ )?[0-9]+\ passed,\ 0\ failed(,\ [0-9]+\ skipped)?$ ]]; then
  echo "run_java_caller: no closing line \"N passed, 0 failed\" (last line: $last)"
  exit 1
fi
