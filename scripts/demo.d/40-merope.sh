#!/usr/bin/env bash
# libmerope from Java: writes an AR photo (pose, light estimate, intrinsics,
# two planes, application name and notes) around a small embedded JPEG sample,
# reads it back with nativeReadFromImage and shows the XMP with exiftool.
set -euo pipefail
B=$BUILD_DIR
out=$DEMO_OUT/merope
mkdir -p "$out/classes"
JDK=/usr/lib/jvm/java-17-openjdk-amd64/bin
# A 24x16 JPEG, written by this script so the demo needs no sample file.
base64 -d > "$out/sample.jpg" <<'SAMPLE'
/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAYEBQYFBAYGBQYHBwYIChAKCgkJChQODwwQFxQYGBcUFhYaHSUfGhsjHBYWICwg
IyYnKSopGR8tMC0oMCUoKSj/2wBDAQcHBwoIChMKChMoGhYaKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgo
KCgoKCgoKCgoKCgoKCj/wAARCAAQABgDASIAAhEBAxEB/8QAHwAAAQUBAQEBAQEAAAAAAAAAAAECAwQFBgcICQoL/8QAtRAA
AgEDAwIEAwUFBAQAAAF9AQIDAAQRBRIhMUEGE1FhByJxFDKBkaEII0KxwRVS0fAkM2JyggkKFhcYGRolJicoKSo0NTY3ODk6
Q0RFRkdISUpTVFVWV1hZWmNkZWZnaGlqc3R1dnd4eXqDhIWGh4iJipKTlJWWl5iZmqKjpKWmp6ipqrKztLW2t7i5usLDxMXG
x8jJytLT1NXW19jZ2uHi4+Tl5ufo6erx8vP09fb3+Pn6/8QAHwEAAwEBAQEBAQEBAQAAAAAAAAECAwQFBgcICQoL/8QAtREA
AgECBAQDBAcFBAQAAQJ3AAECAxEEBSExBhJBUQdhcRMiMoEIFEKRobHBCSMzUvAVYnLRChYkNOEl8RcYGRomJygpKjU2Nzg5
OkNERUZHSElKU1RVVldYWVpjZGVmZ2hpanN0dXZ3eHl6goOEhYaHiImKkpOUlZaXmJmaoqOkpaanqKmqsrO0tba3uLm6wsPE
xcbHyMnK0tPU1dbX2Nna4uPk5ebn6Onq8vP09fb3+Pn6/9oADAMBAAIRAxEAPwDx+x8P9Pk/SugsvD/T5P0rvrHw/wBPk/Su
gsfD/T5P0r0MTnXmeRkvEO2pwFj4f6fJ+lFev2Ph/p8n6UV4tTOve3P0/B8Q/u1qf//Z
SAMPLE
"$JDK/javac" -encoding UTF-8 -d "$out/classes" java/callers/MeropeCaller.java java/callers/Checks.java \
  java/cam/jni/Parallo.java java/cam/jni/FieldcastExperimental.java java/cam/jni/ARPhoto.java \
  java/cam/jni/ARPhotoPlane.java java/cam/jni/ARLightEstimate.java java/cam/jni/FLQCameraIntrinsics.java
{
  ANDROID_LOG_ECHO=0 "$JDK/java" -Xcheck:jni -cp "$out/classes" callers.MeropeCaller demo \
    "$B/formats/fieldcast/libmerope.so" "$out/sample.jpg" "$out/ar_photo.jpg" \
    2> "$out/libmerope_log.txt"
  if command -v exiftool > /dev/null; then
    echo "exiftool -a -G1 -XMP:all (first lines):"
    exiftool -a -G1 -XMP:all "$out/ar_photo.jpg" > "$out/exiftool.txt"
    head -24 "$out/exiftool.txt"
  fi
} | tee "$out/merope.txt"
