// The records one frame of the engine produces and all its stages share:
// the frame's result, its text lines and their strips. Everything except
// the OCRResult itself lives in the engine arena and vanishes with the
// frame; nothing is freed singly (arena records are never destroyed).
#ifndef OCR_SCENE_LINE_DETECTOR_FRAME_RECORDS_H_
#define OCR_SCENE_LINE_DETECTOR_FRAME_RECORDS_H_

#include <cstdint>

#include "ocr/scene/line_detector/encoded_text.h"
#include "ocr/scene/line_detector/geometry.h"
#include "ocr/scene/line_detector/glyph.h"
#include "ocr/scene/line_detector/mem_stack.h"
#include "ocr/scene/line_detector/word_records.h"

namespace kyro {

// A strip of a line's glyph span with its text and ground colours.
struct Strip {
  explicit Strip(MemStackRef alloc)
      : top_points(MemStackAllocator<Point2f>(alloc)),
        top_colors(MemStackAllocator<uint32_t>(alloc)),
        bottom_points(MemStackAllocator<Point2f>(alloc)),
        bottom_colors(MemStackAllocator<uint32_t>(alloc)) {
    text.arena = alloc;
  }

  Quad quad;
  uint32_t text_color = 0;  // packed colour
  uint8_t polarity = 0;
  uint8_t reserved = 0;
  EncodedText text;  // UTF-8
  ArenaVector<Point2f> top_points;
  ArenaVector<uint32_t> top_colors;
  ArenaVector<Point2f> bottom_points;
  ArenaVector<uint32_t> bottom_colors;
};

struct TextLine {
  // A new line: empty containers over `alloc`, size factors 1, everything
  // else 0. Direction, normal, polarity and orientation are the creator's.
  explicit TextLine(MemStackRef alloc)
      : glyphs(MemStackAllocator<Glyph*>(alloc)),
        glyph_vector(MemStackAllocator<Glyph*>(alloc)),
        segments(MemStackAllocator<WordSegment>(alloc)),
        words(MemStackAllocator<ResultWord>(alloc)),
        strips(MemStackAllocator<Strip>(alloc)) {}

  Point2f direction;     // unit vector along the line
  Point2f normal;        // unit vector across it
  Point2f normal_start;  // normals at the ends of a curved line; 0 when straight
  Point2f normal_end;
  uint8_t polarity = 0;  // 1: glyphs of the dark-text image
  uint8_t reserved = 0;
  int32_t max_glyph_height = 0;
  int32_t capital_count = 0;
  int32_t small_count = 0;
  float score = 0.0f;
  int32_t orientation = 0;  // 0 horizontal, 1 vertical, 2 block characters
  float size_factor_x = 1.0f;
  float size_factor_y = 1.0f;
  ArenaList<Glyph*> glyphs;  // reading order
  ArenaVector<Glyph*> glyph_vector;
  ArenaVector<WordSegment> segments;
  ArenaVector<ResultWord> words;
  ArenaVector<Strip> strips;
  float sort_offset = 0.0f;
  float median_height = 0.0f;
  float median_width = 0.0f;
  TextLine* next_line = nullptr;
  TextLine* prev_line = nullptr;
  uint8_t is_split = 0;
  uint8_t remove = 0;

  // Inserts a space glyph between the glyph at `before` and the one after
  // it, spanning the gap between them. 8 when the pool is full, 15 when
  // the arena is (recognition passes).
  static int32_t InsertSpaceGlyph(TextLine* line, ArenaList<Glyph*>::iterator before,
                                  const MemStackRef* alloc, GlyphPool* pool);
  // The box, in the frame of the line's unit direction and normal, over the
  // quad corners of glyph_vector[first, end) with a valid box and a first
  // code other than an apostrophe; empty when none.
  static FloatBox SpanBounds(const TextLine& line, int32_t first, int32_t end);
};

// The result of one frame, on the heap; its line array is in the arena.
struct OCRResult {
  // A cleared result whose line array takes storage from `alloc`.
  explicit OCRResult(MemStackRef alloc) : lines(MemStackAllocator<TextLine*>(alloc)) {}
  OCRResult(const OCRResult&) = delete;
  OCRResult& operator=(const OCRResult&) = delete;

  int32_t width = 0;
  int32_t height = 0;
  float mean_glyph_aspect = 0.0f;
  float centre_band = 0.0f;
  double centre_band_since = 0.0;
  float text_present = 0.0f;
  int32_t mean_glyph_height = 0;
  int32_t stroke_pairs = 0;
  int32_t round_pairs = 0;
  int32_t merges = 0;
  int32_t splits = 0;
  float horizontal_prior = 0.0f;
  int32_t contrast_threshold = 0;
  int32_t level = 0;
  double level_deadline = 0.0;
  float frame_quality = 0.0f;
  uint8_t blurred = 0;
  int32_t glyph_count = 0;
  int32_t split_glyph_count = 0;
  ArenaVector<TextLine*> lines;  // final order
};

}  // namespace kyro

#endif  // OCR_SCENE_LINE_DETECTOR_FRAME_RECORDS_H_
