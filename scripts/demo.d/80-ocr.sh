#!/usr/bin/env bash
# The OCR library's two roads from Java through libocr.so: a page of held-out
# text (capitals, digits, punctuation; none of it in the models' training
# text) rendered here in two fonts, read by the main road (line detector,
# segmentation, the glyph classifier network, pairwise beam search with the
# English language model and word list), and a code-font line read by the
# code-font road; each with its character error rate.
set -euo pipefail
out=$DEMO_OUT/ocr
mkdir -p "$out"
cat > "$out/page.txt" <<'TEXT'
The ferry to Kirkwall sails at 07:40 and 16:15 each day.
Tickets cost $23.50 for adults, $11 for children & dogs.
Bring your booking code: QX-7Z9; it is printed on page 2.
TEXT
sans=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
serif=/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf
"$BUILD_DIR/tools/ocr_render_page/ocr_render_page" "$out/page.txt" 28 "$out/page.png" \
  "$out/page_truth.txt" "$sans" "$serif"
echo "  page $out/page.png ($(wc -l < "$out/page.txt") lines at 28 px, DejaVu Sans and" \
  "Liberation Serif by turns)"
classes=$BUILD_DIR/java/ocr_e2e.java.classes
jar=$BUILD_DIR/ocr/scene/proto/ocr_scene_proto.jar
java -Xcheck:jni -Djava.awt.headless=true -cp "$classes:$jar:/usr/share/java/protobuf.jar" \
  -Dcalyra.lib.libocr="$BUILD_DIR/ocr/jni/libocr.so" callers.OcrCaller --demo \
  "$BUILD_DIR/ocr/testdata/latin" "$BUILD_DIR/ocr/testdata/codefont" "$out/page.png" \
  "$out/page_truth.txt" "code font 2026" | tee "$out/read.txt" | sed 's/^/  /'
