#!/bin/sh
# ocr_tool langid, run as a user would: Russian first for a Russian line, the
# usage text and status 2 without a text.
set -u
tool=$1
out=$("$tool" langid "Привет, как дела сегодня") || { echo "langid failed"; exit 1; }
echo "$out"
first=$(echo "$out" | head -n 1 | cut -d' ' -f1)
[ "$first" = "ru" ] || { echo "expected ru first, got '$first'"; exit 1; }
"$tool" langid >/dev/null 2>&1
[ $? -eq 2 ] || { echo "expected status 2 without a text"; exit 1; }
"$tool" nosuch >/dev/null 2>&1
[ $? -eq 2 ] || { echo "expected status 2 for an unknown subcommand"; exit 1; }
echo "ok"
