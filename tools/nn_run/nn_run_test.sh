#!/usr/bin/env bash
# nn_run on the project's fixture models: embedded parameters, the same model
# moved into a tensor pack by nn_pack, a recurrent model, and refused inputs.
set -euo pipefail
nn_run=$1
nn_pack=$2
fixtures=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

expect() {  # name, expected text, command...
  local name=$1 expected=$2
  shift 2
  local got
  got=$("$@" 2>"$work/stderr") || { echo "FAIL $name: exit status $?"; cat "$work/stderr"; failures=$((failures + 1)); return; }
  if [ "$got" != "$expected" ]; then
    echo "FAIL $name"; echo "expected:"; echo "$expected"; echo "got:"; echo "$got"
    failures=$((failures + 1))
  else
    echo "ok $name"
  fi
}

refuse() {  # name, expected error text, command...
  local name=$1 expected=$2
  shift 2
  if "$@" >"$work/out" 2>"$work/err"; then
    echo "FAIL $name: accepted"; failures=$((failures + 1)); return
  fi
  if ! grep -qF -- "$expected" "$work/err"; then
    echo "FAIL $name: missing '$expected' in:"; cat "$work/err"; failures=$((failures + 1)); return
  fi
  echo "ok $name"
}

# x = (1, 2, 3) and (-1, 0, 4); w1 rows (1, 0, -1) and (0.5, 0.5, 0.5); b = (10, 20).
mlp_expected='output 0 y shape 2 1 1 2
  8 23
  5 21.5'
expect embedded "$mlp_expected" "$nn_run" --model "$fixtures/small_mlp.pb" --input "$fixtures/small_mlp_input.pb"

"$nn_pack" --model "$fixtures/small_mlp.pb" --pack "$work/mlp.pack" --output "$work/mlp_pack.pb"
expect tensor_pack "$mlp_expected" "$nn_run" --model "$work/mlp_pack.pb" --input "$fixtures/small_mlp_input.pb"

expect recurrent 'output 0 s shape 1 1 1 2
  11 22' "$nn_run" --model "$fixtures/counter_rnn.pb" --input "$fixtures/counter_rnn_input.pb"

refuse input_count "the model has 1 inputs, 2 given" \
  "$nn_run" --model "$fixtures/small_mlp.pb" --input "$fixtures/small_mlp_input.pb,$fixtures/small_mlp_input.pb"
printf 'not a model' >"$work/garbage.pb"
refuse garbage_model "is not a compute graph message" "$nn_run" --model "$work/garbage.pb" --input x
# A pack cut short: the inference library refuses it without reading past the file.
head -c 100 "$work/mlp.pack" >"$work/cut" && mv "$work/cut" "$work/mlp.pack"
refuse short_pack "p == mmapped_array_ + length_" \
  "$nn_run" --model "$work/mlp_pack.pb" --input "$fixtures/small_mlp_input.pb"

if [ "$failures" -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
