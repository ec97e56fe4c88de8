/*
 * Sets up and releases the byte and bit images, whose pixels come from an arena when one is given
 * and from the heap otherwise. Both Init methods empty the image, check the size, take the storage
 * and fill in the fields only on success. The owns_data flag set there decides whether
 * ReleaseImageBuffer frees anything.
 */
#include "ocr/scene/line_detector/image_buffer.h"

#include <new>

namespace kyro {

namespace {

// Bytes of a w x h image, or -1 when a side is negative.
int64_t PixelCount(int32_t width, int32_t height) {
  if (width < 0 || height < 0) return -1;
  // Widening before the product matters: 65536 x 65536 would overflow 32 bits.
  return static_cast<int64_t>(width) * height;
}

// Needs n >= 0, since it is cast to unsigned; callers reject -1 first. Heap exhaustion gives null
// instead of throwing.
void* TakeBytes(int64_t n, const MemStackRef* arena) {
  if (arena != nullptr) return arena->AllocAligned(static_cast<uint64_t>(n));
  return new (std::nothrow) uint8_t[static_cast<size_t>(n)];
}

}  // namespace

uint8_t* ByteImage::Init(ByteImage* image, int32_t width, int32_t height,
                         const MemStackRef* arena) {
  SetEmpty(image);
  int64_t n = PixelCount(width, height);
  if (n < 0) return nullptr;
  uint8_t* data = static_cast<uint8_t*>(TakeBytes(n, arena));
  if (data == nullptr) return nullptr;
  image->data = data;
  image->width = width;
  image->height = height;
  image->owns_data = arena == nullptr;
  return data;
}

// Frees nothing, so an owned buffer must be released before this or Init overwrites its pointer.
void ByteImage::SetEmpty(ByteImage* image) {
  image->data = nullptr;
  image->width = 0;
  image->height = 0;
  image->owns_data = false;
}

void ByteImage::View(ByteImage* image, uint8_t* data, int32_t width, int32_t height) {
  image->data = data;
  image->width = width;
  image->height = height;
  image->owns_data = false;
}

uint32_t* BitImage::Init(BitImage* image, int32_t width, int32_t height,
                         const MemStackRef* arena) {
  image->words = nullptr;
  image->width = 0;
  image->height = 0;
  image->owns_data = false;
  image->arena = arena;
  int64_t n = PixelCount(width, height);
  if (n < 0) return nullptr;
  // (width * height) / 8 bytes rounded down to whole words.
  int64_t bytes = (n / 8) & ~int64_t{3};
  // For 64 x 3 pixels, n = 192 gives 24 bytes, or 6 words: two for each of three rows.
  uint32_t* words;
  if (arena != nullptr) {
    words = static_cast<uint32_t*>(arena->AllocAligned(static_cast<uint64_t>(bytes)));
  } else {
    words = new (std::nothrow) uint32_t[static_cast<size_t>(bytes / 4)];
  }
  if (words == nullptr) return nullptr;
  image->words = words;
  image->width = width;
  image->height = height;
  image->owns_data = arena == nullptr;
  return words;
}

// Clearing the pointer and flag makes a second call harmless; width and height keep their values.
void ReleaseImageBuffer(ByteImage* image) {
  if (image->owns_data && image->data != nullptr) delete[] image->data;
  image->data = nullptr;
  image->owns_data = false;
}

void ReleaseImageBuffer(BitImage* image) {
  if (image->owns_data && image->words != nullptr) delete[] image->words;
  image->words = nullptr;
  image->owns_data = false;
}

}  // namespace kyro
