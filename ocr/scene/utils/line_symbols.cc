/*
 * Flattens a line's words into pointers to their symbols, appending after whatever the vector
 * already holds.
 */
#include "ocr/scene/utils/line_symbols.h"

namespace ocr {
namespace scene {

void CollectLineSymbols(const LineBox& line, std::vector<const SymbolBox*>* symbols) {
  for (const WordBox& word : line.words()) {
    for (const SymbolBox& symbol : word.symbols()) symbols->push_back(&symbol);
  }
}

}  // namespace scene
}  // namespace ocr
