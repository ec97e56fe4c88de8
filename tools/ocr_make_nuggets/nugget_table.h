// The nugget statistics table of a font: one 13-byte record per printable
// ASCII character, the space included, sorted by code. Lengths are in 1/127
// of the font's line height: glyph height, width (the advance for the
// space), top below the line top, bearing and advance; the weight is 1 for
// inked glyphs and 0 for the space.
#ifndef TOOLS_OCR_MAKE_NUGGETS_NUGGET_TABLE_H_
#define TOOLS_OCR_MAKE_NUGGETS_NUGGET_TABLE_H_

#include <stdint.h>

#include <string>

#include "ocr/scene/proto/feature_portable.pb.h"

namespace ocr {
namespace nuggets {

// False when the font cannot be opened.
bool BuildNuggetTable(const std::string& font_path, int32_t pixel_size,
                      scene::CharNuggetSignals* signals);

}  // namespace nuggets
}  // namespace ocr

#endif  // TOOLS_OCR_MAKE_NUGGETS_NUGGET_TABLE_H_
