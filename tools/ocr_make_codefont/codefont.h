// The code font: a line model made by the project (no trained model exists
// here) so that the line recognizer can be run end to end. Each glyph is
// two or three identical 16-pixel columns of its own pattern of eight ink
// pixels; one white column separates glyphs, five separate words. The model
// is one Gemm over a column (weights "fc_w", bias "softmax_b") and a
// softmax: the weights are the glyph patterns as a matched filter, so the
// glyph's own class always scores highest, and the blank wins on a white
// column.
//
// Labels: " " first (the word separator), the glyph characters, and one
// reserved label last; the recognizer appends the blank "_", and the last
// two classes are never output.
#ifndef TOOLS_OCR_MAKE_CODEFONT_CODEFONT_H_
#define TOOLS_OCR_MAKE_CODEFONT_CODEFONT_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "nn/proto/model.pb.h"

struct Pix;

namespace ocr {
namespace codefont {

constexpr int32_t kHeight = 16;
constexpr int32_t kGlyphGap = 1;
constexpr int32_t kWordGap = 5;

// The glyph characters: lower-case letters and digits.
const std::string& GlyphChars();
// The labels file: " ", the glyphs, a reserved label, no final line break.
std::string LabelsFile();
// The 16-bit column pattern of glyph `index` (bit r = ink in row r).
uint32_t GlyphCode(int index);
// The model over all classes (glyphs + space + reserved + blank).
norvane::tessel::ComputeGraphProto BuildModel();

// Where a rendered glyph's columns are.
struct GlyphColumns {
  char c = 0;
  int32_t x0 = 0;  // first column
  int32_t x1 = 0;  // one past the last
};
// `text` (glyph characters and single spaces) as a new 8-bit white image 16
// pixels high; *columns (may be null) receives each glyph's columns. Null
// for a character that is not a glyph.
Pix* RenderLine(const std::string& text, std::vector<GlyphColumns>* columns);

}  // namespace codefont
}  // namespace ocr

#endif  // TOOLS_OCR_MAKE_CODEFONT_CODEFONT_H_
