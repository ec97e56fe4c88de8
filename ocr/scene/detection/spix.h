// Reading leptonica's serialised images ("spix") from bytes that may come
// from outside: the header is checked against the byte count before
// leptonica decodes anything.
#ifndef OCR_SCENE_DETECTION_SPIX_H_
#define OCR_SCENE_DETECTION_SPIX_H_

#include <string>

struct Pix;

namespace ocr {
namespace scene {

// A new image (owned by the caller) decoded with pixReadMemSpix, or null
// when the bytes are not one whole, consistent serialised image of at most
// 2^28 pixels (truncated, forged sizes, unknown depth, trailing bytes).
Pix* ReadSpixChecked(const std::string& bytes);

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_DETECTION_SPIX_H_
