#!/usr/bin/env bash
# Base library: flag parsing and start-up through the small flags demo.
set -uo pipefail
demo="$BUILD_DIR/base/flags_demo"
out="$DEMO_OUT/base_flags"
mkdir -p "$out"
echo "Flags of every type, hexadecimal count, positional arguments kept in order:"
"$demo" --count=0x1F --name=camera one --verbose_output --scale=0.1 two -- --not-a-flag \
  2>"$out/startup_log.txt"
echo "An unknown flag and an illegal value end start-up with status 1:"
"$demo" --bogus --count=-0x10 >/dev/null 2>"$out/errors.txt"
echo "  exit status $?"
sed 's/^/  /' "$out/errors.txt"
echo "CALYRA_MLOCK_HINT=executable-all locks the program's file-backed mappings:"
CALYRA_MLOCK_HINT=executable-all "$demo" >/dev/null 2>"$out/mlock_log.txt"
grep -m1 -o 'mlock()-ed .*\|Could not lock .*' "$out/mlock_log.txt" | sed 's/^/  /'
echo "Start-up log lines are in $out/startup_log.txt"
