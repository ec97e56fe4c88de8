// The line-finding step of the engine's frame: blur, min/max pyramid,
// levelling, thresholding and the connected components of both polarities.
// (The line builders and filters that turn the components into lines come
// with the rest of the line finder.)
#ifndef OCR_SCENE_LINE_DETECTOR_LINE_FINDER_H_
#define OCR_SCENE_LINE_DETECTOR_LINE_FINDER_H_

#include <cstdint>

#include "ocr/scene/line_detector/frame_records.h"
#include "ocr/scene/line_detector/glyph.h"
#include "ocr/scene/line_detector/image_buffer.h"
#include "ocr/scene/line_detector/mem_stack.h"

namespace kyro {

// Statuses of line finding (the components' own pass through).
constexpr int32_t kLineFinderFrameExhausted = 15;

struct LineFinder {
  ByteImage* min_quarter = nullptr;  // 4 x 4 block extremes of the blurred input
  ByteImage* max_quarter = nullptr;
  ByteImage* min_eighth = nullptr;  // the same at 1/8, each blurred twice
  ByteImage* max_eighth = nullptr;
  // The owner's frame allocator: every image and array of a frame comes
  // from it. Not owned.
  const MemStackRef* frame_alloc = nullptr;
  ByteImage* gray = nullptr;        // the input; after blurring the latest blurred image
  ByteImage* gray_spare = nullptr;  // a second image of the same size; passes alternate
  ByteImage* leveled = nullptr;
  ByteImage* leveled_inverted = nullptr;
  int32_t* points = nullptr;  // run ends of all glyphs of the frame
  int32_t point_capacity = 0;
  int32_t point_count = 0;
  int32_t blur_passes = 0;
  uint8_t is_cjk = 0;
  uint8_t is_korean = 0;

  // Blurs `gray` `passes` times (ping-ponging with gray_spare; sets
  // result->blurred), builds the quarter and eighth min/max images, levels
  // gray into `leveled`/`leveled_inverted` with result->contrast_threshold,
  // thresholds them into `binary`/`binary_inverted`, and appends the
  // components of both (polarity 1, then 0) to `pool`, at most
  // min(W * H / 230, 16384) in all, with the run list taken as 3 * W * H
  // entries from the frame allocator. *retry is set when the components
  // are too fine: thin0 > 2n, thin1 > 2n / 3, n >= cap - 1 or thin2 > n / 3
  // for n glyphs. Returns 0, a status of FindComponents, or
  // kLineFinderFrameExhausted when the frame allocator cannot give an image
  // or the run list (nothing is written then).
  int32_t ExtractComponents(OCRResult* result, BitImage* binary, BitImage* binary_inverted,
                            ByteImage* leveled_out, ByteImage* leveled_inverted_out,
                            GlyphPool* pool, int32_t passes, uint8_t* retry);
};

}  // namespace kyro

#endif  // OCR_SCENE_LINE_DETECTOR_LINE_FINDER_H_
