#!/bin/sh
# Checks the listing of ocr_registry_dump (path in $1): every line once; the
# 37 classes and the 30 character-property wrappers in their registries, the
# 30 aliases and the 30 operator names.
set -eu
out=$("$1")
dups=$(printf '%s\n' "$out" | sort | uniq -d)
[ -z "$dups" ] || { echo "listed twice: $dups"; exit 1; }
want() {
  got=$(printf '%s\n' "$out" | grep -c "$1" || true)
  [ "$got" -eq "$2" ] || { echo "$1: $got lines, want $2"; exit 1; }
}
want '^[A-Za-z]*Regist[a-z]* ' 67
want '^CharPropertyRegisterer ' 30
want '^CompaxModelRegistry ' 17
want '^alias ' 30
want '^operator ' 30
printf '%s\n' "$out" | grep -qx 'alias digit digitCharPropertyWrapper i18n/utf8/char_properties.cc'
printf '%s\n' "$out" | grep -qx 'WordRecognizerRegisterer BeamSearch ./ocr/scene/recognition/beam_search.h'
echo "listing ok"
