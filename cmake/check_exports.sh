#!/usr/bin/env bash
# Usage: check_exports.sh LIBRARY EXPORTS_FILE
# Passes when the dynamic symbols that LIBRARY defines are exactly the Java_*
# names listed in EXPORTS_FILE. NM names the nm to use (a cross build's).
set -euo pipefail
lib=$1; list=$2
want=$(grep -E '^Java_' "$list" | sort -u)
have=$(${NM:-nm} -D --defined-only "$lib" | awk '{print $3}' | grep -v -E '^$' | sort -u)
if [ "$want" != "$have" ]; then
  echo "exports of $lib differ from $list:"
  diff <(echo "$want") <(echo "$have") || true
  exit 1
fi
echo "$(echo "$have" | wc -l) exports match"
