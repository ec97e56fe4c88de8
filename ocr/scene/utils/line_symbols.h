// Layout helper of the result mutators: the symbols of a line in reading
// order.
#ifndef OCR_SCENE_UTILS_LINE_SYMBOLS_H_
#define OCR_SCENE_UTILS_LINE_SYMBOLS_H_

#include <vector>

#include "ocr/scene/proto/image_portable.pb.h"

namespace ocr {
namespace scene {

// Appends to *symbols every symbol of every word of `line`, words in order,
// symbols in order. The pointers are into `line` and valid while its words
// are not changed.
void CollectLineSymbols(const LineBox& line, std::vector<const SymbolBox*>* symbols);

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_UTILS_LINE_SYMBOLS_H_
