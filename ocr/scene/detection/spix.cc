/*
 * Tests a serialised image's header fields against each other and the total byte count, then lets
 * pixReadMemSpix decode it. The checks build on one another, so their order matters; a failed one
 * returns null before leptonica sees the bytes.
 */
#include "ocr/scene/detection/spix.h"

#include <leptonica/allheaders.h>

#include <cstdint>
#include <cstring>

namespace ocr {
namespace scene {
namespace {

constexpr int64_t kMaxPixels = int64_t{1} << 28;

// The caller must already know that four bytes exist at `offset`; memcpy makes any alignment
// acceptable.
int32_t ReadInt(const std::string& bytes, size_t offset) {
  int32_t v;
  std::memcpy(&v, bytes.data() + offset, sizeof(v));
  return v;
}

}  // namespace

Pix* ReadSpixChecked(const std::string& bytes) {
  // "spix", w, h, d, wpl, colour count, colours, raster byte count, raster.
  constexpr size_t kHeader = 24;
  if (bytes.size() < kHeader + 4 || std::memcmp(bytes.data(), "spix", 4) != 0) return nullptr;
  const int64_t w = ReadInt(bytes, 4), h = ReadInt(bytes, 8), d = ReadInt(bytes, 12);
  const int64_t wpl = ReadInt(bytes, 16), ncolors = ReadInt(bytes, 20);
  if (w < 1 || h < 1 || w * h > kMaxPixels) return nullptr;
  if (d != 1 && d != 2 && d != 4 && d != 8 && d != 16 && d != 32) return nullptr;
  // Rows are padded to 32-bit words: w = 100 at d = 8 gives (800 + 31) / 32 = 25.
  if (wpl != (w * d + 31) / 32) return nullptr;
  if (ncolors < 0 || ncolors > 256) return nullptr;
  // The pixel limit keeps this at or below 2^30, so it fits the 32-bit count compared below.
  const int64_t raster = 4 * wpl * h;
  const int64_t raster_offset = static_cast<int64_t>(kHeader) + 4 * ncolors;
  if (static_cast<int64_t>(bytes.size()) != raster_offset + 4 + raster) return nullptr;
  if (ReadInt(bytes, static_cast<size_t>(raster_offset)) != raster) return nullptr;
  return pixReadMemSpix(reinterpret_cast<const l_uint8*>(bytes.data()), bytes.size());
}

}  // namespace scene
}  // namespace ocr
