#!/bin/sh
# pir_tool stripes at one width, then every stripe it printed encoded again
# by protoc as a precompiled_graph_proto.StripeConfiguration.
# Usage: stripes_test.sh PIR_TOOL PROTOC SOURCE_DIR FIXTURE WIDTH HEIGHT STRIPES
set -eu
tool=$1 protoc=$2 src=$3 fixture=$4 width=$5 height=$6 expected=$7
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$tool" stripes "$fixture" --hardware_id=6 --width="$width" --height="$height" > "$dir/all.txt"
count=$(grep -c '^# stripe ' "$dir/all.txt")
if [ "$count" != "$expected" ]; then
  echo "expected $expected stripes, got $count"
  exit 1
fi
# One file per stripe, split at the "# stripe" lines.
awk -v dir="$dir" '/^# stripe /{n++} {print > (dir "/stripe" n ".txt")}' "$dir/all.txt"
i=1
while [ "$i" -le "$count" ]; do
  "$protoc" -I"$src" --encode=precompiled_graph_proto.StripeConfiguration \
      host_sw/api/proto/precompiled_graph.proto < "$dir/stripe$i.txt" > "$dir/stripe$i.pb"
  id=$("$protoc" -I"$src" --decode=precompiled_graph_proto.StripeConfiguration \
      host_sw/api/proto/precompiled_graph.proto < "$dir/stripe$i.pb" | grep -c "^stripe_id: $((i - 1))\$" || true)
  if [ "$i" -gt 1 ] && [ "$id" != "1" ]; then
    echo "stripe $i does not carry stripe_id $((i - 1))"
    exit 1
  fi
  grep -q 'dma_channel_configuration' "$dir/stripe$i.txt"
  grep -q 'linebuffer_configuration' "$dir/stripe$i.txt"
  i=$((i + 1))
done
echo "$count stripes read back by protoc"
