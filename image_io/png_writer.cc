/*
 * Writes 8-bit images of one to four channels as PNG through libpng, to a file or, when the path
 * is empty, to a heap buffer that WriteToMemory grows. WritePng creates the libpng structs, sets
 * the return point, chooses the output, sets header and colour chunks, and then writes info, rows
 * and end in that order. Errors inside libpng or WriteToMemory jump back to that return point,
 * which releases what is held and returns false. The caller receives the memory buffer only after
 * full success.
 */
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/logging.h"
#include "image_io/image_helper.h"
#include "image_metadata/exif_metadata.h"
#include "image_metadata/icc_profile.h"

namespace tavik {
namespace {

// The growing in-memory PNG; every write enlarges it to the exact new size.
struct MemoryPng {
  // Null at the start, so the first realloc acts as malloc.
  uint8_t* data = nullptr;
  size_t size = 0;
};

// png_error does not return but jumps to the setjmp in WritePng, so the lines after each check run
// only on success.
void WriteToMemory(png_structp png, png_bytep bytes, png_size_t length) {
  auto* out = static_cast<MemoryPng*>(png_get_io_ptr(png));
  if (length > SIZE_MAX - out->size) png_error(png, "Write error.");
  auto* grown = static_cast<uint8_t*>(realloc(out->data, out->size + length));
  // A failed realloc leaves the old block valid and still in out->data, where the error return
  // point frees it.
  if (grown == nullptr) png_error(png, "Write error.");
  memcpy(grown + out->size, bytes, length);
  out->data = grown;
  out->size += length;
}

// Needed because libpng, given a null flush function, uses its default, which treats the io
// pointer as a FILE.
void FlushNothing(png_structp) {}

int ColorType(int channels) {
  switch (channels) {
    case 1:
      return PNG_COLOR_TYPE_GRAY;
    case 2:
      return PNG_COLOR_TYPE_GRAY_ALPHA;
    case 3:
      return PNG_COLOR_TYPE_RGB;
    case 4:
      return PNG_COLOR_TYPE_RGB_ALPHA;
    default:
      return -1;
  }
}

}  // namespace

bool WritePng(const std::string& path, const InterleavedReadViewU8& image,
              const ExifMetadata* metadata, uint8_t** out_data, size_t* out_size) {
  const bool to_memory = path.empty();
  if (to_memory && (out_data == nullptr || out_size == nullptr)) {
    LOG(ERROR) << "Invalid parameters.";
    return false;
  }
  // Cleared first, so later failures leave the caller with null and 0.
  if (to_memory) {
    *out_data = nullptr;
    *out_size = 0;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) {
    LOG(ERROR) << "Could not allocate png write struct.";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    LOG(ERROR) << "Could not allocate png info struct.";
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // Everything the error return point needs must live outside the frame that
  // setjmp saves, so it is volatile or heap-held.
  FILE* volatile file = nullptr;
  MemoryPng memory;
  // Must come before the first libpng call that can raise an error on this struct, and again after
  // any change that moves those calls.
  if (setjmp(png_jmpbuf(png))) {
    LOG(ERROR) << "Error during png creation.";
    if (file != nullptr) fclose(file);
    free(memory.data);
    png_destroy_write_struct(&png, &info);
    return false;
  }
  if (to_memory) {
    png_set_write_fn(png, &memory, WriteToMemory, FlushNothing);
  } else {
    file = fopen(path.c_str(), "wb");
    if (file == nullptr) {
      LOG(ERROR) << "Could not open png file " << path << " for writing.";
      png_destroy_write_struct(&png, &info);
      return false;
    }
    png_init_io(png, file);
  }
  const int color_type = ColorType(image.num_channels());
  // Nothing has been written yet, so memory.data is still null and needs no free.
  if (color_type < 0) {
    LOG(ERROR) << "Invalid num_channels for png: " << image.num_channels() << ".";
    if (file != nullptr) fclose(file);
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_IHDR(png, info, image.width(), image.height(), 8, color_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Only three-channel images get a colour chunk. Codes 0, 1 and 3, or null metadata, give sRGB;
  // others embed the looked-up profile, and a failed lookup is logged and writes neither.
  if (image.num_channels() == 3) {
    const int code = metadata != nullptr ? metadata->icc_profile : 0;
    if (code != 0 && code != 1 && code != 3) {
      const uint8_t* profile;
      size_t profile_size;
      if (LookupIccProfile(code, &profile, &profile_size)) {
        png_set_iCCP(png, info, "icc", PNG_COMPRESSION_TYPE_BASE, profile,
                     static_cast<png_uint_32>(profile_size));
      } else {
        LOG(ERROR) << "ICC profile data not found.";
      }
    } else {
      png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    }
  }
  // The lowest compressing level and no row filter favour speed over file size.
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  // Writes the header and colour chunks, so they must be set before this and the rows must follow
  // it.
  png_write_info(png, info);
  for (int32_t y = 0; y < image.height(); ++y) {
    png_write_row(png, const_cast<png_bytep>(image.Row(y)));
  }
  png_write_end(png, nullptr);
  if (file != nullptr) fclose(file);
  png_destroy_write_struct(&png, &info);
  // Ownership passes to the caller, who releases the buffer with free, since it came from realloc.
  if (to_memory) {
    *out_data = memory.data;
    *out_size = memory.size;
  }
  return true;
}

}  // namespace tavik
