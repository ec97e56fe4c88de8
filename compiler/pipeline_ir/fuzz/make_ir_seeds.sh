#!/bin/sh
# Seeds: the IR fixtures of the tests, encoded by protoc.
#   make_ir_seeds.sh PROTOC SOURCE_ROOT OUT_DIR
set -eu
protoc=$1
root=$2
out=$3
for f in "$root"/compiler/pipeline_ir/testdata/*.textproto; do
  name=$(basename "$f" .textproto)
  (cd "$root" && "$protoc" -I. --encode=pipeline_ir.PipelineIr \
     compiler/pipeline_ir/proto/pipeline_ir.proto) < "$f" > "$out/$name"
done
