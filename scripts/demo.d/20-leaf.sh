#!/usr/bin/env bash
# The small leaf libraries from Java: a border-table lookup (libfrontier, over a
# table written here with leveldb's TableBuilder) and AR runtime version checks
# (libconcord).
set -euo pipefail
B=$BUILD_DIR
out=$DEMO_OUT/leaf
mkdir -p "$out/classes"
JDK=/usr/lib/jvm/java-17-openjdk-amd64/bin
printf 'AT\tAustria: DE CH CZ HU IT LI SI SK\nCH\tSwitzerland: AT DE FR IT LI\nDE\tGermany: AT BE CH CZ DK FR LU NL PL\nFR\tFrance: AD BE CH DE ES IT LU MC\n' \
  | "$B/jni/border_table/border_table_writer" "$out/borders.ldb" --compression=snappy
echo "wrote $out/borders.ldb with leveldb's TableBuilder (snappy)"
"$JDK/javac" -encoding UTF-8 -d "$out/classes" java/callers/LeafDemo.java \
  java/cam/jni/LevelDbTable.java java/cam/jni/NativeLibraryLoader.java
# One library per JVM, as the application loads each where it needs it.
{
  "$JDK/java" -Xcheck:jni -cp "$out/classes" callers.LeafDemo table \
    "$B/jni/border_table/libfrontier.so" "$out/borders.ldb" DE CH D XX
  ANDROID_LOG_ECHO=0 "$JDK/java" -Xcheck:jni -cp "$out/classes" callers.LeafDemo version \
    "$B/jni/version_gate/libconcord.so" 1.2.0 1.10.0 1.3.0 1.2.0 0.9.0 1.0.0 1.x.0 1.2.0 \
    2> "$out/libconcord_log.txt"
} | tee "$out/leaf.txt"
