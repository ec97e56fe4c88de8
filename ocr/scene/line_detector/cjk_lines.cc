// CJK line assembly (LineFinder::BuildCjkLines).
#include "ocr/scene/line_detector/line_finder.h"

namespace kyro {

int32_t LineFinder::BuildCjkLines(OCRResult*, GlyphPool*) { return 0; }

}  // namespace kyro
