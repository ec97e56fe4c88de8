// The word records of a text line: the segments the line is cut into and
// the words built from them. This header holds the records the lines
// embed; the dictionary lookup that fills them belongs to the word layer.
#ifndef OCR_SCENE_LINE_DETECTOR_WORD_RECORDS_H_
#define OCR_SCENE_LINE_DETECTOR_WORD_RECORDS_H_

#include <cstdint>

#include "ocr/scene/line_detector/encoded_text.h"
#include "ocr/scene/line_detector/geometry.h"
#include "ocr/scene/line_detector/mem_stack.h"

namespace kyro {

struct WordLookupBuffer;

struct WordSegment {
  Box box;
  int16_t index = -1;
  int32_t first_glyph = 0;  // in the line's glyph list
  int32_t end_glyph = 0;    // one past the last glyph
  Point2f start_normal;
  Point2f end_normal;
  uint8_t found = 0;  // the dictionary knew the word
  EncodedText text;
  WordLookupBuffer* lookup = nullptr;
  MemStackRef arena;
};

struct ResultWord {
  uint8_t found = 0;
  int32_t first_segment = 0;
  int32_t segment_count = 0;  // 1 or 2
  Point2f start_normal;
  Point2f end_normal;
  EncodedText source;
  EncodedText display;
};

}  // namespace kyro

#endif  // OCR_SCENE_LINE_DETECTOR_WORD_RECORDS_H_
