#!/bin/sh
# pir_tool compile of the written two-kernel program at one size: both STPs
# with their programs, the parameter blocks and the table as data blobs, and
# the stripe count the splitter gives.
# Usage: compile_test.sh PIR_TOOL PROGRAM WIDTH HEIGHT STRIPES
set -eu
tool=$1 program=$2 width=$3 height=$4 expected=$5
out=$("$tool" compile "$program" --hardware_id=6 --width="$width" --height="$height")
echo "$out" | grep -q '^# programs of graph[0-9]*_IpuTestSharpenHalide_cluster1$'
echo "$out" | grep -Eq '^stp 1 blur [0-9]+$'
echo "$out" | grep -Eq '^stp 2 sharpen [0-9]+$'
echo "$out" | grep -q '^blob __tone.data 512$'
echo "$out" | grep -Eq '^blob __blur.ipu_params.data [0-9]+$'
echo "$out" | grep -Eq '^blob __sharpen.ipu_params.data [0-9]+$'
count=$(echo "$out" | grep -c '^# stripe ')
if [ "$count" != "$expected" ]; then
  echo "expected $expected stripes, got $count"
  exit 1
fi
echo "$out" | grep -q 'dma_channel_configuration'
echo "$count stripes"
