// Writing 8-bit interleaved images to PPM/PGM, PNG and JPEG files, and viewing
// a binary PPM/PGM held in memory.
#ifndef IMAGE_IO_IMAGE_HELPER_H_
#define IMAGE_IO_IMAGE_HELPER_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "image/tavik/t_image.h"

namespace tavik {

struct ExifMetadata;

// Writes `image` to `path` in the format named by its extension, compared
// without regard to case: "jpg"/"jpeg" (quality 95, with `metadata` when not
// null), "png" (with `metadata`), "ppm"/"pgm". Any other extension fails with
// a libTavik error line. Returns true when the file was written.
bool WriteImage(const std::string& path, const InterleavedReadViewU8& image,
                const ExifMetadata* metadata);

// Binary PGM (one channel) or PPM (three channels), maximum value 255, rows
// written unchanged; the view must be interleaved. False after an ERROR log
// line on failure (the file may be left behind, empty or partial).
bool WritePpm(const std::string& path, const InterleavedReadViewU8& image);

// A view over the samples of the binary PGM ("P5") or PPM ("P6") in
// data[0..size). No copy: the bytes must outlive the view. The header is
// magic, one separator, then width, height and maximum value, each followed by
// exactly one space, newline, carriage return or tab; comments are refused.
// Data too short for the samples the header claims is refused as well. Returns
// the empty view (base null) on any failure.
InterleavedReadViewU8 ReadPpmFromMemory(const uint8_t* data, size_t size);

// PNG with 1-4 channels (grey, grey+alpha, RGB, RGBA). Three-channel images
// carry an sRGB chunk, or an iCCP chunk when `metadata` names a profile other
// than none/sRGB. With an empty path and both `out_data` and `out_size` given,
// the file goes to a malloc'ed buffer the caller frees; *out_data is null and
// *out_size 0 until it succeeds. False after an ERROR log line on failure.
bool WritePng(const std::string& path, const InterleavedReadViewU8& image,
              const ExifMetadata* metadata, uint8_t** out_data = nullptr,
              size_t* out_size = nullptr);

}  // namespace tavik

#endif  // IMAGE_IO_IMAGE_HELPER_H_
