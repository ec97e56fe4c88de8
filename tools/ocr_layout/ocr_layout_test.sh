#!/bin/bash
# ocr_layout_test.sh OCR_LAYOUT SOURCE_DIR WORK_DIR: renders the two-column
# fixture (separate and joined lines), encodes it with protoc, runs the
# layout tool and checks its rows and its output message.
set -u
tool=$1 src=$2 work=$3
mkdir -p "$work"
fail=0
for variant in separate joined; do
  prefix=$work/layout_$variant
  flag=""
  [ "$variant" = joined ] && flag=--joined
  /usr/bin/python3 "$src/tools/ocr_layout/make_layout_fixture.py" "$prefix" $flag || exit 1
  # protoc only warns about missing required fields, and the tool's parse
  # would then fail: any warning fails the test here.
  protoc -I"$src" --encode=ocr.scene.TextImage ocr/scene/proto/image_portable.proto \
    < "$prefix.textproto" > "$prefix.pb" 2> "$prefix.protoc_err" || exit 1
  if [ -s "$prefix.protoc_err" ]; then
    echo "FAIL $variant: protoc: $(cat "$prefix.protoc_err")"; fail=1; continue
  fi
  "$tool" "$prefix.pb" "$prefix.png" "$prefix.out.pb" > "$prefix.rows" 2> "$prefix.log" || {
    echo "FAIL $variant: tool: $(tail -3 "$prefix.log")"; fail=1; continue; }
  # Cut lines keep the blank after their last word.
  if ! diff <(sed 's/ *$//' "$prefix.rows") "$prefix.expected"; then
    echo "FAIL $variant: rows differ"; fail=1; continue
  fi
  protoc -I"$src" --decode=ocr.scene.TextImage ocr/scene/proto/image_portable.proto \
    < "$prefix.out.pb" > "$prefix.out.txt" || { echo "FAIL $variant: decode"; fail=1; continue; }
  lines=$(grep -c '^lines {' "$prefix.out.txt")
  blocks=$(grep -c '^  block_index: ' "$prefix.out.txt")
  indices=$(grep -c '^  index_in_block: ' "$prefix.out.txt")
  expected=$(wc -l < "$prefix.expected")
  if [ "$lines" -ne "$expected" ] || [ "$blocks" -ne "$lines" ] || [ "$indices" -ne "$lines" ]; then
    echo "FAIL $variant: $lines lines, $blocks block_index, $indices index_in_block"; fail=1
    continue
  fi
  echo "ok $variant: $lines lines"
done
exit $fail
