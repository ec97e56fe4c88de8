#!/bin/sh
# ocr_tool, run as a user would: langid puts Russian first for a Russian line
# and --line reports the line's code; normalize and ascii print the
# recognisers' forms of a text; the usage text and status 2 without a text.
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
expect() {
  got=$("$tool" "$@") || { echo "ocr_tool $* failed"; exit 1; }
  [ "$got" = "$want" ] || { echo "ocr_tool $*: expected '$want', got '$got'"; exit 1; }
}
want="abc strasse"; expect normalize "ＡＢＣ Straße"
want="Aro ?"; expect ascii "Ærø €"
want="ru"; expect langid --line "Привет, как дела сегодня"
want="und"; expect langid --line "дом"
for sub in normalize ascii; do
  "$tool" $sub >/dev/null 2>&1
  [ $? -eq 2 ] || { echo "expected status 2 for $sub without a text"; exit 1; }
done
echo "ok"
