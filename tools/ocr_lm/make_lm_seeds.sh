#!/bin/sh
# make_lm_seeds.sh OCR_LM CORPUS SEED_DIR: small flat array tries of the
# first lines of the corpus, at orders 1 to 4.
set -e
ocr_lm=$1
corpus=$2
dir=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
head -n 3 "$corpus" > "$tmp/corpus.txt"
for order in 1 2 3 4; do
  "$ocr_lm" build --order "$order" "$tmp/corpus.txt" "$tmp/m$order.arraytrie"
  "$ocr_lm" flat "$tmp/m$order.arraytrie" "$dir/order$order.flatarraytrie"
done
