// Test pages for the line-detector engine, drawn in-process with
// leptonica's built-in bitmap fonts, and conversions between leptonica
// images and the engine's buffers. For tests and benchmarks only.
#ifndef OCR_SCENE_LINE_DETECTOR_TESTING_TEST_PAGE_H_
#define OCR_SCENE_LINE_DETECTOR_TESTING_TEST_PAGE_H_

#include <leptonica/allheaders.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "ocr/scene/line_detector/image_buffer.h"
#include "ocr/scene/line_detector/item_runner.h"

namespace kyro {
namespace testing {

// Heap bytes at a 16-byte boundary, as the engine's kernels expect.
struct AlignedByteAllocator {
  using value_type = uint8_t;
  template <typename U>
  struct rebind {
    using other = AlignedByteAllocator;
  };
  AlignedByteAllocator() = default;
  uint8_t* allocate(std::size_t n);
  void deallocate(uint8_t* p, std::size_t);
  bool operator==(const AlignedByteAllocator&) const { return true; }
  bool operator!=(const AlignedByteAllocator&) const { return false; }
};

using AlignedBytes = std::vector<uint8_t, AlignedByteAllocator>;

// An 8-bit page of width x height: a light ground with a soft horizontal
// gradient, lines of dark text in several font sizes, and one dark panel
// holding light text, laid out from `seed`. The caller owns the result
// (pixDestroy).
PIX* DrawTextPage(int32_t width, int32_t height, uint32_t seed);

// A packed 8-bit buffer of the page (16-byte aligned storage in `storage`,
// which must outlive the view).
ByteImage PixToByteImage(PIX* pix, AlignedBytes* storage);

// Plain copy of a packed byte image into a new 8-bit PIX.
PIX* ByteImageToPix(const ByteImage& image);

// Bit x of row y of a 1-bit PIX (leptonica packs pixel 0 into the most
// significant bit of each word).
inline bool PixBit(PIX* pix, int32_t x, int32_t y) {
  const l_uint32* line = pixGetData(pix) + static_cast<int64_t>(y) * pixGetWpl(pix);
  return (line[x >> 5] >> (31 - (x & 31))) & 1;
}

// Bit x of row y of an engine bit image (least significant bit first).
inline bool EngineBit(const BitImage& image, int32_t x, int32_t y) {
  return (image.Row(y)[x >> 5] >> (x & 31)) & 1;
}

// A runner that starts every item on a thread of its own, the last one
// first, and waits for them all: items that share what they should not, or
// that depend on their order, show it. `on_run`, when given, hears the count
// of each call.
ItemRunner ItemsOnThreadsLastFirst(std::function<void(int32_t count)> on_run = {});

}  // namespace testing
}  // namespace kyro

#endif  // OCR_SCENE_LINE_DETECTOR_TESTING_TEST_PAGE_H_
