#!/bin/sh
# Seeds of the model and tensor-pack fuzzers, from the encoded model
# fixtures: each model framed with its input, and each model's parameters
# moved into a tensor pack by our own packer and given as the tensor-pack
# fuzzer's record list.
#   make_nn_seeds.sh model|pack FIXTURE_DIR NN_PACK OUT_DIR
set -eu
kind=$1
fixtures=$2
packer=$3
out=$4
length() {
  /usr/bin/python3 -c "import os, struct, sys; sys.stdout.buffer.write(struct.pack('<I', os.path.getsize('$1')))"
}
for name in small_mlp counter_rnn; do
  if [ "$kind" = model ]; then
    { length "$fixtures/$name.pb"; cat "$fixtures/$name.pb"
      length "$fixtures/${name}_input.pb"; cat "$fixtures/${name}_input.pb"; } > "$out/$name"
  else
    "$packer" --model "$fixtures/$name.pb" --pack "$out/$name.pack" --output "$out/$name.model"
    rm "$out/$name.model"
    # The fuzzer frames records itself (see tensor_pack_fuzzer.cc).
    /usr/bin/python3 "$(dirname "$0")/records_from_pack.py" "$out/$name.pack" "$out/$name"
    rm "$out/$name.pack"
  fi
done
