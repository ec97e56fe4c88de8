#!/bin/sh
# Seeds: tables written by leveldb's own builder, compressed and not, with
# plain and hashed keys and blocks small enough to give an index of several.
#   make_table_seeds.sh BORDER_TABLE_WRITER OUT_DIR
set -eu
writer=$1
out=$2
pairs="alpha	1
beta	two
gamma	33333333333333333333333333333333
m	middle
zeta	last"
printf '%s\n' "$pairs" | "$writer" "$out/snappy.ldb" --compression=snappy
printf '%s\n' "$pairs" | "$writer" "$out/plain.ldb" --compression=none --block_size=16
printf '%s\n' "$pairs" | "$writer" "$out/hashed.ldb" --hashed
