// Scratch image buffers of the detection stages: one byte per pixel
// (ByteImage) and one bit per pixel (BitImage), from the arena or the heap.
#ifndef OCR_SCENE_LINE_DETECTOR_IMAGE_BUFFER_H_
#define OCR_SCENE_LINE_DETECTOR_IMAGE_BUFFER_H_

#include <cstdint>

#include "ocr/scene/line_detector/mem_stack.h"

namespace kyro {

// Rows are packed: row stride = width.
struct ByteImage {
  uint8_t* data = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  bool owns_data = false;

  // Takes width * height bytes (16-byte aligned, not initialised) from
  // `arena`'s end, or from the heap (owned) when `arena` is null, and returns
  // them. On failure (a negative size, an exhausted arena or heap) returns
  // null and leaves `image` empty.
  static uint8_t* Init(ByteImage* image, int32_t width, int32_t height, const MemStackRef* arena);
  static void SetEmpty(ByteImage* image);
  // A view of caller-owned pixels.
  static void View(ByteImage* image, uint8_t* data, int32_t width, int32_t height);
};

// One bit per pixel, width a multiple of 32; a row is width / 32 words and
// pixel x is bit (x mod 32) of word x / 32, least significant bit first.
struct BitImage {
  uint32_t* words = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  bool owns_data = false;
  // Where the flood fill takes the components' side records; not owned.
  const MemStackRef* arena = nullptr;

  // Stores the size and `arena`, and takes width * height / 32 words
  // (16-byte aligned, not initialised) from `arena` or, when it is null,
  // from the heap (owned). On failure returns null and leaves the image
  // empty (the arena pointer is kept).
  static uint32_t* Init(BitImage* image, int32_t width, int32_t height, const MemStackRef* arena);

  uint32_t* Row(int32_t y) const { return words + static_cast<int64_t>(y) * (width / 32); }
};

// Frees a heap buffer the image owns; arena buffers go back only with
// MemStack::PopMark or MemStack::Reset.
void ReleaseImageBuffer(ByteImage* image);
void ReleaseImageBuffer(BitImage* image);

}  // namespace kyro

#endif  // OCR_SCENE_LINE_DETECTOR_IMAGE_BUFFER_H_
