#!/bin/sh
# Seeds of the model files fuzzer: each sound model file of the main road
# behind the byte that names it.
#   make_seeds.sh LATIN_DIR OUT_DIR
set -eu
dir=$1
out=$2
i=0
for name in glyphs.classifier glyphs.graph glyphs.graph.info en.flatarraytrie; do
  { printf "\\$(printf '%03o' "$i")"; cat "$dir/$name"; } > "$out/$name"
  i=$((i + 1))
done
