// Text held by the engine: bytes in an encoding of the engine's own table,
// stored in the frame arena and kept zero-terminated by one zero unit.
// This header holds the record that the frame records embed; the codecs and
// string operations belong to the engine's text layer.
#ifndef OCR_SCENE_LINE_DETECTOR_ENCODED_TEXT_H_
#define OCR_SCENE_LINE_DETECTOR_ENCODED_TEXT_H_

#include <cstdint>

#include "ocr/scene/line_detector/mem_stack.h"

namespace kyro {

struct EncodedText {
  uint8_t* data = nullptr;
  int32_t encoding = 0;
  uint64_t size = 0;  // bytes of text, without the terminator
  // Storage comes from here; a text without an arena cannot grow.
  MemStackRef arena;
  uint64_t capacity = 0;  // bytes of storage
};

}  // namespace kyro

#endif  // OCR_SCENE_LINE_DETECTOR_ENCODED_TEXT_H_
