// Placement of the constant tensors in a weights blob's data region: each
// tensor starts at the next multiple of 64 bytes.
#ifndef OCR_SCENE_SEGMENTATION_INTERNAL_WEIGHTS_LAYOUT_H_
#define OCR_SCENE_SEGMENTATION_INTERNAL_WEIGHTS_LAYOUT_H_

#include <stdint.h>

#include <cstring>

namespace ocr {
namespace scene {
namespace internal {

// Byte offsets (from the start of the data region) of one layer's tensors.
struct TensorPlace {
  uint32_t bias;
  uint32_t filter;
};

constexpr uint32_t RoundUpTo64(uint32_t bytes) { return (bytes + 63) / 64 * 64; }

// Places a bias of `bias_bytes` and then a filter of `filter_bytes` at *at
// (rounded up to 64 each), and moves *at behind the filter.
constexpr TensorPlace PlaceBiasAndFilter(uint32_t* at, uint32_t bias_bytes, uint32_t filter_bytes) {
  TensorPlace place{};
  place.bias = RoundUpTo64(*at);
  place.filter = RoundUpTo64(place.bias + bias_bytes);
  *at = place.filter + filter_bytes;
  return place;
}

// The float whose IEEE bits are `bits`.
inline float FloatFromBits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof(f));
  return f;
}

}  // namespace internal
}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_SEGMENTATION_INTERNAL_WEIGHTS_LAYOUT_H_
