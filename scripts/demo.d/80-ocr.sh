#!/usr/bin/env bash
# The OCR library's two roads from Java through libocr.so: a page rendered
# here from the text below, read by the main road (line detector,
# segmentation, template classifier, pairwise beam search with the English
# language model and word list), and a code-font line read by the code-font
# road; each with its character error rate.
set -euo pipefail
out=$DEMO_OUT/ocr
mkdir -p "$out"
cat > "$out/page.txt" <<'TEXT'
the small boat came back to the river
we walked home along the old road
TEXT
"$BUILD_DIR/tools/ocr_render_page/ocr_render_page" "$out/page.txt" 24 "$out/page.png" \
  "$out/page_truth.txt"
echo "  page $out/page.png ($(wc -l < "$out/page.txt") lines at 24 px)"
classes=$BUILD_DIR/java/ocr_e2e.java.classes
jar=$BUILD_DIR/ocr/scene/proto/ocr_scene_proto.jar
java -Xcheck:jni -Djava.awt.headless=true -cp "$classes:$jar:/usr/share/java/protobuf.jar" \
  -Dcalyra.lib.libocr="$BUILD_DIR/ocr/jni/libocr.so" callers.OcrCaller --demo \
  "$BUILD_DIR/ocr/testdata/latin" "$BUILD_DIR/ocr/testdata/codefont" "$out/page.png" \
  "$out/page_truth.txt" "code font 2026" | tee "$out/read.txt" | sed 's/^/  /'
